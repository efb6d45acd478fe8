#include "app/OutputDeviceCombo.h"
#include "model/Cue.h"  // the engine keeps guarded pointers to cues
#include "platform/PulseAudioSinks.h"
#include "playback/PlaybackEngine.h"
#include "support/TestTiming.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace {

// What the GUI thread may spend on a step that asks the server nothing.
constexpr qint64 kStepMs = 300 * TestTiming::kSlowdown;

// A sound server that takes every connection and never answers: the socket
// listens, nothing ever reads it (as a server that hangs, or one stopped).
class MuteServer {
public:
    bool listen(const QString& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        if (m_fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        return ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 64) == 0;
    }
    ~MuteServer() { close(); }
    // Gone: what still waits for it fails at once.
    void close()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd = -1;
};

}  // namespace

// The GUI thread does not wait for a sound server that never answers: the
// engine is made and asks for its output, and the status bar's device list
// is closed while its question is out, each at once (asked, such a server
// holds the asker 2 s).
class MuteServerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    MuteServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        QVERIFY(m_server.listen(socket));
        qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
        qputenv("SDL_AUDIODRIVER", "pulseaudio");  // the choice is left to the server being there
        qunsetenv("CORVELLE_AUDIO_OUTPUT");
    }

    void cleanupTestCase()
    {
        // The engine's open, still waiting, ends before the test does.
        m_server.close();
        QTest::qWait(500);
    }

    void guiThreadDoesNotWait_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("the engine made, its output asked for") << QStringLiteral("engine");
        QTest::newRow("the device list closed while it asks") << QStringLiteral("list");
    }

    void guiThreadDoesNotWait()
    {
        QFETCH(QString, step);
        // Each question still out ends by the server's 2 s; the test waits
        // for them before it leaves.
        auto asked = std::make_shared<std::atomic<int>>(0);
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<PlaybackEngine> engine;
        if (step == QLatin1String("engine")) {
            engine = std::make_unique<PlaybackEngine>();
            engine->setOutputDevice(QString());
        } else {
            auto list = std::make_unique<OutputDeviceCombo>([asked] {
                bool listed = false;
                const QStringList names = PulseAudioSinks::descriptions(&listed);
                ++*asked;
                return names;
            });
            list->refresh();
            list.reset();
        }
        const qint64 ms = clock.elapsed();
        QVERIFY2(ms <= kStepMs, qPrintable(QString("the GUI thread waited %1 ms for the server").arg(ms)));
        if (step == QLatin1String("list")) {
            QTRY_COMPARE_WITH_TIMEOUT(asked->load(), 1, 5000);
            return;
        }
        // The open's answer (the server's 2 s run out) keeps the server, which
        // takes connections, and the GUI thread goes on answering.
        QSignalSpy finished(engine.get(), &PlaybackEngine::deviceOpenFinished);
        qint64 longest = 0;
        QElapsedTimer turn;
        turn.start();
        while (finished.isEmpty() && clock.elapsed() < 6000) {
            QTest::qWait(10);
            longest = std::max(longest, turn.restart());
        }
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY2(longest <= kStepMs,
                 qPrintable(QString("the GUI thread did not answer for %1 ms after the open").arg(longest)));
    }
};

QTEST_MAIN(MuteServerTest)
#include "MuteServerTest.moc"
