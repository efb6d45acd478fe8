#pragma once

#include <QObject>

class Cue;

// What the transport found out about a cue's file when it tried to play it,
// told to whoever shows it, and the cue's bad-file mark kept true to it: a
// file that gave no sound is marked (and the mark stored at once, so that it
// is there at the next start of the program), a marked file that gives sound
// again loses it. A missing file is not marked: the table tells that from
// the disk, and a file that is found again plays without more ado.
//
// Owned by the transport; runs on the GUI thread.
class CuePlayability : public QObject {
    Q_OBJECT

public:
    enum class Problem {
        FileMissing,  // no file where the cue points
        LoadFailed,   // the file is there, the engine did not take it
        NoAudio,      // nothing decodes (or nothing where the cue starts)
        ReadError,    // reading stopped part way: what came before plays
    };
    Q_ENUM(Problem)

    explicit CuePlayability(QObject* parent = nullptr);

    // The cue could not be started.
    void startFailed(Cue* cue);
    // The cue's file was decoded and gave no sound.
    void endedWithoutSound(Cue* cue);
    // Reading the cue's file stopped on an error after framesDecoded frames.
    void readFailed(Cue* cue, qint64 framesDecoded);
    // The cue's file has sound where the cue starts.
    void soundFound(Cue* cue);

Q_SIGNALS:
    // After the mark is set (for NoAudio).
    void cueProblem(Cue* cue, CuePlayability::Problem problem);
    // The mark of a cue whose file plays again is gone.
    void badFileCleared(Cue* cue);

private:
    static void storeBadFile(Cue* cue, bool bad);
};
