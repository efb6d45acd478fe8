/*
 * Qt Test suite that checks how cues are written to and read back from the database behind the
 * DatabaseManager singleton. initTestCase opens one database file in a temporary directory, and
 * every test function shares it, so rows left by earlier tests stay and tests match their own cue
 * by id or compare counts relative to a starting value. Tests often change rows with raw SQL
 * through exec, then load through Cue::loadFromDatabase or DatabaseManager::loadAllCues and
 * compare the result. Failure tests install triggers that abort writes, and init drops those
 * triggers before each test so later tests get writable tables again.
 */
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "support/LogCapture.h"
#include "support/TestAudio.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

// Cues in and out of the database: rows, envelope points, waveforms, the
// single-column access and the safety of a save that fails half-way.
class CueStorageTest : public QObject {
    Q_OBJECT

private:
    // Holds the database file and the WAV files the tests generate; QTemporaryDir removes it with
    // the test object.
    QTemporaryDir m_dir;
    // Every test talks to this one shared instance, so data and open transactions carry over
    // between tests unless a test cleans up.
    DatabaseManager* db() { return DatabaseManager::instance(); }

    std::unique_ptr<Cue> storedCue(const QString& name = "cue");
    // A failed statement is recorded as a test failure with the SQL text as its message, but only
    // exec returns, so the calling test keeps running.
    void exec(const QString& sql)
    {
        QSqlQuery query = db()->execute(sql);
        QVERIFY2(!query.lastError().isValid(), qPrintable(sql));
    }
    // Returns the first column of the first result row as an int, or -1 when there is no row, as
    // happens when the query fails.
    int count(const QString& sql, const QVariantList& params = {})
    {
        QSqlQuery query = db()->execute(sql, params);
        return query.next() ? query.value(0).toInt() : -1;
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void everyFieldRoundTrips();
    void saveInsertsOnceThenUpdates();
    void loadClampsStoredValues_data();
    void loadClampsStoredValues();
    void loadValidatesAShortStoredRegion();
    void loadNamesTheCueAfterItsFile();
    void panFlagWithoutPointsDependsOnTheLoader();
    void loadThatCannotReadPointsFails_data();
    void loadThatCannotReadPointsFails();
    void singleColumnWhitelist_data();
    void singleColumnWhitelist();
    void failedEnvelopeSaveKeepsOldPoints();
    void failedPartOfASaveKeepsTheCueDirtyAndTheRowOld_data();
    void failedPartOfASaveKeepsTheCueDirtyAndTheRowOld();
    void saveJoinsTheCallersTransaction();
    void zeroDurationLoadsWithoutOpeningTheFile();
    void deleteRemovesEveryRowOfTheCue();
    void nestedLoadIsRefused();
    void loadFromAudioFileResetsTheCue();
};

std::unique_ptr<Cue> CueStorageTest::storedCue(const QString& name)
{
    // Id -1 marks an unsaved cue, so the save inserts a row. The 60000 ms duration is what the
    // loop-range and pan tests expect to see as the cue's full length.
    auto cue = std::make_unique<Cue>(-1, name, "/nowhere/" + name + ".wav");
    cue->setDuration(60000);
    cue->setColor("#4a5a6a");
    cue->saveToDatabase(false);
    return cue;
}

void CueStorageTest::initTestCase()
{
    // Runs once before all tests; the database lives in m_dir for the whole run.
    QVERIFY(db()->initialize(m_dir.filePath("cues.db")));
}

void CueStorageTest::init()
{
    // Runs before every test function and every data row. It is also called mid-test to lift a
    // refusing trigger.
    exec("DROP TRIGGER IF EXISTS refuse_point");
    exec("DROP TRIGGER IF EXISTS refuse_waveform");
    exec("DROP TRIGGER IF EXISTS refuse_update");
}

void CueStorageTest::everyFieldRoundTrips()
{
    // The name passed here is not what comes back: the reload below expects "Song One", the file's
    // base name without its extension.
    Cue cue(-1, "ignored", "/music/Song One.flac");
    cue.setAlias("入场");
    cue.setRemark("cue 12, after the vows");
    cue.setColor("#5a3a3a");
    cue.setDuration(95000);
    cue.setLufs(-14.5);
    cue.setBadFile(true);
    cue.setVolumeA(83);
    cue.setVolumeB(17);
    cue.setVolumeChoose(1);
    cue.setPreWait(2500);
    cue.setLoopCount(3);
    cue.setFadeEnabled(true);
    cue.setFadeDurations(1500, 4000);
    cue.setLoopRange(10000, 80000, true);
    cue.setVolumeEnvelope({0, 30000, 95000}, {1.0, 0.4, 0.8});
    cue.setEnvelopeEnabled(true);
    cue.setPanEnvelope({0, 95000}, {-0.5, 0.75});
    cue.setPanEnvelopeEnabled(true);
    QList<float> peaks;
    for (int i = 0; i < 2000; ++i)
        peaks << float(i) / 2000.0f;
    cue.setWaveform(peaks);
    QVERIFY(cue.saveToDatabase(false));
    // Set after the save, yet the first pass expects 4321 on reload, so the test expects this
    // setter to reach the stored row without another saveToDatabase.
    cue.setStartMarking(4321);

    // Pass 0 checks the inserted row and pass 1 checks an update of the same row, so both the
    // insert and the update paths are covered.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {  // an update of every field reads back the same way
            cue.setAlias("second");
            cue.setVolumeA(20);
            cue.setLoopRange(0, 90000, true);
            cue.setVolumeEnvelope({0, 95000}, {0.5, 0.5});
            QVERIFY(cue.saveToDatabase(false));
        }
        QList<Cue*> all;
        // loadAllCues allocates every cue. The loop takes ownership of the matching one and
        // deletes the rest, so none leak.
        QVERIFY(db()->loadAllCues(all));
        std::unique_ptr<Cue> loaded;
        for (Cue* c : all) {
            if (c->id() == cue.id())
                loaded.reset(c);
            else
                delete c;
        }
        QVERIFY(loaded);
        QCOMPARE(loaded->name(), QString("Song One"));
        QCOMPARE(loaded->alias(), cue.alias());
        QCOMPARE(loaded->filePath(), cue.filePath());
        QCOMPARE(loaded->remark(), cue.remark());
        QCOMPARE(loaded->color(), cue.color());
        QCOMPARE(loaded->durationMs(), cue.durationMs());
        QCOMPARE(loaded->lufs(), cue.lufs());
        QCOMPARE(loaded->isBadFile(), true);
        QCOMPARE(loaded->volumeA(), cue.volumeA());
        QCOMPARE(loaded->volumeB(), 17);
        QCOMPARE(loaded->volumeChoose(), 1);
        QCOMPARE(loaded->preWaitMs(), 2500);
        QCOMPARE(loaded->loopCount(), 3);
        QCOMPARE(loaded->fadeEnabled(), true);
        QCOMPARE(loaded->fadeInMs(), qint64(1500));
        QCOMPARE(loaded->fadeOutMs(), qint64(4000));
        QCOMPARE(loaded->loopStartMs(), cue.loopStartMs());
        QCOMPARE(loaded->loopEndMs(), cue.loopEndMs());
        QCOMPARE(loaded->startMarkingMs(), qint64(4321));
        QCOMPARE(loaded->envelopeEnabled(), true);
        QCOMPARE(loaded->envelopeTimes(), cue.envelopeTimes());
        QCOMPARE(loaded->envelopeGains(), cue.envelopeGains());
        QCOMPARE(loaded->panEnvelopeEnabled(), true);
        QCOMPARE(loaded->panEnvelopeTimes(), cue.panEnvelopeTimes());
        QCOMPARE(loaded->panEnvelopePositions(), cue.panEnvelopePositions());
        // Peaks are read when a cue is first shown, not with every cue.
        QVERIFY(loaded->waveform().isEmpty());
        QVERIFY(!loaded->isDirty());
        QVERIFY(!loaded->waveformDirty());
        QList<float> stored;
        int points = 0;
        // The peaks were i / 2000, so index 1000 holds 0.5. The comparison uses a tolerance
        // because the stored form need not give the exact float back.
        QVERIFY(db()->loadWaveformDataCompressed(cue.id(), stored, &points));
        QCOMPARE(stored.size(), 2000);
        QVERIFY(std::fabs(stored[1000] - 0.5f) < 1e-4f);

