#pragma once

#include <QPointer>
#include <QtGlobal>

#include "model/Cue.h"  // QPointer<Cue> needs the whole type

// What the transport has lined up to follow the cue heard, from the moment
// the cue's end is announced (or another cue is asked for over it) until the
// cue that follows sounds.
//
// Its stage:
//   None          nothing follows yet.
//   EndAnnounced  the cue's end was announced while its sound goes on (or it
//                 fades at the end of a pass, into its own loop start or to
//                 silence): the next play() takes over from that sound.
//   LinedUp       the next cue is lined up in the engine for the end of the
//                 cue heard (by a fade or back to back) and not heard yet;
//                 the window shows the cue heard until it is.
//   AfterEnd      nothing could be lined up in the engine (a pre-wait to
//                 wait, no data to mix): the next cue starts on its own once
//                 the cue heard has ended. It is the unheard cue meanwhile.
// Beside the stage, a cue asked for while a crossfade mixes waits in the
// queue behind that mix, and starts once the mix has ended; a mix may end
// in any stage, so the queue keeps its own place.
//
// It exists so that every cue waiting to follow, and why it waits, is in one
// place; the transport (AudioEngine) owns it and acts on it.
class CueHandover {
public:
    enum class Stage { None, EndAnnounced, LinedUp, AfterEnd };

    // A start waiting for its moment, with the rules it was asked with.
    struct Start {
        QPointer<Cue> cue;
        bool finishAtEnd = false;
        qint64 startPosMs = -1;
    };

    Stage stage() const;

    bool isEndAnnounced() const { return m_endAnnounced; }
    void announceEnd() { m_endAnnounced = true; }
    void dropEndAnnounced() { m_endAnnounced = false; }

    // LinedUp and AfterEnd: the cue that follows, not heard yet.
    Cue* unheardCue() const { return m_unheard.data(); }
    void lineUp(Cue* next) { m_unheard = next; }
    // The cue lined up is heard (or no longer follows).
    void dropUnheard() { m_unheard = nullptr; }
    void startAfterEnd(Cue* next, bool finishAtEnd, qint64 startPosMs);
    bool waitsForEnd() const { return !m_afterEnd.cue.isNull(); }
    // The cue waiting for the end, which no longer waits.
    Start takeAfterEnd();
    void dropAfterEnd() { m_afterEnd.cue = nullptr; }

    // The queue behind a running mix (a later cue replaces an earlier one).
    void queueBehindMix(Cue* cue, bool finishAtEnd);
    Start takeQueued();
    // The play mode changed: the queued cue follows the new rules.
    void setQueuedFinishAtEnd(bool finishAtEnd) { m_queued.finishAtEnd = finishAtEnd; }

    // A mix was seen running on an earlier loop check: its end is still to
    // be dealt with.
    bool wasMixSeen() const { return m_mixSeen; }
    void setMixSeen(bool seen) { m_mixSeen = seen; }

    // While set, a loudness gain given belongs to the cue lined up, which
    // takes it over with its own gain.
    bool isSettingUpNext() const { return m_settingUpNext; }
    void setSettingUpNext(bool settingUp) { m_settingUpNext = settingUp; }

    // A stop: nothing follows.
    void clear();

private:
    bool m_endAnnounced = false;
    QPointer<Cue> m_unheard;
    Start m_afterEnd;
    Start m_queued;
    bool m_mixSeen = false;
    bool m_settingUpNext = false;
};
