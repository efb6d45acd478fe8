#pragma once

#include "PhaseRecording.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// What a sink played wrong where sound was meant (holes, runs of exact
// zeros, clicks), each told with where it fell and whether a baseline sink
// had one of the same kind at that moment: on PipeWire the graph misses a
// block now and then, and the sinks that run in the same cycles have the
// same hole at once.
class SinkFaults {
public:
    // How far apart (as each recording times its frames) two faults still
    // fall at one moment.
    static constexpr double kSameMomentMs = 20.0;

    struct Figures {
        PhaseRecording::Faults faults;
        // Of them, those with none of the same kind in the baseline's sink
        // at that moment.
        int ownHoles = 0;
        int ownZeroRuns = 0;
        int ownClicks = 0;
        QStringList where;  // each fault, where it fell
    };

    // The faults where sound is meant: a click bends more than four times
    // as sharply as the highest tone there (highestHz at level) ever does.
    static PhaseRecording::Faults find(const PhaseRecording& recording, const std::vector<PhaseRecording::Span>& meant,
                                       int highestHz, float level);
    // The faults told, each with place(frame) and whether the baseline (in
    // its own recording) had one of the same kind at that moment.
    static Figures compare(const PhaseRecording& recording, const PhaseRecording::Faults& faults,
                           const PhaseRecording& baseline, const PhaseRecording::Faults& baselineFaults,
                           const std::function<QString(qint64 frame)>& place);
};