        Cue single;
        QVERIFY(single.loadFromDatabase(cue.id()));
        QCOMPARE(single.alias(), cue.alias());
        QCOMPARE(single.envelopeGains(), cue.envelopeGains());
        QVERIFY(single.waveform().isEmpty());  // one cue loads without its waveform
    }
    // Each decimal digit of the sum is one flag column, so the expected 1 means is_solo holds 1
    // while volume_envelope, end_marking and loop_enabled hold 0.
    QCOMPARE(count("SELECT is_solo + volume_envelope * 10 + end_marking * 100 + loop_enabled * 1000 FROM songs "
                   "WHERE id = ?", {cue.id()}),
             1);
}

void CueStorageTest::saveInsertsOnceThenUpdates()
{
    // The database is shared with other tests, so the row count is checked relative to this
    // starting value.
    const int before = count("SELECT COUNT(*) FROM songs");
    Cue cue(-1, "new", "/nowhere/new.wav");
    QVERIFY(cue.saveToDatabase(false));
    QVERIFY(cue.id() > 0);
    QVERIFY(!cue.isDirty());
    QVERIFY(cue.saveToDatabase(false));  // clean: nothing written
    cue.setRemark("changed");
    QVERIFY(cue.saveToDatabase(false));
    QVERIFY(cue.saveToDatabase(true));
    // Across five saves the count rises by only one, so only the first save inserts.
    QCOMPARE(count("SELECT COUNT(*) FROM songs"), before + 1);

    // A cue that never had a colour stores its empty colour again: no
    // warning. Clearing a stored colour is what overwrites it, and is told.
    LogCapture log;
    // From here on the captured log shows whether a save warned about an empty colour.
    cue.setRemark("again");
    QVERIFY(cue.saveToDatabase(false));
    QVERIFY(!log.contains("color is empty"));
    cue.setColor(QStringLiteral("#335577"));
    QVERIFY(cue.saveToDatabase(false));
    QVERIFY(!log.contains("color is empty"));
    cue.setColor(QString());
    QVERIFY(cue.saveToDatabase(false));
    QVERIFY(log.contains("color is empty but isDirty=true!"));
    QVERIFY(log.contains("This will overwrite the database with empty color!"));
}

