/*
 * Drives a CueManager over the scripted engine of a TransportFixture and checks, from the cues
 * reported by currentCueChanged and the count of playlistFinished, what the play order does. Each
 * test gets a new manager in init, built on the fixture's freshly reset transport, with a random
 * source that returns 1 unless the test installs its own; cleanup destroys it again. Time moves
 * only through f.run() and f.tick(), and the tests read back what the fake engine recorded: loads,
 * plays, seeks, crossfade requests and their causes, and cues prioritized for decoding ahead. The
 * database is set up once for the whole case in initTestCase, before any init.
 */
#include "TransportFixture.h"
#include "playback/CueManager.h"
#include "support/LogCapture.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The play order on a scripted engine: what each play mode does at the end
// of a cue (loop count, crossfade), random order and its history, cues that
// cannot start, and direct starts.
class PlayModesTest : public QObject {
    Q_OBJECT

private:
    // Shared by every test function and reset at the start of each one in init; its transport is
    // what the manager drives and its fake records what was asked of the device.
    TransportFixture f;
    // Re-created in init and destroyed in cleanup, so that its connections to this test object go
    // with it and no cue state carries over.
    std::unique_ptr<CueManager> manager;
    // Every cue passed by currentCueChanged, in order; the first entry is the cue the press
    // started, and a second entry means the order moved on.
    QList<Cue*> starts;
    // Count of playlistFinished signals since init.
    int finished = 0;

    // Plays the first cue of the order until another cue starts, the
    // playlist finishes or (endless) the region has repeated four times.
    // Returns the passes of the loop region heard.
    int runFirstCue(bool endless, int maxTicks = 4000);
    // Makes cues A, B and C, each 10000 ms long with the same loop region and loop count; each cue
    // whose letter appears in missing is made with false as makeCue's last argument, which
    // cuesThatCannotStart treats as a file that does not exist.
    QList<Cue*> threeCues(qint64 loopStart, qint64 loopEnd, int loopCount, const QString& missing = "");

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void endOfCue_data();
    void endOfCue();
    void userNextAndPreviousWrap();
    void randomCyclesThroughEveryCue();
    void randomDrawRetriesOutOfRangeValues();
    void randomHistoryWalksBack();
    void randomWithOneCueReplaysIt();
    void cuesThatCannotStart_data();
    void cuesThatCannotStart();
    void playCueOutsideTheOrder_data();
    void playCueOutsideTheOrder();
    void playCueOfThePlayingCueRestartsIt();
    void showModeStartsAtTheLoopStart();
    void playPlaylistStartsTheCueAtTheGivenPosition();
    void unsavedEditsAreStoredAfterTheStart_data();
    void unsavedEditsAreStoredAfterTheStart();
    void modeChangeAppliesToTheRunningCue();
    void modeChangeWhilePausedAppliesOnResume();
    void modeChangeDecodesTheCueThatNowFollows_data();
    void modeChangeDecodesTheCueThatNowFollows();
    void failedDeviceRecoveryKeepsTheRegistryPlaying();
    void emptyPlaylistStartsNothing();
    void pressWhileAHandOverIsNotHeardYet_data();
    void pressWhileAHandOverIsNotHeardYet();
    void nullEntriesDoNotSkipForever();
};

void PlayModesTest::initTestCase()
{
    // The database lives in the fixture's directory for the whole test case; if it cannot be set
    // up, the case stops here.
    QVERIFY(TransportFixture::initDatabase(f.dir));
}

void PlayModesTest::init()
{
    // The fixture is reset before the manager is made, so the manager binds to the new transport
    // and not to the previous test's.
    f.reset();
    manager = std::make_unique<CueManager>(f.transport.get());
    // A fixed draw keeps Random and CustomRandom deterministic; tests that need other draws
    // replace this source.
    manager->setRandomSource([] { return quint64(1); });
    starts.clear();
    finished = 0;
    // The test object is the context of both connections, so neither lambda runs once this object
    // is gone.
    connect(manager.get(), &CueManager::currentCueChanged, this, [this](Cue* cue) { starts.append(cue); });
    connect(manager.get(), &CueManager::playlistFinished, this, [this] { ++finished; });
}

void PlayModesTest::cleanup()
{
    manager.reset();
}

