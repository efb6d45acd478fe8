/*
 * Finds where a sink's recording went wrong while sound was meant, and compares those faults with
 * a baseline sink's. find turns the highest tone and its level into a click threshold for
 * PhaseRecording::faults. compare takes the faults of both recordings, counts by kind those the
 * baseline lacks, and describes every fault.
 */
#include "SinkFaults.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>

PhaseRecording::Faults SinkFaults::find(const PhaseRecording& recording, const std::vector<PhaseRecording::Span>& meant,
                                        int highestHz, float level)
{
    // A tone of amplitude level bends at most level·ω² per frame, as its second difference; the
    // threshold passed on is four times that.
    const double omega = 2.0 * M_PI * highestHz / PhaseRecording::kRate;
    return recording.faults(meant, float(4.0 * level * omega * omega));
}

SinkFaults::Figures SinkFaults::compare(const PhaseRecording& recording, const PhaseRecording::Faults& faults,
                                        const PhaseRecording& baseline, const PhaseRecording::Faults& baselineFaults,
                                        const std::function<QString(qint64 frame)>& place)
{
    Figures figures{faults, 0, 0, 0, {}};
    for (const PhaseRecording::Fault& fault : faults.where) {
        const double ns = recording.frameNs(fault.frame);
        // The two recordings number their frames differently, so the moments are compared on each
        // one's own nanosecond clock.
        const bool shared = std::any_of(baselineFaults.where.begin(), baselineFaults.where.end(), [&](const auto& other) {
            return QByteArray(other.what) == fault.what
                && std::fabs(baseline.frameNs(other.frame) - ns) <= kSameMomentMs * 1e6;
        });
        if (!shared) {
            const QByteArray what(fault.what);
            // Any kind other than "hole" or "zero run" counts as a click.
            ++(what == "hole" ? figures.ownHoles : what == "zero run" ? figures.ownZeroRuns : figures.ownClicks);
        }
        // Every fault is listed, shared or not; shared ones are only marked.
        figures.where << QString("%1 at %2 s%3 (%4)%5")
                             .arg(fault.what)
                             .arg(recording.secondsIn(fault.frame), 0, 'f', 3)
                             .arg(fault.size.isEmpty() ? QString() : ", " + fault.size, place(fault.frame),
                                  shared ? " (the other too)" : "");
    }
    return figures;
}