void CueStorageTest::loadClampsStoredValues_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("loaded");
    // Each row writes an out-of-range raw value and expects the loaded value to be clamped. For
    // example, volume_a 150 becomes 100 and fade_in_duration 99999 becomes 20000, while
    // volume_choose 5 falls back to 0 rather than to a maximum.
    QTest::newRow("volume_choose 5") << "volume_choose" << 5 << 0;
    QTest::newRow("volume_a 150") << "volume_a" << 150 << 100;
    QTest::newRow("volume_b -4") << "volume_b" << -4 << 0;
    QTest::newRow("loop_count -3") << "loop_count" << -3 << 0;
    QTest::newRow("pre_wait -9") << "pre_wait" << -9 << 0;
    QTest::newRow("fade_in 99999") << "fade_in_duration" << 99999 << 20000;
}

void CueStorageTest::loadClampsStoredValues()
{
    QFETCH(QString, column);
    QFETCH(int, stored);
    QFETCH(int, loaded);
    auto cue = storedCue();
    // The column name comes from the data table, not from user input, so it is built straight into
    // the statement.
    exec(QStringLiteral("UPDATE songs SET %1 = %2 WHERE id = %3").arg(column).arg(stored).arg(cue->id()));
    Cue fresh;
    QVERIFY(fresh.loadFromDatabase(cue->id()));
    // Maps each column to the getter that reads it back. QMap::value returns 0 for a missing key,
    // so a new data row needs an entry here.
    const QMap<QString, int> values{
        {"volume_choose", fresh.volumeChoose()}, {"volume_a", fresh.volumeA()}, {"volume_b", fresh.volumeB()},
        {"loop_count", fresh.loopCount()}, {"pre_wait", fresh.preWaitMs()},
        {"fade_in_duration", int(fresh.fadeInMs())}};
    QCOMPARE(values.value(column), loaded);
}