QList<Cue*> PlayModesTest::threeCues(qint64 loopStart, qint64 loopEnd, int loopCount, const QString& missing)
{
    QList<Cue*> cues;
    const QStringList names{"A", "B", "C"};
    for (int i = 0; i < 3; ++i)
        cues.append(f.makeCue(names[i], 10000, loopStart, loopEnd, loopCount, !missing.contains(names[i])));
    return cues;
}

int PlayModesTest::runFirstCue(bool endless, int maxTicks)
{
    // How the passes are counted: each drop of the fake position below the last one seen is taken
    // as a jump back to the loop start, that is one more pass.
    int jumps = 0;
    qint64 last = f.fake->position;
    for (int i = 0; i < maxTicks; ++i) {
        f.run();
        // Checked before the position comparison, so the drop caused by the next cue starting, by
        // the end of the list or by a stop is never counted as a pass.
        if (finished > 0 || starts.size() >= 2 || !manager->isPlaying())
            break;
        if (f.fake->position < last)
            ++jumps;
        last = f.fake->position;
        // For an endless cue the loop stops after four jumps, so it returns 5, which endOfCue
        // accepts with heard >= 5.
        if (endless && jumps >= 4)
            break;
    }
    // The first pass has no jump before it; a loop count of 3, for example, gives two jumps and
    // returns 3.
    return jumps + 1;
}

void PlayModesTest::endOfCue_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("loopCount");
    QTest::addColumn<bool>("crossfade");
    QTest::addColumn<bool>("crossfadeAccepted");
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("loopEnd");
    QTest::addColumn<int>("passes");  // -1: endless
    QTest::addColumn<QString>("next");  // cue started next, or "finished"

    // endOfCue casts the row's mode to CueManager::PlayMode, so these names follow that enum's
    // order from 0 to 5.
    const QStringList modeNames{"SingleLoop", "ListLoop", "Random", "Custom", "CustomListLoop", "CustomRandom"};
    // With the random source fixed at 1 by init, both random modes are expected to move from A to
    // C; Custom ends the list.
    const QStringList nextByMode{"A", "B", "C", "finished", "B", "C"};
    for (int mode = 0; mode < 6; ++mode) {
        for (int loopCount : {0, 1, 3}) {
            for (bool crossfade : {false, true}) {
                const bool custom = mode >= 3;
                // Only the custom modes (index 3 and up) honour the loop count: 0 means endless,
                // otherwise that many passes; the other modes play the region once whatever the
                // count.
                const int passes = !custom ? 1 : (loopCount == 0 ? -1 : loopCount);
                // Endless rows never move on, so they expect no next cue.
                const QString next = passes == -1 ? QString() : nextByMode[mode];
                QTest::addRow("%s, loop %d, crossfade %s", qPrintable(modeNames[mode]), loopCount,
                              crossfade ? "on" : "off")
                    << mode << loopCount << crossfade << true << qint64(1000) << qint64(8000) << passes << next;
            }
        }
    }
    // The end of the data rather than a region end inside the file.
    QTest::newRow("whole file, CustomListLoop 3") << 4 << 3 << false << true << qint64(0) << qint64(0) << 3 << "B";
    // With the region at 0 to 0 the whole file is played, so a pass ends at the end of the data.
    QTest::newRow("whole file, Custom 1") << 3 << 1 << false << true << qint64(0) << qint64(0) << 1 << "finished";
    QTest::newRow("whole file, ListLoop") << 1 << 3 << false << true << qint64(0) << qint64(0) << 1 << "B";
    QTest::newRow("whole file, SingleLoop") << 0 << 3 << false << true << qint64(0) << qint64(0) << 1 << "A";
    // Endless with loop count 0, so the row has no next cue.
    QTest::newRow("whole file, CustomRandom endless") << 5 << 0 << false << true << qint64(0) << qint64(0) << -1 << "";
    QTest::newRow("whole file, CustomListLoop 3, crossfade")
        << 4 << 3 << true << true << qint64(0) << qint64(0) << 3 << "B";
    // Every crossfade refused: each pass still counts once.
    QTest::newRow("refused, CustomListLoop 3") << 4 << 3 << true << false << qint64(1000) << qint64(8000) << 3 << "B";
    QTest::newRow("refused, Custom 3") << 3 << 3 << true << false << qint64(1000) << qint64(8000) << 3 << "finished";
    // Refused crossfades with loop count 0: the cue still repeats without end.
    QTest::newRow("refused, CustomListLoop endless") << 4 << 0 << true << false << qint64(1000) << qint64(8000) << -1 << "";
    QTest::newRow("refused, ListLoop") << 1 << 3 << true << false << qint64(1000) << qint64(8000) << 1 << "B";
    // A region no longer than the crossfade has no crossfade window.
    QTest::newRow("short region, Custom, crossfade") << 3 << 1 << true << true << qint64(0) << qint64(2500) << 1
                                                     << "finished";
    QTest::newRow("short region, CustomListLoop, crossfade") << 4 << 2 << true << true << qint64(0) << qint64(2500)
                                                             << 2 << "B";
}

