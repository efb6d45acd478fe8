#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include "model/Cue.h"
#include "playback/CueManager.h"

// Keeps the engine's decode-ahead and cache order on what plays next: the
// selected cue and the next cues of the play order are decoded ahead (two at
// most beyond the playing one), then the cue Previous would start when it is
// the one just left (still in memory), so that Previous after Next starts
// from memory as Next does; the cache ranks every other cue by how far it is
// from being played. Showing a playlist therefore decodes only the cue Play
// would start and the one after it, not the whole table.
//
// A previous cue that was not just played is not kept for Previous: in a
// show of long cues started from the table one more of them held stays in
// memory for nothing (the session's peak went past 500 MB).
// GUI thread only.
//
// Only the next kPlannedCues are ranked: a cue further from being played than
// that counts as not in the play order, the first the cache lets go. Ranking
// all of a playlist of 100 000 cues held the window for some 30 ms at every
// cue change.
//
// The shown cues are kept as the table's list itself, not guarded one by one:
// a guard on each of 100 000 new cues (a shared block allocated per object)
// held the window for some 45 ms after a playlist import. A cue the registry
// deletes is noted instead and left out of every plan.
class PlayOrderPreload : public QObject {
    Q_OBJECT

public:
    static constexpr int kPlannedCues = 1000;

    PlayOrderPreload(CueManager* registry, QObject* parent = nullptr);
    // A hold still on (the table went away during an import) is let go.
    ~PlayOrderPreload() override;

    // The cues of the shown table, in table order.
    void setShownCues(const QList<Cue*>& cues);
    void setSelectedCue(Cue* cue);

    // The cues in the order they are expected to play, soonest first, and
    // how many of them to decode ahead. current: the cue loaded in the
    // engine (null when none); order/currentIndex: the registry's play order
    // when a cue of it is current; previous: the cue Previous would start
    // then (null when none); shown: the table. At most kPlannedCues.
    struct Plan {
        QList<Cue*> order;
        int decodeAhead = 0;
    };
    static Plan plan(CueManager::PlayMode mode, Cue* current, const QList<Cue*>& order, int currentIndex,
                     Cue* previous, const QList<Cue*>& shown, Cue* selected);

    // While held nothing is decoded ahead (an import is being stored: the
    // operator waits for it); the plan is kept and its decoding resumes once
    // free.
    void setHeld(bool held);

public Q_SLOTS:
    void refresh();

private:
    void onCueRemoved(Cue* cue);
    // The shown cues without those deleted since they were set.
    QList<Cue*> livingShown() const;

    CueManager* m_registry;
    QList<Cue*> m_shown;
    // Cues of m_shown the registry deleted since; their addresses are not
    // followed again.
    QSet<Cue*> m_removed;
    QPointer<Cue> m_selected;
    // The engine whose decoding ahead this holds, while it does.
    QPointer<AudioEngine> m_holding;
    // The cue current at the last refresh, and the one current before it.
    QPointer<Cue> m_current;
    QPointer<Cue> m_left;
};
