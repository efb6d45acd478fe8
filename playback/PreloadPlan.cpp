#include "playback/PreloadPlan.h"

#include "model/Cue.h"

#include <QSet>

PreloadPlan PreloadPlan::make(const QList<Cue*>& cues, const QString& currentPath, int decodeAhead,
                              const std::function<bool(const QString&)>& inMemory)
{
    PreloadPlan plan;
    if (!currentPath.isEmpty())
        plan.order.append(currentPath);
    QSet<QString> seen;  // a playlist may hold thousands of cues
    int ahead = 0;
    for (Cue* cue : cues) {
        if (!cue || cue->id() < 1)
            continue;
        const QString path = cue->filePath();
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        // The current file listed among them (the cue a mix leaves, planned
        // as the one to go back to) is in memory and holds its place: no
        // further cue is decoded in its stead.
        const bool current = path == currentPath;
        if (!current)
            plan.order.append(path);
        // Only the first few are decoded ahead, cached or not: the rest
        // ranks the cache.
        if (ahead >= decodeAhead)
            continue;
        ++ahead;
        if (!current && !inMemory(path))
            plan.requests.append(PreloadRequest{path, cue->durationMs()});
    }
    return plan;
}