void PlayModesTest::endOfCue()
{
    QFETCH(int, mode);
    QFETCH(int, loopCount);
    QFETCH(bool, crossfade);
    QFETCH(bool, crossfadeAccepted);
    QFETCH(qint64, loopStart);
    QFETCH(qint64, loopEnd);
    QFETCH(int, passes);
    QFETCH(QString, next);

    const QList<Cue*> cues = threeCues(loopStart, loopEnd, loopCount);
    AudioEngine* transport = f.transport.get();
    // The fade length is 3 s for every row, so a region of 2500 ms is shorter than it; the fake
    // decides whether a requested crossfade is accepted.
    transport->setCrossfadeEnabled(crossfade);
    transport->setCrossfadeDuration(3);
    f.fake->crossfadeAccepted = crossfadeAccepted;
    manager->setPlayMode(CueManager::PlayMode(mode));
    manager->setPlaylist(cues);
    manager->playPlaylist();
    // playPlaylist starts the first cue at once, before any tick.
    QCOMPARE(starts, QList<Cue*>{cues[0]});

    const bool endless = passes == -1;
    const int heard = runFirstCue(endless);
    if (endless) {
        // An endless cue has repeated at least five times and is still the only cue started, with
        // nothing finished.
        QVERIFY(heard >= 5);
        QCOMPARE(starts.size(), 1);
        QCOMPARE(finished, 0);
        QCOMPARE(transport->getCurrentCue(), cues[0]);
        return;
    }
    QCOMPARE(heard, passes);
    if (next == "finished") {
        QCOMPARE(finished, 1);
        QCOMPARE(starts.size(), 1);
        // At the end of the list both the manager and the fake device must have stopped.
        QVERIFY(!manager->isPlaying());
        QVERIFY2(!f.fake->playing, "the sound must stop when the playlist ends");
        return;
    }
    QCOMPARE(finished, 0);
    QCOMPARE(starts.size(), 2);
    // Maps the expected letter to its index in the order; A is 0.
    Cue* expected = cues[QStringLiteral("ABC").indexOf(next.at(0))];
    QCOMPARE(starts.at(1), expected);
    // An accepted crossfade hands over through a crossfade request for the next cue; otherwise the
    // next cue comes in through a second load call.
    if (crossfade && crossfadeAccepted)
        QVERIFY(f.fake->crossfadeRequests.contains(expected));
    else
        QCOMPARE(f.fake->loadCalls, 2);
}

void PlayModesTest::userNextAndPreviousWrap()
{
    // Whole-file cues played once; the mode is whatever a new manager starts with.
    const QList<Cue*> cues = threeCues(0, 0, 1);
    manager->setPlaylist(cues);
    // Setting the index does not start a cue: starts only records the two presses below.
    manager->setCurrentIndex(2);
    manager->playNext();
    // Next from the last index wraps to the first.
    QCOMPARE(manager->getCurrentIndex(), 0);
    QCOMPARE(manager->precedingCue(), cues[2]);  // what the preload keeps for it
    manager->playPrevious();
    // Previous from the first index wraps back to the last.
    QCOMPARE(manager->getCurrentIndex(), 2);
    QCOMPARE(starts, (QList<Cue*>{cues[0], cues[2]}));
}

