#pragma once

#include "playback/PcmPreloader.h"

#include <QList>
#include <QStringList>

#include <functional>

class Cue;

// What the preloading makes of the order in which cues are expected to play
// (the soonest first): the ranking of the cache (the current file, then
// every other file once) and the files to decode ahead (the first
// decodeAhead of them that are not in memory yet; the current file listed
// among them takes its place). Cues that are not stored count for nothing.
struct PreloadPlan {
    QStringList order;
    QList<PreloadRequest> requests;

    static PreloadPlan make(const QList<Cue*>& cues, const QString& currentPath, int decodeAhead,
                            const std::function<bool(const QString&)>& inMemory);
};