void CueStorageTest::loadValidatesAShortStoredRegion()
{
    auto cue = storedCue();
    // A stored region of 1000 to 2500 ms is expected to be replaced on load by the full range, 0
    // to the stored duration of 60000.
    exec(QStringLiteral("UPDATE songs SET loop_start_ms = 1000, loop_end_ms = 2500 WHERE id = %1").arg(cue->id()));
    Cue fresh;
    QVERIFY(fresh.loadFromDatabase(cue->id()));
    QCOMPARE(fresh.loopStartMs(), qint64(0));
    QCOMPARE(fresh.loopEndMs(), qint64(60000));
}

void CueStorageTest::loadNamesTheCueAfterItsFile()
{
    auto cue = storedCue();
    // Both columns change, but the expected name "Finale" comes from file_path, so the stored name
    // column is not what the load uses.
    exec(QStringLiteral("UPDATE songs SET name = 'something else', file_path = '/x/Finale.mp3' WHERE id = %1")
             .arg(cue->id()));
    Cue fresh;
    QVERIFY(fresh.loadFromDatabase(cue->id()));
    QCOMPARE(fresh.name(), QString("Finale"));
}

void CueStorageTest::panFlagWithoutPointsDependsOnTheLoader()
{
    auto cue = storedCue("pan");
    // Only the flag is set and no pan points are stored, so the two loaders are compared on how
    // they fill the gap.
    exec(QStringLiteral("UPDATE songs SET pan_envelope_enabled = 1 WHERE id = %1").arg(cue->id()));
    QList<Cue*> all;
    QVERIFY(db()->loadAllCues(all));
    for (Cue* c : all) {
        if (c->id() == cue->id()) {
            // loadAllCues is expected to supply two centred points, at 0 and at the cue's 60000 ms
            // duration.
            QCOMPARE(c->panEnvelopeTimes(), (QList<qint64>{0, 60000}));
            QCOMPARE(c->panEnvelopePositions(), (QList<double>{0.0, 0.0}));
        }
    }
    qDeleteAll(all);
    Cue single;
    QVERIFY(single.loadFromDatabase(cue->id()));
    QVERIFY(single.panEnvelopeEnabled());
    // The single-cue load keeps the flag but leaves the point list empty.
    QVERIFY(single.panEnvelopeTimes().isEmpty());
}

void CueStorageTest::loadThatCannotReadPointsFails_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("singleLoadReadsIt");
    // Both rows expect the single-cue load to fail as well, since singleLoadReadsIt is true.
    QTest::newRow("volume points") << "envelope_points" << true;
    QTest::newRow("pan points") << "pan_envelope_points" << true;
}

void CueStorageTest::loadThatCannotReadPointsFails()
{
    QFETCH(QString, table);
    QFETCH(bool, singleLoadReadsIt);
    auto cue = storedCue("enveloped");
    cue->setVolumeEnvelope({0, 30000, 60000}, {1.0, 0.2, 1.0});
    cue->setPanEnvelope({0, 60000}, {-1.0, 1.0});
    cue->setWaveform(QList<float>(2000, 0.5f));
    QVERIFY(cue->saveToDatabase(false));

    // The table cannot be read: a cue loaded without its points would later
    // write default points over the stored ones.
    exec(QStringLiteral("ALTER TABLE %1 RENAME TO unreadable").arg(table));
    // A stale entry in the list the load fills: the load empties it (the
    // entry stays the test's own).
    Cue stale;
    // The stale entry is a stack object. removeAll drops it before qDeleteAll so it is never
    // deleted, and a loadedCount of 0 shows the load cleared the list, stale entry included.
    QList<Cue*> all{&stale};
    const bool loaded = db()->loadAllCues(all);
    const qsizetype loadedCount = all.size();
    all.removeAll(&stale);
    qDeleteAll(all);
    Cue single;
    const bool singleLoaded = single.loadFromDatabase(cue->id());
    exec(QStringLiteral("ALTER TABLE unreadable RENAME TO %1").arg(table));

    QVERIFY(!loaded);
    QCOMPARE(loadedCount, 0);
    // A single load that reads this table must fail too. When it fails, it must not have filled in
    // envelope points.
    QCOMPARE(singleLoaded, !singleLoadReadsIt);
    if (!singleLoaded)
        QVERIFY(single.envelopeTimes().isEmpty());

    // Readable again, everything comes back.
    QVERIFY(db()->loadAllCues(all));
    QVERIFY(!all.isEmpty());
    for (Cue* c : std::as_const(all)) {
        if (c->id() == cue->id()) {
            QCOMPARE(c->envelopeTimes(), (QList<qint64>{0, 30000, 60000}));
            QCOMPARE(c->panEnvelopePositions(), (QList<double>{-1.0, 1.0}));
        }
    }
    qDeleteAll(all);
}

