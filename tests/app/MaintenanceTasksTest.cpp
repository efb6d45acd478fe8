/*
 * Tests the upkeep tasks against a registry built from a temporary database, without the main
 * window. Each test first calls freshRegistry, which builds a fresh database and a registry from
 * it, as set out at that function. Each test then acts on the loaded cues through
 * MaintenanceTasks. It checks both the cues in memory and the rows read back from the database.
 * The duration repair test swaps the length probe through DurationRepair::setProbeFunction and
 * clears it once the repair has finished.
 */
#include "app/DurationRepair.h"
#include "app/MaintenanceTasks.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "support/TestAudio.h"

#include "ModalBoxAnswerer.h"

#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>

// The upkeep tasks on a registry of their own, without the main window.
class MaintenanceTasksTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Numbers each database file, as upkeep1.db, upkeep2.db and so on, so cues stored by one test
    // never show up in the next.
    int m_dbCount = 0;

    // A fresh database with one stored cue per entry (length, loop start,
    // loop end), and a registry that loaded them.
    struct Registry {
        std::unique_ptr<AudioEngine> engine;
        // Declared after the engine, so the cue manager is destroyed first, while the engine it
        // was given still exists.
        std::unique_ptr<CueManager> cues;
    };
    Registry freshRegistry(const QList<std::array<qint64, 3>>& stored);

private Q_SLOTS:
    void aFoundLengthMovesOnlyALoopEndAtTheFileEnd_data();
    void aFoundLengthMovesOnlyALoopEndAtTheFileEnd();
    void waveformsAreClearedOnlyWhenEveryOneStartsSilent_data();
    void waveformsAreClearedOnlyWhenEveryOneStartsSilent();
    void aRepairLocksTheButtonsAndReportsBeforeItsLastBox();
};

// On any failure this returns a registry with null pointers, which is why every caller checks
// registry.cues with QVERIFY before using it.
MaintenanceTasksTest::Registry MaintenanceTasksTest::freshRegistry(const QList<std::array<qint64, 3>>& stored)
{
    Registry registry;
    const QString path = m_dir.filePath(QStringLiteral("upkeep.wav"));
    TestAudio::WavSpec spec;
    spec.seconds = 0.1;  // the repair measures through its probe
    // The WAV file is written only on the first call, and later registries reuse it.
    if (!QFileInfo::exists(path) && !TestAudio::writeWav(path, spec))
        return registry;
    if (!DatabaseManager::instance()->initialize(m_dir.filePath(QStringLiteral("upkeep%1.db").arg(++m_dbCount))))
        return registry;
    for (const auto& [length, loopStart, loopEnd] : stored) {
        Cue cue(-1, QStringLiteral("upkeep"), path);
        cue.setLoading(true);
        cue.setDuration(length);
        cue.setLoopRange(loopStart, loopEnd, true);
        cue.setLoading(false);
        cue.saveToDatabase(false);
    }
    registry.engine = std::make_unique<AudioEngine>();
    registry.cues = std::make_unique<CueManager>(registry.engine.get());
    return registry;
}

void MaintenanceTasksTest::aFoundLengthMovesOnlyALoopEndAtTheFileEnd_data()
{
    QTest::addColumn<qint64>("storedLength");
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("loopEnd");
    QTest::addColumn<qint64>("foundLength");
    QTest::addColumn<qint64>("expectedLoopEnd");
    // In the first row the loop end of 2500 equals the stored length of 2500, so a found length of
    // 4000 moves it to 4000. In the last row the loop end of 2800 differs from the length of 3000,
    // so it stays at 2800, and the loop start is kept in every row.
    QTest::newRow("whole file, longer") << qint64(2500) << qint64(0) << qint64(2500) << qint64(4000) << qint64(4000);
    QTest::newRow("whole file, shorter") << qint64(5000) << qint64(300) << qint64(5000) << qint64(4000)
                                         << qint64(4000);
    QTest::newRow("own loop inside") << qint64(3000) << qint64(500) << qint64(2800) << qint64(4000) << qint64(2800);
}

void MaintenanceTasksTest::aFoundLengthMovesOnlyALoopEndAtTheFileEnd()
{
    QFETCH(qint64, storedLength);
    QFETCH(qint64, loopStart);
    QFETCH(qint64, loopEnd);
    QFETCH(qint64, foundLength);
    QFETCH(qint64, expectedLoopEnd);
    Registry registry = freshRegistry({{storedLength, loopStart, loopEnd}});
    QVERIFY(registry.cues);
    Cue* cue = registry.cues->allCues().value(0);
    QVERIFY(cue);
    QCOMPARE(cue->loopEndMs(), loopEnd);

    MaintenanceTasks::applyRepairedDuration(cue, foundLength);
    QVERIFY(!cue->isDirty());
    // Reloads the cue by id into a separate Cue, so the checks see what reached the database and
    // not just the object in memory.
    Cue stored;
    QVERIFY(stored.loadFromDatabase(cue->id()));
    QCOMPARE(stored.durationMs(), foundLength);
    QCOMPARE(stored.loopStartMs(), loopStart);
    QCOMPARE(stored.loopEndMs(), expectedLoopEnd);
}