void PlayModesTest::randomCyclesThroughEveryCue()
{
    // A seeded generator gives a varied but repeatable sequence of draws.
    QRandomGenerator generator(20240601);
    manager->setRandomSource([&generator] { return generator.generate64(); });
    const QList<Cue*> cues = threeCues(0, 0, 1);
    manager->setPlayMode(CueManager::Random);
    manager->setPlaylist(cues);
    manager->playPlaylist();
    QList<int> order{manager->getCurrentIndex()};
    // Thirty indices in all: the first start and 29 presses, that is ten groups of three.
    for (int i = 0; i < 29; ++i) {
        manager->playNext();
        order.append(manager->getCurrentIndex());
    }
    // Each consecutive group of three is a permutation of the three cues, so every cue plays once
    // per cycle.
    for (int i = 0; i + 2 < order.size(); i += 3) {
        QList<int> cycle = order.mid(i, 3);
        std::sort(cycle.begin(), cycle.end());
        QCOMPARE(cycle, (QList<int>{0, 1, 2}));
    }
    // No cue plays twice in a row, across cycle boundaries too.
    for (int i = 1; i < order.size(); ++i)
        QVERIFY(order[i] != order[i - 1]);
}

void PlayModesTest::randomDrawRetriesOutOfRangeValues()
{
    // Consumed one draw per call; takeFirst on an empty list would fail, so exactly these two
    // draws may be used.
    QList<quint64> values{3, 6};
    manager->setRandomSource([&values] { return values.takeFirst(); });
    QList<Cue*> cues = threeCues(0, 0, 1);
    // A fourth cue, so the three candidates other than the playing one need a two-bit mask.
    cues.append(f.makeCue("D", 10000));
    manager->setPlayMode(CueManager::Random);
    manager->setPlaylist(cues);
    manager->playPlaylist();
    // Candidates 1, 2, 3 under the mask 3: 3 is out of range, 6 & 3 = 2 picks the third.
    manager->playNext();
    QCOMPARE(manager->getCurrentIndex(), 3);
    // Both draws used: the first was rejected and drawn again exactly once.
    QVERIFY(values.isEmpty());
}

void PlayModesTest::randomHistoryWalksBack()
{
    // Every draw is 0, so each press takes the first candidate: A, then B, then C.
    manager->setRandomSource([] { return quint64(0); });
    const QList<Cue*> cues = threeCues(0, 0, 1);
    manager->setPlayMode(CueManager::Random);
    manager->setPlaylist(cues);
    manager->playPlaylist();
    manager->playNext();
    manager->playNext();
    QCOMPARE(starts, (QList<Cue*>{cues[0], cues[1], cues[2]}));
    QList<int> back;
    // Before each press precedingCue names the cue the press goes back to.
    for (int i = 0; i < 3; ++i) {
        Cue* preceding = manager->precedingCue();
        manager->playPrevious();
        back.append(manager->getCurrentIndex());
        QCOMPARE(preceding, cues[back.last()]);
    }
    // History runs C, B, A; at its start a further press stays on A.
    QCOMPARE(back, (QList<int>{1, 0, 0}));
}

void PlayModesTest::randomWithOneCueReplaysIt()
{
    Cue* only = f.makeCue("only", 10000);
    manager->setPlayMode(CueManager::Random);
    manager->setPlaylist({only});
    manager->playPlaylist();
    // With one cue in Random the next cue is that cue again; runFirstCue stops at the second
    // start.
    runFirstCue(false);
    QCOMPARE(starts, (QList<Cue*>{only, only}));
}

void PlayModesTest::cuesThatCannotStart_data()
{
    // Letters of cues made without a file.
    QTest::addColumn<QString>("missing");
    // Letters of cues whose file exists but that the fake engine refuses to load.
    QTest::addColumn<QString>("unloadable");
    QTest::addColumn<bool>("crossfade");
    // 0 checks right after the press; 250 ticks let A play through to its end.
    QTest::addColumn<int>("ticks");  // how long the first cue plays
    QTest::addColumn<QString>("started");  // cues that started, in order
    QTest::addColumn<QStringList>("errors");  // one message naming each cue skipped
    QTest::addColumn<bool>("stopped");  // nothing in the order could sound
    QTest::newRow("operator starts a missing file") << "A" << "" << false << 0 << "B"
                                                    << QStringList{"文件不存在：A.wav"} << false;
    QTest::newRow("two missing files in a row") << "AB" << "" << false << 0 << "C"
                                                << QStringList{"文件不存在：A.wav", "文件不存在：B.wav"} << false;
    QTest::newRow("the next cue is missing") << "B" << "" << false << 250 << "AC"
                                             << QStringList{"文件不存在：B.wav"} << false;
    QTest::newRow("the next cue is missing, crossfade")
        << "B" << "" << true << 250 << "AC" << QStringList{"文件不存在：B.wav"} << false;
    // With B and C both missing, the order wraps past them back to A.
    QTest::newRow("the next two cues are missing") << "BC" << "" << false << 250 << "AA"
                                                   << QStringList{"文件不存在：B.wav", "文件不存在：C.wav"} << false;
    QTest::newRow("the next cue cannot be loaded") << "" << "B" << false << 250 << "AC"
                                                   << QStringList{"加载音频文件失败：B"} << false;
    QTest::newRow("the engine cannot load it") << "" << "A" << false << 0 << "B"
                                               << QStringList{"加载音频文件失败：A"} << false;
    // Every file is missing: the press starts nothing and the manager stops with its own error.
    QTest::newRow("no file of the order exists")
        << "ABC" << "" << false << 0 << ""
        << QStringList{"文件不存在：A.wav", "文件不存在：B.wav", "文件不存在：C.wav"} << true;
}