void CueStorageTest::singleColumnWhitelist_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("accepted");
    // Each of these names is expected to be accepted for both writing and reading one column.
    for (const char* field : {"duration", "loop_start_ms", "loop_end_ms", "volume_a", "volume_b", "volume_choose",
                              "name", "alias", "file_path", "remark", "color", "lufs", "is_bad_file"})
        QTest::newRow(field) << QString(field) << true;
    // pre_wait is a real column that is still refused. "LUFS" shows that matching is
    // case-sensitive, and the injection row shows that a name is matched whole rather than split.
    QTest::newRow("pre_wait") << "pre_wait" << false;
    QTest::newRow("LUFS") << "LUFS" << false;
    QTest::newRow("injection") << "lufs = 0; DROP TABLE songs; --" << false;
    QTest::newRow("empty") << QString() << false;
}

void CueStorageTest::singleColumnWhitelist()
{
    QFETCH(QString, field);
    QFETCH(bool, accepted);
    auto cue = storedCue();
    LogCapture log;
    // The value 7 is written even to text columns, and toInt reads it back as 7, so one check
    // covers every accepted name.
    QCOMPARE(db()->updateCueField(cue->id(), field, 7), accepted);
    QCOMPARE(db()->getCueField(cue->id(), field).isValid(), accepted);
    if (accepted) {
        QCOMPARE(db()->getCueField(cue->id(), field).toInt(), 7);
    } else {
        QVERIFY(log.contains(field.isEmpty() ? "updateCueField - Empty field name"
                                             : "updateCueField - Field not in whitelist:"));
        QVERIFY(!log.contains("SQL"));  // the name never reached a statement
    }
    // An unknown id gives an invalid QVariant and a log line, and id 0 is refused for writing.
    QVERIFY(!db()->getCueField(999999, "lufs").isValid());
    QVERIFY(log.contains("getCueField - Cue not found: 999999"));
    QVERIFY(!db()->updateCueField(0, "lufs", 1));
}

void CueStorageTest::failedEnvelopeSaveKeepsOldPoints()
{
    auto cue = storedCue("points");
    QVERIFY(db()->saveEnvelopePoints(cue->id(), {0, 1000, 2000}, {0.1, 0.2, 0.3}));
    // The trigger aborts the insert of the third new point (point_index 2), so the save fails
    // part-way. Reading back the old three points shows that the replacement was all-or-nothing.
    exec("CREATE TRIGGER refuse_point BEFORE INSERT ON envelope_points WHEN NEW.point_index = 2 "
         "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    QVERIFY(!db()->saveEnvelopePoints(cue->id(), {0, 500, 900, 1200}, {0.9, 0.8, 0.7, 0.6}));
    QList<qint64> times;
    QList<double> gains;
    QVERIFY(db()->loadEnvelopePoints(cue->id(), times, gains));
    QCOMPARE(times, (QList<qint64>{0, 1000, 2000}));
    QCOMPARE(gains, (QList<double>{0.1, 0.2, 0.3}));

    // Mismatched lists are refused before anything is written.
    QVERIFY(!db()->savePanEnvelopePoints(cue->id(), {0, 1}, {0.0}));
    QCOMPARE(db()->lastErrorText(), QString("Times and positions size mismatch"));
    // Empty lists remove all points.
    exec("DROP TRIGGER refuse_point");
    QVERIFY(db()->saveEnvelopePoints(cue->id(), {}, {}));
    QCOMPARE(count("SELECT COUNT(*) FROM envelope_points WHERE song_id = ?", {cue->id()}), 0);
}

void CueStorageTest::failedPartOfASaveKeepsTheCueDirtyAndTheRowOld_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("warning");
    // Each row blocks a different part of one save: the envelope points, the waveform or the row
    // update. It also gives the warning that failure must log.
    QTest::newRow("envelope") << "CREATE TRIGGER refuse_point BEFORE INSERT ON envelope_points "
                                 "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"
                              << "Cue::saveToDatabase - Failed to save envelope points";
    QTest::newRow("waveform") << "CREATE TRIGGER refuse_waveform BEFORE INSERT ON waveform_data "
                                 "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"
                              << "Cue::saveToDatabase - Failed to save waveform data";
    QTest::newRow("row") << "CREATE TRIGGER refuse_update BEFORE UPDATE ON songs "
                            "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"
                         << "Cue::saveToDatabase - Failed to update cue:";
}

