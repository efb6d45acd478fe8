#pragma once

#include "model/Cue.h"

#include <QList>
#include <QPointer>

// Cues held across events (copied, dragged): any of them may be deleted
// meanwhile, and only the ones still there are handed on.
class GuardedCues {
public:
    static QList<Cue*> alive(const QList<QPointer<Cue>>& cues)
    {
        QList<Cue*> list;
        list.reserve(cues.size());
        for (const QPointer<Cue>& cue : cues) {
            if (cue)
                list.append(cue.data());
        }
        return list;
    }
};
