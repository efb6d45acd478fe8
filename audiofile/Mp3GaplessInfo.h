#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How many samples an MP3 file really holds, as its LAME (or FFmpeg) info
// frame declares them: the encoder's frames less the encoder delay at the
// start and the padding at the end. FFmpeg's decoder drops that delay and
// padding, while the length its demuxer declares counts whole frames: some
// 35 ms too long for every such file, so that a length read from the header
// changed again once the file was decoded.
class Mp3GaplessInfo {
public:
    // The first bytes of a file: enough for any usual tag before the first
    // frame and the info frame itself.
    static constexpr qint64 kHeadBytes = 64 * 1024;

    // Reads the head of the file; invalid when it has no such info frame.
    static Mp3GaplessInfo read(const QString& path);
    static Mp3GaplessInfo parse(const QByteArray& head);

    bool isValid() const { return m_sampleRate > 0; }
    // Samples per channel at the file's own rate, delay and padding dropped.
    qint64 samples() const { return m_samples; }
    int sampleRate() const { return m_sampleRate; }
    // Encoder delay plus padding: what the frames hold beyond samples().
    int trimmedSamples() const { return m_trimmed; }

private:
    qint64 m_samples = 0;
    int m_sampleRate = 0;
    int m_trimmed = 0;
};