void PlayModesTest::cuesThatCannotStart()
{
    QFETCH(QString, missing);
    QFETCH(QString, unloadable);
    QFETCH(bool, crossfade);
    QFETCH(int, ticks);
    QFETCH(QString, started);
    QFETCH(QStringList, errors);
    QFETCH(bool, stopped);

    const QList<Cue*> cues = threeCues(0, 0, 1, missing);
    for (Cue* cue : cues)
        if (unloadable.contains(cue->name()))
            f.fake->unloadable.append(cue->filePath());
    f.transport->setCrossfadeEnabled(crossfade);
    QStringList shown;
    // A local context object, so the connection ends when this test function returns.
    QObject listening;
    connect(f.transport.get(), &AudioEngine::errorOccurred, &listening,
            [&shown](const QString& text) { shown << text; });
    // The manager's own error, separate from the engine's messages collected in shown.
    QSignalSpy registryErrors(manager.get(), &CueManager::errorOccurred);

    manager->setPlaylist(cues);
    manager->playPlaylist();
    // Stops early once the manager has stopped, so a stopped list is not ticked further.
    for (int i = 0; i < ticks && manager->isPlaying(); ++i)
        f.run();

    QString names;
    // The names of all cues started, joined into one string to compare with started.
    for (Cue* cue : std::as_const(starts))
        names += cue->name();
    QCOMPARE(names, started);
    QCOMPARE(shown, errors);
    QCOMPARE(manager->isPlaying(), !stopped);
    QCOMPARE(registryErrors.count(), stopped ? 1 : 0);
    if (stopped) {
        QCOMPARE(registryErrors.first().first().toString(), QStringLiteral("播放列表中没有可以播放的音频，已停止播放"));
        QVERIFY2(!f.fake->playing, "nothing sounds once the playlist has stopped");
    } else {
        QVERIFY2(f.fake->playing, "the show goes on with the cue after the ones skipped");
        // The engine's current cue is the last one reported as started.
        QCOMPARE(f.transport->getCurrentCue(), starts.last());
    }
}

void PlayModesTest::playCueOutsideTheOrder_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("orderSize");
    QTest::addColumn<int>("index");
    // ListLoop appends the outside cue to the order and plays it at index 2 of three.
    QTest::newRow("ListLoop appends it") << int(CueManager::ListLoop) << 3 << 2;
    // CustomListLoop keeps the order at two cues and reports index 0.
    QTest::newRow("CustomListLoop leaves the order") << int(CueManager::CustomListLoop) << 2 << 0;
}

void PlayModesTest::playCueOutsideTheOrder()
{
    QFETCH(int, mode);
    QFETCH(int, orderSize);
    QFETCH(int, index);
    const QList<Cue*> cues = threeCues(0, 0, 1);
    manager->setPlayMode(CueManager::PlayMode(mode));
    manager->setPlaylist({cues[0], cues[1]});
    manager->playCue(cues[2], -1);
    QCOMPARE(f.transport->getCurrentCue(), cues[2]);
    QCOMPARE(manager->getPlaylist().size(), orderSize);
    QCOMPARE(manager->getCurrentIndex(), index);
    // The cue after the current index is decoded ahead.
    QCOMPARE(f.fake->prioritized.last(), index == 0 ? cues[1] : cues[0]);
}