void CueStorageTest::failedPartOfASaveKeepsTheCueDirtyAndTheRowOld()
{
    QFETCH(QString, trigger);
    QFETCH(QString, warning);
    auto cue = storedCue("half");
    // This first successful save sets the old row value of 10, which must survive the failed save
    // below.
    cue->setVolumeA(10);
    QVERIFY(cue->saveToDatabase(false));

    exec(trigger);
    cue->setVolumeA(90);
    cue->setVolumeEnvelope({0, 1000}, {0.5, 0.5});
    cue->setWaveform({0.2f, 0.4f});
    LogCapture log;
    // The failed save must leave the cue dirty, with its waveform still pending, keep volume_a at
    // 10 and add no envelope points. It must also leave no transaction open.
    QVERIFY(!cue->saveToDatabase(false));
    QVERIFY2(log.contains(warning), qPrintable(log.lines().join('\n')));
    QVERIFY(cue->isDirty());
    QVERIFY(cue->waveformDirty());
    QCOMPARE(db()->getCueField(cue->id(), "volume_a").toInt(), 10);  // nothing of it landed
    QCOMPARE(count("SELECT COUNT(*) FROM envelope_points WHERE song_id = ?", {cue->id()}), 0);
    QVERIFY(!db()->isTransactionOpen());

    init();  // the trouble is gone: the next save writes everything
    QVERIFY(cue->saveToDatabase(false));
    QVERIFY(!cue->isDirty());
    QCOMPARE(db()->getCueField(cue->id(), "volume_a").toInt(), 90);
    QCOMPARE(count("SELECT COUNT(*) FROM envelope_points WHERE song_id = ?", {cue->id()}), 2);
    QVERIFY(db()->hasWaveformData(cue->id()));
}

void CueStorageTest::saveJoinsTheCallersTransaction()
{
    // The caller opens the transaction. The save writes inside it and leaves it open, and the cue
    // is readable only after the caller commits.
    QVERIFY(db()->beginTransaction());
    Cue cue(-1, "pasted", "/nowhere/pasted.wav");
    cue.setVolumeEnvelope({0, 500, 1000}, {1.0, 0.5, 1.0});
    QVERIFY(cue.saveToDatabase(false));
    QVERIFY(db()->isTransactionOpen());
    QVERIFY(db()->commitTransaction());
    Cue loaded;
    QVERIFY(loaded.loadFromDatabase(cue.id()));
    QCOMPARE(loaded.envelopeTimes(), (QList<qint64>{0, 500, 1000}));
    // MAX(point_index) of 2 shows that the three points were stored with indices 0 to 2.
    QCOMPARE(count("SELECT MAX(point_index) FROM envelope_points WHERE song_id = ?", {cue.id()}), 2);
}

void CueStorageTest::zeroDurationLoadsWithoutOpeningTheFile()
{
    // A load does not decode: a large import's cues without lengths held a
    // start for minutes. Their lengths are read in the background (the
    // start-without-lengths test of the window).
    TestAudio::WavSpec spec;
    // The file is a real 3-second WAV, but the cue is saved without a duration. Both loaders must
    // leave the duration at 0, keep the cue clean, leave the row unchanged and log no "[DB FIX]"
    // line.
    spec.seconds = 3.0;
    const QString file = m_dir.filePath("unmeasured.wav");
    QVERIFY(TestAudio::writeWav(file, spec));
    Cue cue(-1, "unmeasured", file);
    QVERIFY(cue.saveToDatabase(false));

    LogCapture log;
    Cue loaded;
    QVERIFY(loaded.loadFromDatabase(cue.id()));
    QList<Cue*> all;
    QVERIFY(db()->loadAllCues(all));
    // Frees the loaded cues even when a later QCOMPARE returns from the test early.
    const auto freeAll = qScopeGuard([&all] { qDeleteAll(all); });
    QCOMPARE(loaded.durationMs(), qint64(0));
    QVERIFY(!loaded.isDirty());
    const auto same = std::find_if(all.cbegin(), all.cend(), [&cue](const Cue* c) { return c->id() == cue.id(); });
    QVERIFY(same != all.cend());
    QCOMPARE((*same)->durationMs(), qint64(0));
    QCOMPARE(db()->getCueField(cue.id(), "duration").toLongLong(), qint64(0));
    QVERIFY2(!log.contains("[DB FIX]"), qPrintable(log.lines().join('\n')));
}

