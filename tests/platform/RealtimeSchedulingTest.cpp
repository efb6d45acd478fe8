#include "platform/RealtimeScheduling.h"

#include <QtTest>

#include <atomic>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// What a child process saw, as its exit code.
enum Outcome {
    Granted = 0,      // SCHED_RR at the priority asked, RLIMIT_RTTIME bounded
    Refused = 1,      // not granted, the thread's policy untouched, a reason given
    Wrong = 2,        // anything else
    NotSetUp = 3,     // the child could not become the user asked for
};

// In a child process (the grant and the limit are the process's own): a
// thread that blocks, as an audio mainloop does, asked to become real-time.
int childMakesRealtime(bool asNobody, int rtprio)
{
    if (asNobody) {
        const rlimit limit{rlim_t(rtprio), rlim_t(rtprio)};
        if (setrlimit(RLIMIT_RTPRIO, &limit) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            return NotSetUp;
    }
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread blocking([&] {
        tid = pid_t(syscall(SYS_gettid));
        while (!done)
            usleep(1000);
    });
    while (tid == 0)
        usleep(100);
    QString why;
    const bool granted = RealtimeScheduling::makeRealtime(tid, 4, &why);
    sched_param param{};
    const int policy = sched_getscheduler(tid);
    sched_getparam(tid, &param);
    rlimit rttime{};
    getrlimit(RLIMIT_RTTIME, &rttime);
    done = true;
    blocking.join();
    if (granted && policy == (SCHED_RR | SCHED_RESET_ON_FORK) && param.sched_priority == 4
        && rttime.rlim_max <= rlim_t(RealtimeScheduling::kMaxRunUs))
        return Granted;
    if (!granted && policy == SCHED_OTHER && !why.isEmpty())
        return Refused;
    return Wrong;
}

}  // namespace

// The output's thread is made real-time by the kernel itself where this
// process may have it, and left as it was, with a reason, where not.
class RealtimeSchedulingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void grantedWhereTheProcessMay_data()
    {
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<int>("rtprio");
        QTest::addColumn<int>("expected");
        QTest::newRow("a process with CAP_SYS_NICE (root)") << false << 0 << int(Granted);
        QTest::newRow("a user allowed real-time priority 10") << true << 10 << int(Granted);
        QTest::newRow("a user allowed none") << true << 0 << int(Refused);
        QTest::newRow("a user allowed less than asked") << true << 2 << int(Refused);
    }

    void grantedWhereTheProcessMay()
    {
        QFETCH(bool, asNobody);
        QFETCH(int, rtprio);
        QFETCH(int, expected);
        if (geteuid() != 0)
            QSKIP("takes root, to become a user of a given real-time limit");
        const pid_t child = fork();
        if (child == 0)
            _exit(childMakesRealtime(asNobody, rtprio));
        QVERIFY(child > 0);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == NotSetUp)
            QSKIP("this machine lets no process raise its real-time limit (no CAP_SYS_RESOURCE)");
        QCOMPARE(WEXITSTATUS(status), expected);
    }
};

QTEST_GUILESS_MAIN(RealtimeSchedulingTest)
#include "RealtimeSchedulingTest.moc"
