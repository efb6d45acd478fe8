/*
 * Tests media-session following at three levels. MediaSessionTracker is fed scripted status and
 * title tokens and must emit stop or track-change events at the right inputs. MediaSessionWatcher
 * and MprisSessionPoller are run against FakePlayer objects exported on a private session bus, and
 * RecordingDialog must end a recording when the player pauses. main starts dbus-daemon and sets
 * DBUS_SESSION_BUS_ADDRESS before QApplication or any D-Bus connection exists. The same binary,
 * started with --fake-player arguments, is the child player used by the process-id test.
 */
#include "RecordingTestSupport.h"

#include "platform/MprisSessionPoller.h"
#include "recording/MediaSessionTracker.h"
#include "recording/MediaSessionWatcher.h"
#include "recording/RecordingDialog.h"
#include "recording/RecordingWaveformWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace RecordingTestSupport;

// An MPRIS player as the watcher sees it: PlaybackStatus and Metadata of
// "org.mpris.MediaPlayer2.Player" at "/org/mpris/MediaPlayer2".
class FakePlayer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)

public:
    // Each player opens its own named bus connection, so several players can coexist in one
    // process and one can quit without touching the others. registered is true only if both the
    // export and the name claim succeed, and the tests check it before relying on the player.
    explicit FakePlayer(const QString& name, const QString& status = "Stopped", const QString& title = QString())
        : status(status)
        , title(title)
        , connectionName("fake-player-" + name)
        , serviceName("org.mpris.MediaPlayer2." + name)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        // ExportAllProperties publishes the two Q_PROPERTYs, so the poller's property reads land
        // in playbackStatus() and metadata(). Because of the short-circuit, the service name is
        // not claimed if the object could not be exported.
        registered = bus.registerObject("/org/mpris/MediaPlayer2", this, QDBusConnection::ExportAllProperties)
                     && bus.registerService(serviceName);
    }
    // Leaving here takes the service name off the bus, so a player on the stack never outlives its
    // test on the bus.
    ~FakePlayer() override { leave(); }

    // The player quits: its name leaves the bus.
    void leave()
    {
        // Makes leave() idempotent: tests that call leave() explicitly still reach the destructor,
        // which calls it a second time.
        if (!registered)
            return;
        QDBusConnection bus(connectionName);
        bus.unregisterService(serviceName);
        bus.unregisterObject("/org/mpris/MediaPlayer2");
        // The connection is torn down on its own thread, later: it must not
        // still listen to this object, which may be gone by then.
        QObject::disconnect(this, &QObject::destroyed, nullptr, nullptr);
        // Closes this player's private connection by name; the shared sessionBus() connection
        // stays open.
        QDBusConnection::disconnectFromBus(connectionName);
        // Blocks a second teardown when the destructor runs after an explicit leave().
        registered = false;
    }

    // Read on every poll, so writing status between polls is all it takes to change what the
    // watcher sees.
    QString playbackStatus() const { return status; }
    // The map always carries xesam:title, even when title is empty, which the "empty title" cases
    // depend on.
    QVariantMap metadata() const
    {
        QVariantMap map;
        map.insert("xesam:title", title);
        return map;
    }

    // Public so that tests can flip the state in place without any bus call.
    QString status;
    QString title;
    bool registered = false;

private:
    QString connectionName;
    QString serviceName;
};

// Registers the optional status type with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(std::optional<MediaPlaybackStatus>)

// The media-session watcher: the decisions from what a player reports, and
// the watcher itself against fake MPRIS players on a private session bus
// (started by this test's main before anything touches D-Bus).
class MediaSessionWatcherTest : public QObject {
    Q_OBJECT

private:
    // Holds the socket path that is never created in the no-bus test and the dialog's recordings
    // folder; all of it is removed when the test object goes.
    QTemporaryDir m_dir;

    static bool waitPolls(MediaSessionWatcher& watcher, int polls)
    {
        // Counts relative to the current total: with pollCount at 7 and polls 3, it waits until
        // the count reaches 10, and returns false after 10 s.
        const int target = watcher.pollCount() + polls;
        return QTest::qWaitFor([&] { return watcher.pollCount() >= target; }, 10000);
    }