void PlayModesTest::playCueOfThePlayingCueRestartsIt()
{
    const QList<Cue*> cues = threeCues(0, 0, 1);
    manager->setPlaylist(cues);
    manager->playPlaylist();
    f.run();
    // Playing the cue that is already playing starts it again rather than ending the list.
    manager->playCue(cues[0], -1);
    QCOMPARE(starts, (QList<Cue*>{cues[0], cues[0]}));
    QCOMPARE(finished, 0);
    QCOMPARE(f.transport->getState(), AudioEngine::Playing);
}

void PlayModesTest::showModeStartsAtTheLoopStart()
{
    // A 90000 ms cue looping 30000 to 60000 ms.
    Cue* cue = f.makeCue("show", 90000, 30000, 60000);
    manager->setShowMode(true);
    manager->playCue(cue, 42000);
    // In show mode the requested position is ignored and the cue starts at its loop start.
    QCOMPARE(f.fake->seeks.last(), qint64(30000));
    manager->setShowMode(false);
    // Stopped before each playCue so that it is a fresh start with a seek.
    manager->stopPlaylist();
    manager->playCue(cue, 42000);
    // Outside show mode a position inside the region is used as it is.
    QCOMPARE(f.fake->seeks.last(), qint64(42000));
    manager->stopPlaylist();
    manager->playCue(cue, 70000);
    // A position past the region's end is clamped to that end.
    QCOMPARE(f.fake->seeks.last(), qint64(60000));
}

void PlayModesTest::playPlaylistStartsTheCueAtTheGivenPosition()
{
    const QList<Cue*> cues = threeCues(1000, 8000, 1);
    manager->setPlaylist(cues);
    manager->setCurrentIndex(1);
    // 2500 ms lies inside the 1000 to 8000 ms region, so it is used unchanged.
    manager->playPlaylist(2500);
    // One seek, made before the device starts: nothing from the loop start
    // is heard first.
    QCOMPARE(starts, (QList<Cue*>{cues[1]}));
    QCOMPARE(f.fake->seeks, (QList<qint64>{2500}));
    QCOMPARE(f.fake->playCalls, 1);

    // The cue that follows starts at its own loop start.
    for (int i = 0; i < 400 && starts.size() < 2; ++i)
        f.run();
    QCOMPARE(starts, (QList<Cue*>{cues[1], cues[2]}));
    QCOMPARE(f.fake->seeks.last(), qint64(1000));

    // Past the loop region: its end.
    manager->stopPlaylist();
    manager->setCurrentIndex(0);
    // 9500 ms is past the region's end of 8000 ms, so the seek goes to 8000.
    manager->playPlaylist(9500);
    QCOMPARE(f.fake->seeks.last(), qint64(8000));
}

void PlayModesTest::unsavedEditsAreStoredAfterTheStart_data()
{
    QTest::addColumn<bool>("next");
    QTest::newRow("the show's first cue") << false;
    QTest::newRow("next") << true;
}

// A write to the database (and a wait for an import's writer to let it in)
// must not stand between the press and the sound: the cue's edits are stored once it has
// been handed to the output, and stored by the time the press is done.
void PlayModesTest::unsavedEditsAreStoredAfterTheStart()
{
    QFETCH(bool, next);
    // With next set, A is started first so that playNext goes to cues[1]; otherwise the index is
    // set to 1 and the list started there.
    const QList<Cue*> cues = threeCues(0, 0, 1);
    manager->setPlaylist(cues);
    if (next)
        manager->playPlaylist();
    Cue* edited = cues[1];
    edited->setRemark(QStringLiteral("edited before the press"));
    QVERIFY(edited->isDirty());

    DatabaseManager* db = DatabaseManager::instance();
    QStringList storedAtStart;
    // The hook runs when the fake device starts playing and records the remark then held in the
    // database for the edited cue.
    f.fake->onPlay = [&] { storedAtStart << db->getCueField(edited->id(), QStringLiteral("remark")).toString(); };
    if (next) {
        manager->playNext();
    } else {
        manager->setCurrentIndex(1);
        manager->playPlaylist();
    }
    f.fake->onPlay = nullptr;
    QCOMPARE(starts.last(), edited);
    // At the start of the sound the edit was not yet stored: one entry, with an empty remark.
    QCOMPARE(storedAtStart, QStringList{QString()});
    QCOMPARE(db->getCueField(edited->id(), QStringLiteral("remark")).toString(), QStringLiteral("edited before the press"));
    // After the press the edit is stored and the cue is no longer marked dirty.
    QVERIFY(!edited->isDirty());
}

