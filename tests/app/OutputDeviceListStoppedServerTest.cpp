#include "MainWindowFixture.h"
#include "app/OutputDeviceCombo.h"
#include "app/StatusBarControls.h"
#include "support/PulseTestServer.h"
#include "support/TestTiming.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace {

const PulseTestServer::Sink kHall{"hall", "Hall"};
const PulseTestServer::Sink kProjector{"projector", "Projector"};

// How much later than on the same machine just before the GUI thread may
// take up a call posted to it.
constexpr qint64 kAnswerMs = 50 * TestTiming::kSlowdown;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Posts a call to the GUI thread every 5 ms from a thread of its own and
// keeps the longest wait before the GUI thread took one up.
class GuiThreadWatch {
public:
    GuiThreadWatch()
        : m_thread([this] {
            while (!m_done) {
                const qint64 sent = nowNs();
                QMetaObject::invokeMethod(
                    qApp,
                    [longest = m_longest, sent] {
                        const qint64 waited = nowNs() - sent;
                        qint64 seen = longest->load();
                        while (waited > seen && !longest->compare_exchange_weak(seen, waited)) {
                        }
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~GuiThreadWatch()
    {
        m_done = true;
        m_thread.join();
    }
    // The longest wait so far, ms; the calls still queued are taken up first.
    qint64 longestMs() const
    {
        QCoreApplication::processEvents();
        return m_longest->load() / 1000000;
    }

private:
    std::atomic<bool> m_done{false};
    std::shared_ptr<std::atomic<qint64>> m_longest = std::make_shared<std::atomic<qint64>>(0);
    std::thread m_thread;
};

// The sound server stopped (as a hung server is) for as long as it lives.
class StoppedServer {
public:
    explicit StoppedServer(qint64 pid)
        : m_pid(pid_t(pid))
    {
        m_stopped = m_pid > 0 && ::kill(m_pid, SIGSTOP) == 0;
    }
    ~StoppedServer() { resume(); }
    bool isStopped() const { return m_stopped; }
    void resume()
    {
        if (std::exchange(m_stopped, false))
            ::kill(m_pid, SIGCONT);
    }

private:
    pid_t m_pid;
    bool m_stopped = false;
};

}  // namespace

// The status bar's device list while the sound server hangs (stopped, not
// gone: it takes the connection and never answers). Filling the list, as the
// window does when it opens, and opening it leave the window answering at
// once; the list keeps what it last knew until the server answers, and takes
// the server's answer when it comes.
class OutputDeviceListStoppedServerTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;
    qint64 m_server = 0;

    OutputDeviceCombo* deviceList() const { return f.window->findChild<OutputDeviceCombo*>(); }
    StatusBarControls* controls() const { return f.window->findChild<StatusBarControls*>(); }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("SDL_AUDIODRIVER", "pulseaudio");  // the output takes the server, not SDL's dummy driver
        QVERIFY(PulseTestServer::loadSink(kHall) >= 0);
        m_server = PulseTestServer::answeringProcessId();
        QVERIFY2(m_server > 0, "the sound server's process was not found");
        QVERIFY(f.initEmpty());
        f.resetSettings();
        QSettings().setValue(SettingsKeys::kAudioOutputDevice, kHall.description);
    }

    void cleanupTestCase() { f.close(); }

    void listWhileTheServerHangs()
    {
        f.open();
        OutputDeviceCombo* list = deviceList();
        QVERIFY(list && controls());
        // What the server answers (the list offers the stored device before).
        QSignalSpy answered(list, &OutputDeviceCombo::devicesRefreshed);
        list->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), 5000);
        QVERIFY(list->findText(kHall.description) >= 0);
        QCOMPARE(list->itemText(0), QStringLiteral("Default"));
        QTRY_COMPARE(list->currentText(), kHall.description);
        const QStringList known = [&] {
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
                items << list->itemText(i);
            return items;
        }();
        QSignalSpy picked(list, &QComboBox::currentIndexChanged);

        // How late the GUI thread takes calls up on this machine now.
        qint64 baseline = 0;
        {
            GuiThreadWatch watch;
            QTest::qWait(2650);
            baseline = watch.longestMs();
        }

        StoppedServer stopped(m_server);
        QVERIFY(stopped.isStopped());
        {
            GuiThreadWatch watch;
            QTest::qWait(50);
            // Filled as when the window opens, then opened by the operator.
            controls()->populateOutputDevices();
            QTest::qWait(100);
            list->showPopup();
            // The server's 2 s for an answer run out meanwhile.
            QTest::qWait(2500);
            const qint64 longest = watch.longestMs();
            QVERIFY2(longest <= baseline + kAnswerMs,
                     qPrintable(QString("the GUI thread did not answer for %1 ms while the list was asked for "
                                        "(%2 ms before, the list left alone)")
                                    .arg(longest)
                                    .arg(baseline)));
        }
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->itemText(i);
        QVERIFY2(shown == known, qPrintable("the list lost what it knew: " + shown.join(", ")));
        QCOMPARE(list->currentText(), kHall.description);
        list->hidePopup();

        // The server answers again: the list takes its answer when opened.
        stopped.resume();
        QVERIFY(PulseTestServer::loadSink(kProjector) >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                list->hidePopup();
                list->showPopup();
                return QTest::qWaitFor([&] { return list->findText(kProjector.description) >= 0; }, 500);
            }(),
            10000);
        list->hidePopup();
        QVERIFY(list->findText(kHall.description) >= 0);
        QCOMPARE(picked.count(), 0);
        QCOMPARE(f.transport()->getOutputDeviceName(), kHall.description);
    }
};

QTEST_MAIN(OutputDeviceListStoppedServerTest)
#include "OutputDeviceListStoppedServerTest.moc"