    static MediaSessionReading readOnce(MprisSessionPoller& poller)
    {
        // The spy exists before read() is called, so the signal it waits for cannot come before it
        // listens.
        QSignalSpy spy(&poller, &MprisSessionPoller::readingFinished);
        // A refused read or no result within 5 s gives a default reading, so the comparisons that
        // follow fail instead of hanging.
        if (!poller.read() || !spy.wait(5000))
            return MediaSessionReading();
        return spy.at(0).at(0).value<MediaSessionReading>();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Fails every test at once if main's private daemon is not the bus this process connected
        // to.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the private session bus did not start");
    }

    // Tokens: P playing, a paused, S stopped, C closed, O opened, G changing,
    // x status unreadable, "t:<title>" a title read at a title poll.
    void tracker_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("playing, then paused") << QStringList{"P", "P", "a"} << QStringList{"-", "-", "stop"};
        QTest::newRow("playing, then stopped") << QStringList{"P", "S"} << QStringList{"-", "stop"};
        QTest::newRow("playing, then closed") << QStringList{"P", "C"} << QStringList{"-", "stop"};
        QTest::newRow("never played") << QStringList{"a", "S", "C"} << QStringList{"-", "-", "-"};
        // A stop is reported only when playing ends; the later move from paused to stopped adds
        // nothing.
        QTest::newRow("paused to stopped after the stop") << QStringList{"P", "a", "S"}
                                                          << QStringList{"-", "stop", "-"};
        QTest::newRow("opened and changing end nothing") << QStringList{"P", "O", "P", "G"}
                                                         << QStringList{"-", "-", "-", "-"};
        QTest::newRow("unreadable status in between") << QStringList{"P", "x", "a"} << QStringList{"-", "-", "stop"};
        QTest::newRow("played again after a pause") << QStringList{"P", "a", "P", "a"}
                                                    << QStringList{"-", "stop", "-", "stop"};
        QTest::newRow("another title while playing") << QStringList{"P", "t:One", "P", "t:Two"}
                                                     << QStringList{"-", "-", "-", "track"};
        QTest::newRow("same title again") << QStringList{"P", "t:One", "P", "t:One"}
                                          << QStringList{"-", "-", "-", "-"};
        // The title read while paused is not kept as a reference, so the title seen after playing
        // begins is no change.
        QTest::newRow("title at the poll playing began") << QStringList{"a", "t:One", "P", "t:Two"}
                                                         << QStringList{"-", "-", "-", "-"};
        QTest::newRow("title before anything played") << QStringList{"S", "t:One", "S", "t:Two"}
                                                       << QStringList{"-", "-", "-", "-"};
        QTest::newRow("first title is no change") << QStringList{"P", "P", "t:One"} << QStringList{"-", "-", "-"};
        QTest::newRow("an empty title is no reference") << QStringList{"P", "t:", "P", "t:Two"}
                                                        << QStringList{"-", "-", "-", "-"};
        // After the unreadable status, One is taken as the reference, so Two while playing is a
        // track change.
        QTest::newRow("unreadable status ends a fresh start") << QStringList{"S", "P", "x", "t:One", "P", "t:Two"}
                                                              << QStringList{"-", "-", "-", "-", "-", "track"};
    }
    void tracker()
    {
        QFETCH(QStringList, inputs);
        MediaSessionTracker tracker;
        QStringList events;
        for (const QString& input : inputs) {
            // An input always yields exactly one token, so the events list lines up with the
            // inputs one for one.
            MediaSessionTracker::Event event = MediaSessionTracker::Event::None;
            if (input.startsWith("t:")) {
                event = tracker.onTitle(input.mid(2));
            } else {
                std::optional<MediaPlaybackStatus> status;
                const QHash<QString, MediaPlaybackStatus> codes{
                    {"P", MediaPlaybackStatus::Playing}, {"a", MediaPlaybackStatus::Paused},
                    {"S", MediaPlaybackStatus::Stopped}, {"C", MediaPlaybackStatus::Closed},
                    {"O", MediaPlaybackStatus::Opened},  {"G", MediaPlaybackStatus::Changing}};
                // A token missing from the table, such as "x", leaves status empty, which the
                // tracker receives as an unreadable status.
                if (codes.contains(input))
                    status = codes.value(input);
                event = tracker.onStatus(status);
            }
            events << (event == MediaSessionTracker::Event::Stop          ? "stop"
                       : event == MediaSessionTracker::Event::TrackChange ? "track"
                                                                          : "-");
        }
        QTEST(events, "events");
    }

    // Each step holds the player in one state for some polls; a title is
    // read every fifth poll, so title steps hold for at least five.
    void watcher_data()
    {
        // A title is read only every fifth poll, so a step whose title matters must hold for at
        // least five polls.
        QTest::addColumn<QStringList>("steps");  // "status/title/polls", status "gone": the player quits
        QTest::addColumn<QStringList>("events"); // "stop@step" or "track@step"
        QTest::newRow("playing, then paused") << QStringList{"Playing/A/3", "Paused/A/3"} << QStringList{"stop@1"};
        QTest::newRow("paused and stopped before playing") << QStringList{"Paused/A/3", "Stopped/A/3"}
                                                           << QStringList();
        QTest::newRow("only the change away from playing counts")
            << QStringList{"Playing/A/3", "Paused/A/3", "Stopped/A/3"} << QStringList{"stop@1"};
        QTest::newRow("another title while playing") << QStringList{"Playing/A/6", "Playing/B/6"}
                                                     << QStringList{"track@1"};
        QTest::newRow("the player quits") << QStringList{"Playing/A/3", "gone//3"} << QStringList{"stop@1"};
    }
    void watcher()
    {
        QFETCH(QStringList, steps);
        FakePlayer player("watched");
        QVERIFY(player.registered);
        // Pid 0 means no recorded program: the poller takes the first playing player by name, here
        // the only one.
        MediaSessionWatcher watcher(0);
        watcher.setPollInterval(30);
        QStringList events;
        int step = 0;
        // step is captured by reference, so each event is labelled with the step that was being
        // held when it arrived; "stop@1" means during the second step.
        connect(&watcher, &MediaSessionWatcher::stopRequested, this, [&](bool trackChanged) {
            events << QStringLiteral("%1@%2").arg(trackChanged ? "track" : "stop").arg(step);
        });
        for (const QString& spec : steps) {
            const QStringList parts = spec.split('/');
            if (parts.at(0) == "gone") {
                player.leave();
            } else {
                player.status = parts.at(0);
                player.title = parts.at(1);
            }
            // The watcher starts only after the first state is set, so its very first poll already
            // sees that state.
            if (step == 0)
                QVERIFY(watcher.start());
            QVERIFY(waitPolls(watcher, parts.at(2).toInt()));
            ++step;
        }
        QTEST(events, "events");
    }

    // The recorded program's player is followed, also when another plays too.
    void prefersThePlayerOfTheRecordedProcess()
    {
        FakePlayer local("aaa", "Playing", "Here");
        // A player in a process of its own: this program run as one.
        QProcess child;
        // main routes these arguments to runFakePlayer, so the player lives under the child's own
        // process id.
        child.start(QCoreApplication::applicationFilePath(), {"--fake-player", "zzz", "Playing", "There"});
        QVERIFY(child.waitForStarted());
        // Polls the bus for the child's name: the child registers asynchronously, and reading
        // earlier would find only the local player.
        QVERIFY(QTest::qWaitFor(
            [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.mpris.MediaPlayer2.zzz"); },
            10000));

        // Both players play and "aaa" sorts first by name, so getting "zzz" here shows the process
        // id chose the player.
        MprisSessionPoller byChild(QDBusConnection::sessionBus(), quint32(child.processId()));
        MediaSessionReading reading = readOnce(byChild);
        QCOMPARE(reading.player, QString("org.mpris.MediaPlayer2.zzz"));
        QCOMPARE(reading.title, QString("There"));
        QVERIFY(reading.statusRead);
        QCOMPARE(reading.status, MediaPlaybackStatus::Playing);

        MprisSessionPoller bySelf(QDBusConnection::sessionBus(), quint32(QCoreApplication::applicationPid()));
        QCOMPARE(readOnce(bySelf).player, QString("org.mpris.MediaPlayer2.aaa"));

        // No recorded program: the first playing player by name.
        MprisSessionPoller byNone(QDBusConnection::sessionBus(), 0);
        QCOMPARE(readOnce(byNone).player, QString("org.mpris.MediaPlayer2.aaa"));

        child.kill();
        child.waitForFinished();
    }

    // An idle player gives way to one that plays; one that has played is
    // kept, so that its pause is seen while another plays on.
    void followsThePlayerThatPlays()
    {
        FakePlayer idle("aaa", "Stopped", "Idle");
        FakePlayer music("bbb", "Stopped", "Song");
        MprisSessionPoller poller(QDBusConnection::sessionBus(), 0);
        // With none playing, the first by name is followed.
        QCOMPARE(readOnce(poller).player, QString("org.mpris.MediaPlayer2.aaa"));
        music.status = "Playing";
        // A player that starts playing draws the poller away from an idle one.
        QCOMPARE(readOnce(poller).player, QString("org.mpris.MediaPlayer2.bbb"));
        idle.status = "Playing";
        music.status = "Paused";
        const MediaSessionReading paused = readOnce(poller);
        // Once the followed player has played, it stays followed while paused even though the
        // other plays, so its pause can be seen.
        QCOMPARE(paused.player, QString("org.mpris.MediaPlayer2.bbb"));
        QCOMPARE(paused.status, MediaPlaybackStatus::Paused);
        // It quits: reported closed once, then the other is followed.
        music.leave();
        // The first read after it quits reports it as closed rather than moving straight to the
        // other player.
        const MediaSessionReading closed = readOnce(poller);
        QVERIFY(closed.hasSession && closed.statusRead);
        QCOMPARE(closed.status, MediaPlaybackStatus::Closed);
        QCOMPARE(readOnce(poller).player, QString("org.mpris.MediaPlayer2.aaa"));
        idle.leave();
        QCOMPARE(readOnce(poller).status, MediaPlaybackStatus::Closed);
        QVERIFY(!readOnce(poller).hasSession);  // nothing left to follow
    }

    void withoutASessionBusNothingIsWatched()
    {
        // Targets a socket path that does not exist, giving a connection that never connects.
        QDBusConnection none = QDBusConnection::connectToBus(
            "unix:path=" + m_dir.filePath("no-bus-here"), "no-bus");
        QVERIFY(!none.isConnected());
        MediaSessionWatcher watcher(0, none);
        // start() refuses a disconnected bus instead of running without effect.
        QVERIFY(!watcher.start());
        QVERIFY(!watcher.isRunning());
        QDBusConnection::disconnectFromBus("no-bus");
    }

    // Deleted with its calls on the way: nothing arrives afterwards.
    void deletedWhileAsking()
    {
        FakePlayer player("ask", "Playing", "A");
        for (int i = 0; i < 20; ++i) {
            auto watcher = std::make_unique<MediaSessionWatcher>(0);
            QVERIFY(watcher->start());
            // Odd rounds let the event loop run briefly before deletion and even rounds delete at
            // once, so both early and late points in the pending calls are covered.
            if (i % 2)
                QTest::qWait(1);
            watcher.reset();
        }
        // Gives late replies time to arrive after the watchers are gone; the test passes if none
        // of them reaches a deleted watcher.
        QTest::qWait(100);
    }

    // The whole road in the dialog: a recording in media-session mode ends
    // by itself when the player pauses.
    void dialogStopsWhenThePlayerPauses()
    {
        FakePlayer player("show", "Playing", "Track");
        RecordingDialog d;
        // The test sets up the recording state by hand instead of listing capture sources.
        d.listSources = nullptr;
        const QString folder = m_dir.filePath("dialog");
        QDir().mkpath(folder);
        d.setRecordingsFolder(folder);
        d.formatCombo->setCurrentIndex(d.formatCombo->findData("wav"));
        d.trimSilenceCheck->setChecked(false);
        d.autoStopCheck->setChecked(true);
        d.state = RecordingDialog::Recording;
        d.captureSampleRate = 44100;
        d.captureChannels = 2;
        d.accumulatedMs = 20000;  // past the first 20 s
        d.recordClock.start();
        // Media-session mode must apply to this source, or the pause would not be watched.
        d.smtcActive = d.autoStopModeFor("ALL (录制所有声音)") == MediaSession;
        QVERIFY(d.smtcActive);
        d.startMediaSessionWatcher(0);
        QVERIFY(d.mediaSessionWatcher && d.mediaSessionWatcher->isRunning());
        const QByteArray loud = sine(44100, 2000, 440, 0.5);
        d.appendCapturedAudio(loud.constData(), int(loud.size()));
        // Feeds audio before the check, so the dialog has heard sound while the player is still
        // playing.
        d.checkAutoStop();  // sound heard
        // Leaves time for several polls while the player is still playing; the recording must stay
        // open through them.
        QTest::qWait(700);
        QCOMPARE(d.state, int(RecordingDialog::Recording));
        player.status = "Paused";
        // The pause alone has to take the dialog back to Idle within 3 s.
        QTRY_COMPARE_WITH_TIMEOUT(d.state, int(RecordingDialog::Idle), 3000);
        // Stopping deletes the watcher rather than leaving it running.
        QVERIFY(!d.mediaSessionWatcher);
        QVERIFY(QTest::qWaitFor([&] { return !d.isBusyWithFiles(); }, 10000));
        // The recording was finished and written: the folder's model shows exactly one file.
        QCOMPARE(d.recordingsModel->rowCount(), 1);
    }
};

