#include "support/PlainPressBaseline.h"

#include "support/ChannelWatch.h"
#include "support/MonitorTap.h"
#include "support/PlainPulsePlayer.h"

#include <QtTest>

#include <algorithm>
#include <vector>

qint64 plainPressLateMs(MonitorTap& tap)
{
    PlainPulsePlayer plain;
    if (!plain.open(nullptr))
        return -1;
    const std::vector<float> sound(size_t(2 * qint64(PlainPulsePlayer::kRate) * 150 / 1000), 0.25f);
    // The stream runs, and the monitor, which loses what the sink plays for
    // a moment after it attaches and after a stream changes the sink's
    // latency, hears again.
    QTest::qWait(800);
    std::vector<qint64> lates;
    for (int press = 0; press < 5 && lates.size() < 3; ++press) {
        const qint64 pressedMs = MonitorTap::nowMs();
        const qint64 from = tap.frames();
        plain.play(sound.data(), qint64(sound.size() / 2));
        QTest::qWait(400);
        plain.stop();
        QTest::qWait(200);
        // The sound heard to its end before it is read and the next press
        // looks for its own: the monitor's frames come late on a loaded
        // machine.
        ChannelWatch heardWatch(tap, 0, from);
        (void)QTest::qWaitFor([&] { return heardWatch.endedAfterSound(200); }, 5000);
        if (const qint64 heard = tap.firstSound(from); heard >= 0)
            lates.push_back(tap.arrivalMs(heard) - pressedMs);
    }
    if (lates.size() < 3)
        return -1;
    std::sort(lates.begin(), lates.end());
    return lates[1];
}
