/*
 * Tests CueManager against the database that TransportFixture sets up once per run. Before each
 * test, init empties the cue and playlist tables and QSettings, resets the fixture and builds a
 * fresh manager on its transport. cleanup then destroys that manager, so no cue lives on into the
 * next test. The tests reach the rows directly through DatabaseManager's singleton and count them
 * to confirm what a deletion removed. Signal spies and lambda listeners record which announcements
 * the manager makes and in which order.
 */
#include "TransportFixture.h"
#include "model/PlaylistGroup.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"
#include "support/LogCapture.h"
#include "support/TestAudio.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>

// The registry that owns every cue: creation from the new-cue template,
// loading on demand, deletion with the database rows, orphans, and the
// shutdown at the end of the application.
class CueRegistryTest : public QObject {
    Q_OBJECT

private:
    TransportFixture f;
    // Rebuilt in each init and released in cleanup, so every test starts with an empty registry.
    std::unique_ptr<CueManager> manager;
    DatabaseManager* db() { return DatabaseManager::instance(); }
    // Returns the new group's id, or -1 when the insert fails.
    int newPlaylist(const QString& name);
    // Returns the first column of the first row, or -1 when the query gives no row, so a failed
    // query is not mistaken for a count of 0.
    int rowCount(const QString& sql, int id);

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void createCueFollowsTheTemplate_data();
    void createCueFollowsTheTemplate();
    void createCueRefusesAMissingFile();
    void getOrLoadCueRegistersWithoutAnnouncing();
    void getCuesFindsEachIdInItsPlace_data();
    void getCuesFindsEachIdInItsPlace();
    void deletingThePlayingCueStopsItFirst();
    void deletedCueWritesNothingBack();
    void cleanupDeletesCuesInNoPlaylist();
    void removingFromItsPlaylistDeletesTheCue();
    void resolveCueDurationFillsAMissingLength();
    void shutdownRunsWhenTheApplicationQuits();
};

void CueRegistryTest::initTestCase()
{
    // The database is created once for the whole run in the fixture's directory; init only empties
    // it.
    QVERIFY(TransportFixture::initDatabase(f.dir));
}

