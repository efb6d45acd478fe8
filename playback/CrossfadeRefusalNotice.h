#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>

class Cue;

// What the operator is told when cues are too short for a crossfade. It is
// said once, after the cue it concerns has been announced (which would
// otherwise cover it at once in the status bar), and not at all for a pass
// of a cue into its own loop start, which then simply wraps.
class CrossfadeRefusalNotice {
public:
    // cue (cueMs long) is shorter than the requiredMs the fade needs.
    void refused(const Cue* cue, qint64 cueMs, qint64 requiredMs);
    // The notice to say now (empty: none); it is said once.
    QString take() { return std::exchange(m_text, QString()); }
    void drop() { m_text.clear(); }

private:
    QString m_text;
};
