#include "exchange/GuiThreadSlices.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

std::function<qint64()>& clockOverride()
{
    static std::function<qint64()> clock;
    return clock;
}

qint64 now()
{
    if (clockOverride())
        return clockOverride()();
    static const QElapsedTimer steady = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return steady.nsecsElapsed();
}

}  // namespace

void GuiThreadSlices::setClock(std::function<qint64()> clock)
{
    clockOverride() = std::move(clock);
}

bool GuiThreadSlices::run(const std::function<bool()>& step, const std::function<bool()>& beforeSlice,
                          const std::function<bool()>& afterSlice, const std::function<bool()>& ready)
{
    enum class End { Running, Done, Stopped };
    End end = End::Running;
    // One slice: its items until the clock says stop, between its two hooks.
    auto slice = [&](bool byClock) {
        if (!beforeSlice())
            return End::Stopped;
        const qint64 start = now();
        bool more = true;
        do {
            more = step();
        } while (more && (!byClock || now() - start < kSliceNs));
        if (afterSlice && !afterSlice())
            return End::Stopped;
        return more ? End::Running : End::Done;
    };
    QEventLoop loop;
    // A zero timer fires once per turn of the loop, after the events that
    // are waiting (paints, timers, input) have been delivered.
    QTimer turns;
    turns.setInterval(0);
    bool inSlice = false;
    qint64 waitingSince = -1;
    QObject::connect(&turns, &QTimer::timeout, &loop, [&] {
        // A modal progress dialog lets events run inside beforeSlice, this
        // timer's among them: a slice never starts inside another.
        if (end != End::Running || inSlice)
            return;
        if (ready && !ready()) {
            if (waitingSince < 0) {
                waitingSince = now();
                turns.setInterval(2);
            }
            if (now() - waitingSince < kMaxWaitNs)
                return;
        }
        if (waitingSince >= 0) {
            waitingSince = -1;
            turns.setInterval(0);
        }
        inSlice = true;
        end = slice(true);
        inSlice = false;
        if (end != End::Running) {
            turns.stop();
            loop.quit();
        }
    });
    turns.start();
    loop.exec();
    // The loop also ends when the application quits: the rest is done here,
    // so that the caller sees the whole work or none of it.
    if (end == End::Running)
        end = slice(false);
    return end == End::Done;
}
