/*
 * Starts a private PipeWire stack whose only output is a null sink, then has real players
 * (pw-play, paplay) sound two tones through it, lists them with PulseAudioSources::query and
 * records one with PulseAudioCapture. The player programs, pactl and the library calls in this
 * process reach that stack only through environment variables that PrivatePipeWire::start sets, so
 * initTestCase must run before any test. Each test starts its own players, polls until the server
 * lists them, records 1.5 s from one process id, and measures tone levels in the recording to tell
 * whose sound it holds.
 */
#include "platform/PulseAudioCapture.h"
#include "platform/PulseAudioSources.h"
#include "recording/RecordingTestSupport.h"
#include "support/TestAudio.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using RecordingTestSupport::toneLevel;

namespace {

// The capture is asked for this rate and toneLevel reads the bytes at the same rate, so the two
// must agree for a tone to be found at its frequency.
constexpr int kRate = 44100;

// A PipeWire server of the test's own with its session manager and its
// PulseAudio service (as a Debian 12 desktop runs them), in a folder of its
// own, with one null sink as the default output. This process and the
// programs it starts talk to it only.
class PrivatePipeWire {
public:
    ~PrivatePipeWire() { stop(); }

    // The variables are set in this process before any child starts, so every QProcess started
    // later, and libpulse in this process, inherit them.
    bool start(const QString& dir)
    {
        const QString runtime = dir + "/run";
        QDir().mkpath(runtime + "/pulse");
        // The XDG base directory rules require the runtime folder to be accessible by its owner
        // only.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        qputenv("PIPEWIRE_RUNTIME_DIR", runtime.toLocal8Bit());
        qputenv("PULSE_RUNTIME_PATH", (runtime + "/pulse").toLocal8Bit());
        // pactl, paplay and the code under test then all connect to the pipewire-pulse socket
        // inside the folder.
        qputenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").toLocal8Bit());
        qputenv("XDG_STATE_HOME", (dir + "/state").toLocal8Bit());
        // A session bus of its own: the session manager leaves without one.
        const QString bus = "unix:path=" + dir + "/bus";
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.toLocal8Bit());
        const QList<QStringList> commands{{"dbus-daemon", "--session", "--nofork", "--address=" + bus},
                                          {"pipewire"},
                                          {"wireplumber"},
                                          {"pipewire-pulse"}};
        // Programs start in list order, 300 ms apart, so the bus exists before the session manager
        // and the pulse service follows PipeWire; each one's stderr goes to a log in the folder
        // named after the command.
        for (const QStringList& command : commands) {
            auto process = std::make_unique<QProcess>();
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(dir + "/" + command.first() + ".log");
            process->start(command.first(), command.mid(1));
            // Programs already started keep running here; the destructor's stop() ends them.
            if (!process->waitForStarted(5000))
                return false;
            m_processes.push_back(std::move(process));
            QThread::msleep(300);
        }
        QElapsedTimer clock;
        clock.start();
        // Polls up to 10 s until the pulse service answers; if it never does, the loop just ends
        // and the load-module call below fails, so start returns false.
        while (clock.elapsed() < 10000) {
            if (pactl({"info"}))
                break;
            QThread::msleep(100);
        }
        // A null sink named hall is made the default, so players given no sink play into it.
        return pactl({"load-module", "module-null-sink", "sink_name=hall"})
               && pactl({"set-default-sink", "hall"});
    }

    void stop()
    {
        // Stops in reverse start order, the bus last; each process gets 3 s after terminate before
        // it is killed.
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(3000)) {
                (*it)->kill();
                (*it)->waitForFinished(3000);
            }
        }
        m_processes.clear();
    }

    // True only for a normal exit with code 0 within 5 s.
    static bool pactl(const QStringList& arguments)
    {
        QProcess process;
        process.start("pactl", arguments);
        return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The capture's callback appends from its own thread while the test thread reads, so the mutex
// guards the buffer; take returns a copy.
struct Collector {
    QMutex mutex;
    QByteArray pcm;

    static void callback(void* user, const char* data, int bytes)
    {
        auto* self = static_cast<Collector*>(user);
        QMutexLocker lock(&self->mutex);
        self->pcm.append(data, bytes);
    }
    QByteArray take()
    {
        QMutexLocker lock(&mutex);
        return pcm;
    }
};

}  // namespace