void CueStorageTest::deleteRemovesEveryRowOfTheCue()
{
    auto cue = storedCue("doomed");
    QVERIFY(db()->saveEnvelopePoints(cue->id(), {0, 1}, {1.0, 1.0}));
    QVERIFY(db()->savePanEnvelopePoints(cue->id(), {0, 1}, {0.0, 0.0}));
    QVERIFY(db()->saveWaveformDataCompressed(cue->id(), 2000, {0.5f}));
    // The cue is also added to a playlist, so the deletion must clear its playlist_songs row too.
    PlaylistGroup playlist;
    playlist.name = "list";
    QVERIFY(db()->insertPlaylistGroup(playlist, 0));
    QVERIFY(cue->addToPlaylist(playlist.id, 0));

    QVERIFY(cue->deleteFromDatabase());
    // Each string completes the query. For example, "songs WHERE id" gives "SELECT COUNT(*) FROM
    // songs WHERE id = ?".
    for (const char* table : {"songs WHERE id", "envelope_points WHERE song_id", "pan_envelope_points WHERE song_id",
                              "waveform_data WHERE song_id", "playlist_songs WHERE song_id"})
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM %1 = ?").arg(table), {cue->id()}), 0);
    QCOMPARE(count("PRAGMA freelist_count"), 0);  // its pages went back to the file system
    QVERIFY(db()->deleteCue(999999));  // nothing to delete is no failure
    // Id 0 is refused, unlike an id that simply has no row.
    QVERIFY(!db()->deleteCue(0));
}

void CueStorageTest::nestedLoadIsRefused()
{
    auto cue = storedCue();
    Cue loading;
    // Marks the cue as mid-load, so the guard in loadFromDatabase must refuse the call and log it.
    loading.setLoading(true);
    LogCapture log;
    QVERIFY(!loading.loadFromDatabase(cue->id()));
    QVERIFY(log.contains("Cue::loadFromDatabase - Already loading, skip recursive call"));
    loading.setLoading(false);
    // Ids 0 and 999999 both have no row, so both loads must fail.
    QVERIFY(!loading.loadFromDatabase(0));
    QVERIFY(!loading.loadFromDatabase(999999));
}

void CueStorageTest::loadFromAudioFileResetsTheCue()
{
    TestAudio::WavSpec spec;
    spec.seconds = 2.5;
    const QString file = m_dir.filePath("Fresh Start.wav");
    QVERIFY(TestAudio::writeWav(file, spec));
    // The cue starts with non-default settings to show which ones loading a file resets. Volume A
    // returns to 100, the loop count to 1 and the colour to empty, while the fades are kept. The
    // name comes from the file's base name, and the 2.5-second length gives 2500 ms for both the
    // duration and the loop end.
    Cue cue;
    cue.setVolumeA(20);
    cue.setLoopCount(5);
    cue.setColor("#4a5a6a");
    cue.setFadeDurations(3000, 3000);
    QVERIFY(cue.loadFromAudioFile(file));
    QCOMPARE(cue.name(), QString("Fresh Start"));
    QCOMPARE(cue.durationMs(), qint64(2500));
    QCOMPARE(cue.loopEndMs(), qint64(2500));
    QCOMPARE(cue.volumeA(), 100);
    QCOMPARE(cue.loopCount(), 1);
    QVERIFY(cue.color().isEmpty());
    QCOMPARE(cue.fadeInMs(), qint64(3000));  // fades are kept
    // A file that does not exist makes the load fail.
    QVERIFY(!cue.loadFromAudioFile(m_dir.filePath("nope.wav")));
}

// Builds main with a QCoreApplication, so the suite runs without a GUI. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(CueStorageTest)
#include "CueStorageTest.moc"