void CueRegistryTest::init()
{
    // Clears every table these tests write to, so rows from earlier tests do not change the
    // counts.
    for (const char* table : {"playlist_songs", "playlist_groups", "envelope_points", "pan_envelope_points",
                              "waveform_data", "songs"})
        db()->execute(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    // Drops template keys written by createCueFollowsTheTemplate, so the next row sees the
    // defaults again.
    QSettings().clear();
    f.reset();
    // Built after the fixture's reset, so the manager drives the fresh transport.
    manager = std::make_unique<CueManager>(f.transport.get());
}

void CueRegistryTest::cleanup()
{
    manager.reset();
}

int CueRegistryTest::newPlaylist(const QString& name)
{
    PlaylistGroup group;
    group.name = name;
    int sortOrder = 0;
    db()->getNextGroupSortOrder(sortOrder);
    // On success the insert fills group.id, which becomes the playlist id.
    return db()->insertPlaylistGroup(group, sortOrder) ? group.id : -1;
}

int CueRegistryTest::rowCount(const QString& sql, int id)
{
    QSqlQuery query = db()->execute(sql, {id});
    return query.next() ? query.value(0).toInt() : -1;
}

void CueRegistryTest::createCueFollowsTheTemplate_data()
{
    using namespace SettingsKeys;
    QTest::addColumn<QVariantMap>("templateValues");
    QTest::addColumn<QVariantMap>("expected");
    // Defaults a new cue gets when no template key is set.
    QTest::newRow("no template keys") << QVariantMap{}
                                      << QVariantMap{{"volumeA", 90}, {"volumeB", 10}, {"choose", 0},
                                                     {"fade", false}, {"fadeIn", 1000}, {"fadeOut", 1000},
                                                     {"loopCount", 0}, {"preWait", 0}, {"envelope", false},
                                                     {"pan", false}};
    // Template times are in seconds and come back in ms: 1.5 becomes 1500, 4.35 becomes 4350 and
    // 0.0015 becomes 1.
    QTest::newRow("template")
        << QVariantMap{{kTemplatePreWaitSec, 1.5},   {kTemplateFadeInSec, 0.0015}, {kTemplateFadeOutSec, 4.35},
                       {kTemplateFadeEnabled, true}, {kTemplateLoopCount, 3},      {kTemplateVolumeA, 70},
                       {kTemplateVolumeB, 20},       {kTemplateEnvelopeEnabled, true}}
        << QVariantMap{{"volumeA", 70}, {"volumeB", 20}, {"choose", 0},     {"fade", true},
                       {"fadeIn", 1},   {"fadeOut", 4350}, {"loopCount", 3}, {"preWait", 1500},
                       {"envelope", true}, {"pan", false}};
}

void CueRegistryTest::createCueFollowsTheTemplate()
{
    QFETCH(QVariantMap, templateValues);
    QFETCH(QVariantMap, expected);
    {
        // Scoped so that QSettings is destroyed, and its values written, before createCue reads
        // the template.
        QSettings settings;
        for (auto it = templateValues.cbegin(); it != templateValues.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    QSignalSpy created(manager.get(), &CueManager::cueCreated);
    // Only the last extension is stripped from the name, so "Intro Theme.final.mp3" becomes "Intro
    // Theme.final".
    Cue* cue = manager->createCue(f.placeholder("Intro Theme.final.mp3"));
    QVERIFY(cue);
    QCOMPARE(cue->name(), QStringLiteral("Intro Theme.final"));
    QVERIFY(cue->id() > 0);
    QCOMPARE(manager->getCue(cue->id()), cue);
    // The manager is the cue's parent, so destroying it in cleanup takes the cue with it.
    QCOMPARE(cue->parent(), manager.get());
    QCOMPARE(created.count(), 1);
    // The new cue is already saved, so it holds no unsaved edits; its duration stays 0 until
    // something resolves it.
    QVERIFY(!cue->isDirty());
    QCOMPARE(cue->volumeA(), expected["volumeA"].toInt());
    QCOMPARE(cue->volumeB(), expected["volumeB"].toInt());
    QCOMPARE(cue->volumeChoose(), expected["choose"].toInt());
    QCOMPARE(cue->fadeEnabled(), expected["fade"].toBool());
    QCOMPARE(cue->fadeInMs(), expected["fadeIn"].toLongLong());
    QCOMPARE(cue->fadeOutMs(), expected["fadeOut"].toLongLong());
    QCOMPARE(cue->loopCount(), expected["loopCount"].toInt());
    QCOMPARE(cue->preWaitMs(), expected["preWait"].toInt());
    QCOMPARE(cue->envelopeEnabled(), expected["envelope"].toBool());
    QCOMPARE(cue->panEnvelopeEnabled(), expected["pan"].toBool());
    QCOMPARE(cue->durationMs(), qint64(0));
}

void CueRegistryTest::createCueRefusesAMissingFile()
{
    QSignalSpy created(manager.get(), &CueManager::cueCreated);
    LogCapture log;
    // Both a path to no file and an empty path are refused, each with its own log line.
    QVERIFY(!manager->createCue(f.dir.filePath("nowhere.wav")));
    QVERIFY(!manager->createCue(QString()));
    QCOMPARE(created.count(), 0);
    QCOMPARE(log.count("CueManager::createCue - Invalid file path:"), 2);
}

void CueRegistryTest::getCuesFindsEachIdInItsPlace_data()
{
    // Positions into 40 registered cues; -1 an id no cue has.
    QTest::addColumn<QList<int>>("picks");
    QTest::newRow("ascending") << QList<int>{0, 1, 2, 3, 10, 39};
    QTest::newRow("gaps past the steps") << QList<int>{0, 17, 18, 36};
    QTest::newRow("descending") << QList<int>{39, 20, 5, 4, 0};
    QTest::newRow("unknown ids between") << QList<int>{-1, 2, -1, 3, 39, -1};
    QTest::newRow("repeated") << QList<int>{5, 5, 4, 5};
    QTest::newRow("none") << QList<int>{};
}

void CueRegistryTest::getCuesFindsEachIdInItsPlace()
{
    QFETCH(QList<int>, picks);
    QList<Cue*> cues;
    // Each cue is saved first so it has an id, then registered; 40 cues give enough ids to leave
    // gaps between the picks.
    for (int i = 0; i < 40; ++i) {
        auto* cue = new Cue(-1, QString::number(i), f.placeholder(QStringLiteral("%1.wav").arg(i)));
        QVERIFY(cue->saveToDatabase(false));
        manager->registerCue(cue);
        cues.append(cue);
    }
    QList<int> ids;
    QList<Cue*> expected;
    for (int pick : picks) {
        // An id 1000 past the last one belongs to no cue and must come back as nullptr in its
        // place.
        ids.append(pick < 0 ? cues.last()->id() + 1000 : cues.at(pick)->id());
        expected.append(pick < 0 ? nullptr : cues.at(pick));
    }
    // getCues keeps the order and length of the ids it is given, repeats duplicates and puts
    // nullptr for each unknown id.
    QCOMPARE(manager->getCues(ids), expected);
}

void CueRegistryTest::getOrLoadCueRegistersWithoutAnnouncing()
{
    // Saved through a cue the manager never sees, then destroyed, so only the database holds it.
    auto stored = std::make_unique<Cue>(-1, "late", f.placeholder("late.wav"));
    stored->setDuration(5000);
    QVERIFY(stored->saveToDatabase(false));
    const int id = stored->id();
    stored.reset();

    QSignalSpy created(manager.get(), &CueManager::cueCreated);
    // getCue only looks in the registry, so a cue that is stored but not loaded is not found.
    QVERIFY(!manager->getCue(id));
    Cue* loaded = manager->getOrLoadCue(id);
    QVERIFY(loaded);
    QCOMPARE(loaded->name(), QStringLiteral("late"));
    // A second call returns the same object rather than loading a second copy.
    QCOMPARE(manager->getOrLoadCue(id), loaded);
    QCOMPARE(manager->getCue(id), loaded);
    QCOMPARE(created.count(), 0);
    // An id with no database row gives null and registers nothing.
    QVERIFY(!manager->getOrLoadCue(id + 1000));
}

void CueRegistryTest::deletingThePlayingCueStopsItFirst()
{
    Cue* cue = manager->createCue(f.placeholder("playing.wav"));
    QVERIFY(cue);
    cue->setDuration(30000);
    manager->playCue(cue, -1);
    QCOMPARE(f.transport->getCurrentCue(), cue);

    QStringList events;
    QObject listening;  // ends the connections with this test
    connect(manager.get(), &CueManager::playbackStateChanged, &listening,
            [&events](bool playing) { events << (playing ? "playing" : "stopped"); });
    connect(manager.get(), &CueManager::cueRemoved, &listening,
            [&events](Cue* removed) { events << "removed " + removed->name(); });
    QSignalSpy started(manager.get(), &CueManager::currentCueChanged);
    const int id = cue->id();
    // Deleting the playing cue must stop the transport before the removal is announced, as the
    // first and last events show.
    QVERIFY(manager->deleteCue(id));
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.first(), QStringLiteral("stopped"));
    QCOMPARE(events.last(), QStringLiteral("removed playing"));
    QCOMPARE(f.transport->getState(), AudioEngine::Stopped);
    QVERIFY(!f.fake->playing);
    QCOMPARE(started.count(), 0);
    QVERIFY(!manager->getCue(id));
    QCOMPARE(rowCount("SELECT COUNT(*) FROM songs WHERE id = ?", id), 0);
    // A second deletion of the same id fails because the cue is already gone.
    QVERIFY(!manager->deleteCue(id));
}

void CueRegistryTest::deletedCueWritesNothingBack()
{
    Cue* cue = manager->createCue(f.placeholder("edited.wav"));
    QVERIFY(cue);
    const int id = cue->id();
    cue->setDuration(30000);
    // These edits leave the cue dirty; deletion must drop them instead of saving them.
    cue->setVolumeEnvelope({0, 10000, 20000}, {1.0, 0.5, 1.0});
    cue->setWaveform(QList<float>(2000, 0.5f));
    QVERIFY(cue->isDirty());
    LogCapture log;
    QVERIFY(manager->deleteCue(id));
    QCOMPARE(log.count("SQL exec failed"), 0);  // no attempt to write the deleted rows back
    QCOMPARE(rowCount("SELECT COUNT(*) FROM songs WHERE id = ?", id), 0);
    QCOMPARE(rowCount("SELECT COUNT(*) FROM envelope_points WHERE song_id = ?", id), 0);
    QCOMPARE(rowCount("SELECT COUNT(*) FROM waveform_data WHERE song_id = ?", id), 0);
}

void CueRegistryTest::cleanupDeletesCuesInNoPlaylist()
{
    QList<Cue*> cues;
    for (const char* name : {"three", "five", "eight"})
        cues.append(manager->createCue(f.placeholder(QString::fromLatin1(name) + ".wav")));
    const int playlist = newPlaylist("show");
    QVERIFY(manager->addCueToPlaylist(cues[1], playlist, -1));
    QCOMPARE(manager->getPlaylistCueIds(playlist), QList<int>{cues[1]->id()});

    QSignalSpy removed(manager.get(), &CueManager::cueRemoved);
    // Two of the three cues are in no playlist; both are deleted and announced, and the count is
    // returned.
    QCOMPARE(manager->cleanupOrphanedCues(), 2);
    QCOMPARE(removed.count(), 2);
    QVERIFY(manager->getCue(cues[1]->id()));
    // The call succeeds for a cue that a playlist still holds, yet leaves it registered.
    QVERIFY(manager->deleteCueIfOrphaned(cues[1]));
    QVERIFY(manager->getCue(cues[1]->id()));
}

void CueRegistryTest::removingFromItsPlaylistDeletesTheCue()
{
    Cue* cue = manager->createCue(f.placeholder("shared.wav"));
    const int first = newPlaylist("first");
    const int second = newPlaylist("second");
    QVERIFY(manager->addCueToPlaylist(cue, first, -1));
    QCOMPARE(manager->getPlaylistCount(cue), 1);
    const int id = cue->id();
    // Makes this cue the whole of the manager's current play list.
    manager->setPlaylist({cue});

    // Still held by a playlist: it stays.
    QVERIFY(manager->removeCueFromPlaylist(cue, second));
    QCOMPARE(manager->getCue(id), cue);
    QVERIFY(manager->getPlaylist().isEmpty());
    QVERIFY(manager->removeCueFromPlaylist(cue, first));
    // Leaving its last playlist deletes the cue from the registry.
    QVERIFY(!manager->getCue(id));
}

void CueRegistryTest::resolveCueDurationFillsAMissingLength()
{
    const QString path = f.dir.filePath("second.wav");
    TestAudio::WavSpec spec;
    // A one-second WAV, so the resolved length should be within 1 ms of 1000.
    spec.seconds = 1.0;
    QVERIFY(TestAudio::writeWav(path, spec));
    Cue* cue = manager->createCue(path);
    QVERIFY(cue);
    manager->resolveCueDuration(cue);
    QVERIFY(std::abs(cue->durationMs() - 1000) <= 1);
    // Resolving also sets the loop end to the new duration and saves both, so the cue is not dirty
    // afterwards.
    QCOMPARE(cue->loopEndMs(), cue->durationMs());
    QVERIFY(!cue->isDirty());
}

void CueRegistryTest::shutdownRunsWhenTheApplicationQuits()
{
    Cue* edited = manager->createCue(f.placeholder("unsaved.wav"));
    Cue* next = manager->createCue(f.placeholder("next.wav"));
    edited->setDuration(30000);
    next->setDuration(30000);
    const int id = edited->id();
    manager->setPlaylist({edited, next});
    manager->playPlaylist();
    edited->setVolumeA(33);
    QVERIFY(edited->isDirty());
    QSignalSpy started(manager.get(), &CueManager::currentCueChanged);

    // The quit is queued, so exec runs the event loop once and returns; the manager's shutdown is
    // expected to run as the application quits.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    // After the shutdown the cue is gone from the registry and playback has stopped, yet its
    // unsaved volume edit was written to the database.
    QVERIFY(!manager->getCue(id));
    QCOMPARE(f.transport->getState(), AudioEngine::Stopped);
    QVERIFY(!f.fake->playing);
    QCOMPARE(started.count(), 0);  // the stop started no other cue
    Cue stored;
    QVERIFY(stored.loadFromDatabase(id));
    QCOMPARE(stored.volumeA(), 33);
}

QTEST_GUILESS_MAIN(CueRegistryTest)
#include "CueRegistryTest.moc"
