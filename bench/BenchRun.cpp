/*
 * Keeps Qt's event loop running for a span or until a condition holds, and sums up timed runs.
 * runEventsFor polls without pause, idleFor and waitFor poll with a 1 ms sleep per round, while
 * sleepInEventLoop and runEventsUntil block in a nested QEventLoop that only a timer wakes. median
 * and printRuns sort their own copy and take the element at size/2 as the median.
 */
#include "BenchRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace BenchRun {

void runEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void idleFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

void sleepInEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        idleFor(5);
    }
    return true;
}

bool runEventsUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // A condition that already holds returns at once, without delivering any events.
    if (condition())
        return true;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    look.setInterval(5);
    bool held = false;
    // The deadline is only looked at on each 5 ms tick, so a timeout can run up to one tick past
    // timeoutMs.
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        held = condition();
        if (held || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    look.start();
    loop.exec();
    return held;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With an even count this is the upper middle: {1, 2, 3, 4} gives 3. values must not be empty.
    return values[values.size() / 2];
}

void printRuns(const char* what, std::vector<double> ms, int width)
{
    std::sort(ms.begin(), ms.end());
    const double sum = std::accumulate(ms.begin(), ms.end(), 0.0);
    // ms must not be empty: front(), back() and the middle index all read from it.
    std::printf("  %-*s min %6.2f  median %6.2f  mean %6.2f  max %6.2f ms  (%zu runs)\n", width, what, ms.front(),
                ms[ms.size() / 2], sum / double(ms.size()), ms.back(), ms.size());
}

}  // namespace BenchRun