void PlayModesTest::modeChangeAppliesToTheRunningCue()
{
    const QList<Cue*> cues = threeCues(1000, 8000, 2);
    manager->setPlaylist(cues);
    manager->playPlaylist();
    // One tick so that the cue is running before the mode changes.
    f.run();
    manager->setPlayMode(CueManager::Custom);
    // Custom now honours the loop count of 2, so two passes are heard and the list finishes with
    // no other cue started.
    QCOMPARE(runFirstCue(false), 2);
    QCOMPARE(finished, 1);
    QCOMPARE(starts.size(), 1);
}

void PlayModesTest::modeChangeWhilePausedAppliesOnResume()
{
    // A cue paused in ListLoop (once to its end), resumed in Custom: it
    // plays its region twice, as its loop count says, and the list stops.
    const QList<Cue*> cues = threeCues(1000, 8000, 2);
    // Without the pause fade the state is Paused as soon as pausePlaylist returns, as checked
    // next.
    f.transport->setPauseFadeEnabled(false);
    manager->setPlaylist(cues);
    manager->playPlaylist();
    f.run();
    manager->pausePlaylist();
    QCOMPARE(f.transport->getState(), AudioEngine::Paused);
    manager->setPlayMode(CueManager::Custom);
    manager->playPlaylist();
    QCOMPARE(f.transport->getState(), AudioEngine::Playing);
    QCOMPARE(runFirstCue(false), 2);
    QCOMPARE(finished, 1);
    QCOMPARE(starts.size(), 1);
}

void PlayModesTest::modeChangeDecodesTheCueThatNowFollows_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // Index into the order of the cue expected to be prioritized after the change; -1 expects no
    // request.
    QTest::addColumn<int>("decodedAhead");  // index into the order; -1: none

    // From Random to ListLoop the next cue becomes B, index 1.
    QTest::newRow("random to list loop") << int(CueManager::Random) << int(CueManager::ListLoop) << 1;
    // Custom ends the list after the cue; CustomListLoop goes on to B, which must now be decoded.
    QTest::newRow("custom to custom list loop") << int(CueManager::Custom) << int(CueManager::CustomListLoop) << 1;
    // SingleLoop repeats the playing cue, so nothing new is prioritized.
    QTest::newRow("list loop to single loop") << int(CueManager::ListLoop) << int(CueManager::SingleLoop) << -1;
}

void PlayModesTest::modeChangeDecodesTheCueThatNowFollows()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, decodedAhead);

    const QList<Cue*> cues = threeCues(0, 0, 1);
    manager->setPlayMode(CueManager::PlayMode(from));
    manager->setPlaylist(cues);
    manager->playPlaylist();
    f.run();
    // Cleared so that only requests made by the mode change are checked.
    f.fake->prioritized.clear();
    manager->setPlayMode(CueManager::PlayMode(to));
    if (decodedAhead < 0)
        QVERIFY(f.fake->prioritized.isEmpty());
    else
        QCOMPARE(f.fake->prioritized, (QList<Cue*>{cues[decodedAhead]}));
}

void PlayModesTest::failedDeviceRecoveryKeepsTheRegistryPlaying()
{
    const QList<Cue*> cues = threeCues(0, 0, 1);
    manager->setPlaylist(cues);
    manager->playPlaylist();
    f.run();
    QVERIFY(manager->isPlaying());
    QSignalSpy states(manager.get(), &CueManager::playbackStateChanged);
    // Reinitialisation fails and the device stays stalled for one tick past the stuck limit.
    f.fake->reinitSucceeds = false;
    f.fake->deviceStalled = true;
    for (int i = 0; i <= AudioEngine::kStuckTickLimit; ++i)
        f.tick();
    // The stall led to exactly one reinitialisation attempt.
    QCOMPARE(f.fake->reinitCalls, 1);
    // The output is retried; nothing moves on meanwhile.
    QCOMPARE(f.transport->getState(), AudioEngine::Playing);
    QVERIFY(f.transport->hasOutputFailed());
    QVERIFY(manager->isPlaying());
    // No playback state change was signalled while the output had failed.
    QCOMPARE(states.size(), 0);
    QCOMPARE(finished, 0);
    QCOMPARE(starts.size(), 1);

    // Back: the same cue plays on.
    f.fake->reinitSucceeds = true;
    f.fake->deviceStalled = false;
    // Recovery happens through the event loop, so the check retries for up to 2 s.
    QTRY_VERIFY_WITH_TIMEOUT(!f.transport->hasOutputFailed(), 2000);
    QVERIFY(manager->isPlaying());
    QCOMPARE(f.transport->getState(), AudioEngine::Playing);
    QCOMPARE(f.transport->getCurrentCue(), cues.first());
    QCOMPARE(starts.size(), 1);
}

