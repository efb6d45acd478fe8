#include "bench/CoreStallWitness.h"

#include <QTest>
#include <QThread>

#include <chrono>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

// The witness of ShowUnderLoadBench tells where its cores were held from a
// thread at the window thread's priority: a real-time thread that takes the
// one core it watches for a while holds it that long, and nothing is told
// where nothing held it.
class CoreStallWitnessTest : public QObject {
    Q_OBJECT

private slots:
    void tellsHowLongItsCoreWasHeld_data();
    void tellsHowLongItsCoreWasHeld();

private:
    double toldFor(int heldMs);
};

namespace {

double nowNs()
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Spins for ms on core at real-time priority; false when it may not.
bool holdCore(int core, int ms)
{
    bool placed = false;
    std::thread holder([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        sched_param param{};
        param.sched_priority = 1;
        placed = sched_setaffinity(0, sizeof set, &set) == 0
            && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        if (!placed)
            return;
        const double until = nowNs() + ms * 1e6;
        while (nowNs() < until) {
        }
    });
    holder.join();
    return placed;
}

}  // namespace

void CoreStallWitnessTest::tellsHowLongItsCoreWasHeld_data()
{
    QTest::addColumn<int>("heldMs");
    QTest::newRow("not held") << 0;
    QTest::newRow("held 60 ms") << 60;
    QTest::newRow("held 120 ms") << 120;
}

// How long the witness told the core was held over a stretch in which it was
// held heldMs; -1 when the witness, or the holder, could not be placed.
double CoreStallWitnessTest::toldFor(int heldMs)
{
    const int core = int(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
    CoreStallWitness witness;
    if (!witness.start(QString::number(core)))
        return -1.0;
    QThread::msleep(50);
    const double from = nowNs();
    if (heldMs > 0 && !holdCore(core, heldMs))
        return -1.0;
    if (heldMs == 0)
        QThread::msleep(40);
    QThread::msleep(20);  // the witness's wake-up after the hold
    const double to = nowNs();
    witness.stop();
    return witness.longestWithin(from, to);
}

// A loaded machine holds the core by itself now and then (a core taken from
// the machine for 100 ms and more): the best of three tries counts, a witness
// that tells wrong fails all of them.
void CoreStallWitnessTest::tellsHowLongItsCoreWasHeld()
{
    QFETCH(int, heldMs);
    QString failures;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double told = toldFor(heldMs);
        if (told < 0.0)
            QSKIP("no thread may run at nice -10 and at real-time priority here");
        const bool right = heldMs == 0 ? told < CoreStallWitness::kNotedMs + 10.0
                                       : told >= heldMs - 5.0 && told <= heldMs + 30.0;
        if (right)
            return;
        failures += QString(" held %1 ms, told %2 ms;").arg(heldMs).arg(told);
    }
    QFAIL(qPrintable("in every try:" + failures));
}

QTEST_GUILESS_MAIN(CoreStallWitnessTest)
#include "CoreStallWitnessTest.moc"