namespace {

// A session bus of this test's own: dbus-daemon started here, its address
// given to everything in this process and its children.
class PrivateSessionBus {
public:
    bool start()
    {
        // With --fork the daemon detaches; it prints its address and then its pid on stdout, and
        // popen reads them in that order.
        QByteArray command = "dbus-daemon --session --fork --print-address=1 --print-pid=1";
        const QByteArray tmp = qgetenv("TMPDIR");
        // The socket goes into TMPDIR, or /tmp when it is unset.
        command += " --address=unix:tmpdir=" + (tmp.isEmpty() ? QByteArray("/tmp") : tmp);
        FILE* out = popen(command.constData(), "r");
        if (!out)
            return false;
        char address[1024] = {};
        char pidText[64] = {};
        const bool read = fgets(address, sizeof address, out) && fgets(pidText, sizeof pidText, out);
        pclose(out);
        pid = QByteArray(pidText).trimmed().toInt();
        // Both lines must arrive and the pid must parse to a positive number; otherwise main exits
        // with an error.
        if (!read || pid <= 0)
            return false;
        // Set before any connection exists, so sessionBus() and every child process, through the
        // inherited environment, reach this daemon.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(address).trimmed());
        return true;
    }
    ~PrivateSessionBus()
    {
        // The forked daemon is not a child this process waits for, so it is stopped explicitly;
        // pid stays 0 when start() failed.
        if (pid > 0)
            kill(pid, SIGTERM);
    }

private:
    int pid = 0;
};

// A player living in a process of its own (the pid test).
int runFakePlayer(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakePlayer player(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                      QString::fromLocal8Bit(argv[4]));
    // If registration fails, the child exits with 1 and the parent's wait for the name runs out.
    return player.registered ? app.exec() : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Exactly five arguments with this flag turn this run into a fake player; no bus is started
    // and no tests run.
    if (argc == 5 && QByteArray(argv[1]) == "--fake-player")
        return runFakePlayer(argc, argv);
    PrivateSessionBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "dbus-daemon could not be started (scripts/install-deps.sh --tests installs it)\n");
        return 1;
    }
    // QApplication rather than QCoreApplication because the dialog test builds widgets; it comes
    // after the bus address is set.
    QApplication app(argc, argv);
    MediaSessionWatcherTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MediaSessionWatcherTest.moc"