void PlayModesTest::emptyPlaylistStartsNothing()
{
    manager->setPlaylist({});
    manager->playPlaylist();
    QVERIFY(starts.isEmpty());
    QVERIFY(!manager->isPlaying());
    // An empty list asks the engine to load nothing.
    QCOMPARE(f.fake->loadCalls, 0);
}

void PlayModesTest::nullEntriesDoNotSkipForever()
{
    // Two null entries: the press skips them, starts nothing and ends the list once instead of
    // looping.
    manager->setPlaylist({nullptr, nullptr});
    manager->playPlaylist();
    QVERIFY(starts.isEmpty());
    QCOMPARE(finished, 1);
    QVERIFY(!manager->isPlaying());
}


void PlayModesTest::pressWhileAHandOverIsNotHeardYet_data()
{
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("heard");  // the hand-over has begun to sound before the press
    QTest::addColumn<QString>("expected");
    // The operator hears A: next is B, which is lined up already; previous
    // is the cue before A.
    QTest::newRow("next, not heard yet") << false << false << "B";
    QTest::newRow("previous, not heard yet") << true << false << "C";
    // Once B is heard, next is C and previous is A.
    QTest::newRow("next, heard") << false << true << "C";
    QTest::newRow("previous, heard") << true << true << "A";
}

void PlayModesTest::pressWhileAHandOverIsNotHeardYet()
{
    QFETCH(bool, previous);
    QFETCH(bool, heard);
    QFETCH(QString, expected);

    const QList<Cue*> cues = threeCues(0, 0, 1);
    f.transport->setCrossfadeEnabled(true);
    manager->setPlayMode(CueManager::ListLoop);
    manager->setPlaylist(cues);
    manager->playPlaylist();
    // The hand-over at the end of A is lined up for its region end (the
    // cues are too short for the fade, say): B is not heard yet.
    f.fake->nextCueAhead = true;
    // Runs until the hand-over is requested, or at most until A's 10000 ms have played.
    while (f.fake->crossfadeRequests.isEmpty() && f.fake->position < 10000)
        f.run();
    QCOMPARE(f.fake->crossfadeRequests, QList<Cue*>{cues[1]});
    QCOMPARE(f.fake->crossfadeCauses.last(), PlaybackEngine::CrossfadeCause::Handover);
    QCOMPARE(starts, QList<Cue*>{cues[0]});
    QCOMPARE(manager->getCurrentCue(), cues[0]);
    // B is known to the transport as the cue lined up but not yet heard.
    QCOMPARE(f.transport->unheardCue(), cues[1]);
    // The window shows A and where A is.
    QCOMPARE(manager->getCurrentPosition(), f.fake->position);
    if (heard) {
        // B has come in and its fade has ended (a press during a fade
        // waits for its end).
        f.fake->nextCueAhead = false;
        // One tick with the lined-up cue released: B comes in and is reported as started.
        f.tick();
        QCOMPARE(starts, (QList<Cue*>{cues[0], cues[1]}));
        QVERIFY(!f.transport->unheardCue());
        // Bounded at 400 runs while the fake is still crossfading, then one run more, so the press
        // below lands after the fade.
        for (int i = 0; i < 400 && f.fake->crossfading; ++i)
            f.run();
        f.run();
        QVERIFY(!f.transport->isCrossfading());
    }

    if (previous)
        manager->playPrevious();
    else
        manager->playNext();
    QCOMPARE(starts.last()->name(), expected);
    QCOMPARE(manager->getCurrentCue()->name(), expected);
    // The press replaces the hand-over with a crossfade whose cause is Switch, and nothing is left
    // lined up.
    QCOMPARE(f.fake->crossfadeCauses.last(), PlaybackEngine::CrossfadeCause::Switch);
    QVERIFY(!f.transport->unheardCue());
}
QTEST_GUILESS_MAIN(PlayModesTest)
#include "PlayModesTest.moc"