void MaintenanceTasksTest::waveformsAreClearedOnlyWhenEveryOneStartsSilent_data()
{
    // One entry per cue: -1 stores no waveform, 0 one that starts with
    // sound, 1 one that starts with silence.
    QTest::addColumn<QList<int>>("waveforms");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("none stored") << QList<int>{-1, -1} << false;
    QTest::newRow("one of three silent") << QList<int>{1, 0, 0} << false;
    QTest::newRow("the last one sounds") << QList<int>{1, 1, 0} << false;
    // The -1 entry counts neither way, so two silent stored waveforms plus one cue with no
    // waveform still get cleared.
    QTest::newRow("every stored one silent") << QList<int>{1, -1, 1} << true;
}

void MaintenanceTasksTest::waveformsAreClearedOnlyWhenEveryOneStartsSilent()
{
    QFETCH(QList<int>, waveforms);
    QFETCH(bool, cleared);
    // Every cue is stored with a length of 4000 ms and a loop from 0 to 4000.
    Registry registry = freshRegistry(QList<std::array<qint64, 3>>(waveforms.size(), {4000, 0, 4000}));
    QVERIFY(registry.cues);
    const QList<Cue*> all = registry.cues->allCues();
    QCOMPARE(all.size(), waveforms.size());
    int stored = 0;
    for (int i = 0; i < all.size(); ++i) {
        if (waveforms[i] < 0)
            continue;
        QList<float> peaks(Cue::kWaveformTargetPoints, 0.5f);
        if (waveforms[i] == 1)
            peaks[0] = peaks[1] = peaks[2] = 0.0f;
        all[i]->setWaveform(peaks);
        QVERIFY(all[i]->saveToDatabase(true));
        ++stored;
    }

    MaintenanceTasks tasks(nullptr, registry.cues.get(), DatabaseManager::instance());
    QCOMPARE(tasks.clearShiftedWaveforms(), cleared);
    int left = 0;
    for (int i = 0; i < all.size(); ++i) {
        QList<float> peaks;
        // Counts the waveforms still stored, which must be none after a clear, or all that were
        // stored otherwise.
        if (DatabaseManager::instance()->loadWaveformDataCompressed(all[i]->id(), peaks, nullptr))
            ++left;
        QCOMPARE(all[i]->waveform().isEmpty(), cleared || waveforms[i] < 0);
    }
    QCOMPARE(left, cleared ? 0 : stored);
}

void MaintenanceTasksTest::aRepairLocksTheButtonsAndReportsBeforeItsLastBox()
{
    Registry registry = freshRegistry({{2500, 0, 2500}, {3000, 500, 2800}});
    QVERIFY(registry.cues);
    // Every path now reports 4000 ms, so both cues, stored at 2500 and 3000, must end at 4000.
    DurationRepair::setProbeFunction([](const QString&) { return qint64(4000); });
    QWidget window;
    auto* play = new QPushButton(&window);
    auto* stop = new QPushButton(&window);
    MaintenanceTasks tasks(&window, registry.cues.get(), DatabaseManager::instance());

    ModalBoxAnswerer boxes;
    bool lockedWhileRunning = false;
    QStringList boxesBeforeReport;
    // Captures the box texts at the moment durationsRepaired fires, so the test can show the
    // completion box came only afterwards.
    connect(&tasks, &MaintenanceTasks::durationsRepaired, this, [&] { boxesBeforeReport = boxes.texts(); });
    QTimer probe;
    probe.setInterval(1);
    // Polls every millisecond during the repair and records whether both buttons were disabled at
    // the same moment.
    connect(&probe, &QTimer::timeout, this, [&] {
        if (!play->isEnabled() && !stop->isEnabled())
            lockedWhileRunning = true;
    });
    probe.start();
    QSignalSpy reported(&tasks, &MaintenanceTasks::durationsRepaired);
    tasks.repairDurations({play, stop});
    // Waits until the completion box has been answered, and only then clears the probe so no later
    // code sees the fixed length.
    QTRY_VERIFY(boxes.seen(QStringLiteral("歌曲时长修复完成！")));
    DurationRepair::setProbeFunction({});

    QCOMPARE(reported.count(), 1);
    QVERIFY(!boxesBeforeReport.contains(QStringLiteral("歌曲时长修复完成！")));
    QVERIFY(lockedWhileRunning);
    // Once the repair is over, both buttons must be enabled again.
    QVERIFY(play->isEnabled() && stop->isEnabled());
    for (Cue* cue : registry.cues->allCues())
        QCOMPARE(cue->durationMs(), qint64(4000));
}

QTEST_MAIN(MaintenanceTasksTest)
#include "MaintenanceTasksTest.moc"
