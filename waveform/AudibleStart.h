#pragma once

#include <QtGlobal>

#include <vector>

// Where the sound of a stream begins, to check a peak list against the audio
// it was made from. The stream's loudest sample, which sets what counts as
// silence, is known only at its end; so the frames at which the running
// maximum first reaches twice its last mark are kept (a few dozen marks at
// most), each a real sample of the stream.
class AudibleStart {
public:
    // absSamples are absolute sample values, in stream order.
    void add(const float* absSamples, qsizetype count);

    // True only when a sample of at least `level` lies before `frame`; always
    // true when one of at least twice `level` does.
    bool reachesBefore(float level, qint64 frame) const;

private:
    struct Mark {
        qint64 frame;
        float value;
    };
    std::vector<Mark> m_marks;
    qint64 m_total = 0;
};