// The recording sources on PipeWire's PulseAudio service: a program that
// plays through PipeWire directly (pw-play, mpv) names its process only on
// its client, not on its stream; it is listed and recorded like any other.
// Two programs of one name are two sources, and each records its own sound.
class PipeWireSourcesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    PrivatePipeWire m_server;
    QString m_low;   // 440 Hz
    QString m_high;  // 1000 Hz

    // Passed to query so this test process's own streams are left out of the list.
    static quint32 self() { return quint32(QCoreApplication::applicationPid()); }

    // Does not wait for the start; each caller checks waitForStarted.
    static std::unique_ptr<QProcess> play(const QString& program, const QString& path)
    {
        auto process = std::make_unique<QProcess>();
        process->start(program, {path});
        return process;
    }

    // The applications listed, once the wanted number of them is (or 5 s).
    static QList<AudioSessionProcess> applications(int wanted)
    {
        RecordingSourceList list;
        QElapsedTimer clock;
        clock.start();
        do {
            list = PulseAudioSources::query(self());
            if (list.applications.size() >= wanted)
                break;
            QTest::qWait(50);
        } while (clock.elapsed() < 5000);
        // The last list is returned even when fewer applications than wanted were found; the
        // caller's size check reports that.
        return list.applications;
    }

    // Records the sound of one process id for ms milliseconds; if the capture does not start, it
    // warns and returns an empty array.
    static QByteArray record(quint32 pid, int ms)
    {
        Collector collector;
        PulseAudioCapture capture;
        QString error;
        if (!capture.start({PulseAudioCapture::SourceKind::Application, pid, {}}, kRate, &Collector::callback,
                           &collector, &error)) {
            qWarning() << "capture did not start:" << error;
            return {};
        }
        QTest::qWait(ms);
        capture.stop();
        return collector.take();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const char* program : {"pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon", "pw-play"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QFAIL(qPrintable(QString("%1 is missing (scripts/install-deps.sh --tests installs it)").arg(program)));
        }
        QVERIFY(m_server.start(m_dir.path()));
        m_low = m_dir.filePath("low.wav");
        m_high = m_dir.filePath("high.wav");
        TestAudio::WavSpec spec;
        // Six seconds outlasts the up to 5 s listing wait plus the 1.5 s recording.
        spec.seconds = 6.0;
        spec.amplitude = 0.3;
        spec.frequency = 440;
        QVERIFY(TestAudio::writeWav(m_low, spec));
        spec.frequency = 1000;
        QVERIFY(TestAudio::writeWav(m_high, spec));
    }

    void cleanupTestCase() { m_server.stop(); }

    void programPlayingThroughPipeWireIsListedAndRecorded()
    {
        auto player = play("pw-play", m_low);
        QVERIFY(player->waitForStarted());
        const QList<AudioSessionProcess> found = applications(1);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().pid, quint32(player->processId()));
        QCOMPARE(found.first().name, QStringLiteral("pw-cat"));  // pw-play is pw-cat under another name

        const QByteArray pcm = record(found.first().pid, 1500);
        const double level = toneLevel(pcm, kRate, 440);
        QVERIFY2(level > 0.05, qPrintable(QString::number(level)));
        player->kill();
        player->waitForFinished();
    }

    void programsOfOneNameAreRecordedApart()
    {
        auto low = play("paplay", m_low);
        QVERIFY(low->waitForStarted());
        auto high = play("paplay", m_high);
        QVERIFY(high->waitForStarted());
        const QList<AudioSessionProcess> found = applications(2);
        QCOMPARE(found.size(), 2);
        QSet<quint32> pids;
        for (const AudioSessionProcess& app : found) {
            QCOMPARE(app.name, QStringLiteral("pacat"));
            pids.insert(app.pid);
        }
        // Compared as a set, so the order the server lists them in does not matter.
        QCOMPARE(pids, (QSet<quint32>{quint32(low->processId()), quint32(high->processId())}));

        // The second one's sound only.
        const QByteArray pcm = record(quint32(high->processId()), 1500);
        const double wanted = toneLevel(pcm, kRate, 1000);
        const double other = toneLevel(pcm, kRate, 440);
        // The 1000 Hz tone must be present and the 440 Hz one nearly absent, which shows only the
        // second player's stream was recorded.
        QVERIFY2(wanted > 0.05 && other < 0.005, qPrintable(QString("%1 %2").arg(wanted).arg(other)));
        for (auto* player : {low.get(), high.get()}) {
            player->kill();
            player->waitForFinished();
        }
    }
};

QTEST_GUILESS_MAIN(PipeWireSourcesTest)
#include "PipeWireSourcesTest.moc"
