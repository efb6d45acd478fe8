/*
 * Drives the cue-editing sync that MainWindowForm::bindCueEditing builds, on a shown form with a
 * real database in a temporary directory and no main window. initTestCase stores two ten-second
 * cues once, and init resets both to the full 0–10000 ms loop range before every test. Each test
 * builds its own Rig, selects cues or enters batch mode through the sync, then checks the spin
 * boxes, the settings bar, the waveform strip and what the database holds. Rig's destructor ends
 * any batch session before the form and list it works on are destroyed.
 */
#include "MainWindowForm.h"

#include "app/BatchEditSession.h"
#include "model/BatchCue.h"
#include "app/CueEditSaver.h"
#include "app/CueEditSync.h"
#include "app/CueVolumeControls.h"
#include "app/LoopRangeBoxes.h"
#include "app/Startup.h"
#include "app/StatusMessages.h"
#include "lists/TrackListManager.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "playback/CueManager.h"
#include "support/TestAudio.h"
#include "waveform/WaveformWidget.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

// Lets QTest data columns and QFETCH carry LoopBoxRules::Box values, which the loop-box test needs
// for its box column.
Q_DECLARE_METATYPE(LoopBoxRules::Box)

// The cue editing sync on the window's form without the window: the
// selection moving between cues, typed and wheeled loop values, batch mode
// and the save of every edited cue.
class CueEditSyncTest : public QObject {
    Q_OBJECT

private:
    // Holds both the database and the WAV files for the whole run, so the stored cues' paths stay
    // valid across tests.
    QTemporaryDir m_dir;
    // QPointer reads as null if the cue object is destroyed, which is what initTestCase's QVERIFY
    // on both pointers relies on.
    QPointer<Cue> m_first;
    QPointer<Cue> m_second;

    // Member order matters: statusBar is built before status, which takes its address, and saver
    // exists before bindCueEditing receives it; list is made in the constructor body because it
    // needs the form's track list.
    struct Rig {
        MainWindowForm form;
        QStatusBar statusBar;
        StatusMessages status{&statusBar};
        CueEditSaver saver{DatabaseManager::instance()};
        // Read through the lambda given to bindCueEditing on each query, so a test can change it
        // after the Rig is built.
        bool showMode = false;
        std::unique_ptr<TrackListManager> list;
        CueEditSync* sync = nullptr;

        Rig()
        {
            list = std::make_unique<TrackListManager>(form.ui.trackList);
            // The lambda captures this, so it reports the current showMode rather than the value
            // at binding time.
            sync = form.bindCueEditing(&saver, &status, list.get(), [this] { return showMode; });
            form.window.show();
        }
        // Runs before any member is destroyed, so a batch a test left open is ended while the form
        // and list still exist.
        ~Rig() { sync->discardBatch(); }

        // Returns the spin box's value in seconds; -1 is reached only for a value outside the
        // three enumerators.
        double box(LoopBoxRules::Box which) const
        {
            switch (which) {
            case LoopBoxRules::Box::Start:
                return form.ui.loopStartSpinBox->value();
            case LoopBoxRules::Box::Length:
                return form.ui.loopDurationSpinBox->value();
            case LoopBoxRules::Box::End:
                return form.ui.loopEndSpinBox->value();
            }
            return -1;
        }
        // Same mapping as box, but hands back the widget so a test can type into it or send it a
        // wheel event.
        QDoubleSpinBox* spin(LoopBoxRules::Box which) const
        {
            switch (which) {
            case LoopBoxRules::Box::Start:
                return form.ui.loopStartSpinBox;
            case LoopBoxRules::Box::Length:
                return form.ui.loopDurationSpinBox;
            case LoopBoxRules::Box::End:
                return form.ui.loopEndSpinBox;
            }
            return nullptr;
        }
    };

    // Writes a 10 s WAV into m_dir, makes a cue for it through CueManager and stores it; returns
    // null if either the file or the cue cannot be made, which initTestCase then fails on.
    Cue* storedCue(const QString& name)
    {
        const QString path = m_dir.filePath(name + QStringLiteral(".wav"));
        TestAudio::WavSpec spec;
        spec.seconds = 10.0;
        if (!TestAudio::writeWav(path, spec))
            return nullptr;
        Cue* cue = CueManager::instance()->createCue(path);
        if (!cue)
            return nullptr;
        // Matches the 10 s written, so the full range 0–10000 ms that init sets fits the cue.
        cue->setDuration(10000);
        cue->saveToDatabase(false);
        return cue;
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void theSelectionMovesTheControlsAndStoresTheCueLeft_data();
    void theSelectionMovesTheControlsAndStoresTheCueLeft();
    void loopBoxesTakeTypedAndWheeledValuesOutsideShowAndBatch_data();
    void loopBoxesTakeTypedAndWheeledValuesOutsideShowAndBatch();
    void theBarsAndTheStripsSignalsReachTheSelectedCue_data();
    void theBarsAndTheStripsSignalsReachTheSelectedCue();
    void batchModeEditsEveryCueAndReportsTheCount_data();
    void batchModeEditsEveryCueAndReportsTheCount();
    void everyEditedCueIsStoredOnceNoBatchOperationRuns();
};

void CueEditSyncTest::initTestCase()
{
    Startup::setApplicationNames();
    // The database must be open before storedCue, which saves each cue into it.
    QVERIFY(DatabaseManager::instance()->initialize(m_dir.filePath(QStringLiteral("edit.db"))));
    m_first = storedCue(QStringLiteral("first"));
    m_second = storedCue(QStringLiteral("second"));
    QVERIFY(m_first && m_second);
}

void CueEditSyncTest::init()
{
    // Resets and stores both cues so every test starts with clean cues and an End box of 10.0 once
    // a cue is selected.
    for (Cue* cue : {m_first.data(), m_second.data()}) {
        cue->setLoopRange(0, 10000, false);
        cue->saveToDatabase(false);
    }
}

void CueEditSyncTest::theSelectionMovesTheControlsAndStoresTheCueLeft_data()
{
    QTest::addColumn<bool>("showMode");
    QTest::newRow("editing") << false;
    QTest::newRow("show mode") << true;
}

void CueEditSyncTest::theSelectionMovesTheControlsAndStoresTheCueLeft()
{
    QFETCH(bool, showMode);
    Rig rig;
    rig.showMode = showMode;
    // Before any selection the settings bar is disabled.
    QVERIFY(!rig.form.ui.setWidget->isEnabled());

    rig.sync->onCueSelected(m_first);
    QCOMPARE(rig.sync->selectedCue(), m_first.data());
    // Show mode keeps the bar read-only whatever is selected.
    QCOMPARE(rig.form.ui.setWidget->isEnabled(), !showMode);
    QCOMPARE(rig.form.ui.loopStartSpinBox->isEnabled(), !showMode);
    QCOMPARE(rig.form.ui.waveformWidget->cue(), m_first.data());
    // The 10000 ms loop end shows as 10.0 seconds.
    QCOMPARE(rig.box(LoopBoxRules::Box::End), 10.0);

    // A change of the selected cue shows in the boxes; it is not stored yet.
    m_first->setLoopRange(2000, 7000, true);
    QVERIFY(m_first->isDirty());
    QCOMPARE(rig.box(LoopBoxRules::Box::Start), 2.0);
    QCOMPARE(rig.box(LoopBoxRules::Box::Length), 5.0);

    // Moving on stores the cue left and follows only the new one.
    rig.sync->onCueSelected(m_second);
    QVERIFY(!m_first->isDirty());
    QCOMPARE(rig.box(LoopBoxRules::Box::Start), 0.0);
    m_first->setLoopRange(3000, 8000, true);
    QCOMPARE(rig.box(LoopBoxRules::Box::Start), 0.0);
    m_second->setLoopRange(1000, 9000, true);
    QCOMPARE(rig.box(LoopBoxRules::Box::End), 9.0);

    // Nothing selected: the bar lets go, the boxes and the strip are empty,
    // the cue left waits for its own save.
    rig.sync->onCueSelected(nullptr);
    QCOMPARE(rig.sync->selectedCue(), nullptr);
    QVERIFY(!rig.form.ui.setWidget->isEnabled());
    QVERIFY(!rig.form.ui.loopEndSpinBox->isEnabled());
    QCOMPARE(rig.box(LoopBoxRules::Box::End), 0.0);
    QCOMPARE(rig.form.ui.waveformWidget->cue(), nullptr);
    QVERIFY(m_second->isDirty());
    // Stores the pending change directly, since clearing the selection left it unsaved.
    m_second->saveToDatabase(false);
}

// Every row starts from a loop of 1000–8000 ms. Typing End 6.0 keeps the start: 1000–6000; typing
// Length 4.0 moves the end to start plus length: 1000 + 4000 = 5000; typing Start 2.5 keeps the
// end: 2500–8000. A length of 0 is refused and leaves 1000–8000. One wheel step up moves Start
// 1000→1200 or End 8000→8200, a 0.2 s step; in show or batch mode it changes nothing.
void CueEditSyncTest::loopBoxesTakeTypedAndWheeledValuesOutsideShowAndBatch_data()
{
    using Box = LoopBoxRules::Box;
    QTest::addColumn<Box>("box");
    // A typed value in seconds, or a negative one for one wheel step up.
    QTest::addColumn<double>("typed");
    QTest::addColumn<bool>("showMode");
    QTest::addColumn<bool>("batch");
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("loopEnd");
    QTest::newRow("end typed") << Box::End << 6.0 << false << false << qint64(1000) << qint64(6000);
    QTest::newRow("length typed") << Box::Length << 4.0 << false << false << qint64(1000) << qint64(5000);
    QTest::newRow("start typed") << Box::Start << 2.5 << false << false << qint64(2500) << qint64(8000);
    QTest::newRow("length of 0 refused") << Box::Length << 0.0 << false << false << qint64(1000) << qint64(8000);
    QTest::newRow("start wheeled") << Box::Start << -1.0 << false << false << qint64(1200) << qint64(8000);
    QTest::newRow("end wheeled") << Box::End << -1.0 << false << false << qint64(1000) << qint64(8200);
    QTest::newRow("wheel in show mode") << Box::End << -1.0 << true << false << qint64(1000) << qint64(8000);
    QTest::newRow("wheel in batch mode") << Box::End << -1.0 << false << true << qint64(1000) << qint64(8000);
}

void CueEditSyncTest::loopBoxesTakeTypedAndWheeledValuesOutsideShowAndBatch()
{
    using Box = LoopBoxRules::Box;
    QFETCH(Box, box);
    QFETCH(double, typed);
    QFETCH(bool, showMode);
    QFETCH(bool, batch);
    QFETCH(qint64, loopStart);
    QFETCH(qint64, loopEnd);
    Rig rig;
    // Set before selecting, so selecting loads 1.0, 7.0 and 8.0 into the boxes.
    m_first->setLoopRange(1000, 8000, false);
    rig.sync->onCueSelected(m_first);
    // Show mode is switched on only after the selection enabled the boxes, so the show-mode row
    // checks the refusal at the moment of input.
    rig.showMode = showMode;
    if (batch) {
        // The list gets its batch cues before batch mode is switched on.
        rig.list->setBatchCues({m_first, m_second});
        rig.sync->onBatchModeChanged(true);
    }
    // As the boxes report them: a typed value when the edit ends, the wheel
    // before the box would step itself.
    QDoubleSpinBox* spin = rig.spin(box);
    if (typed >= 0.0) {
        spin->setValue(typed);
        Q_EMIT spin->editingFinished();
    } else {
        // An angle delta of 120 is one wheel notch upward; the pixel delta is left empty.
        QWheelEvent wheel(QPointF(5, 5), spin->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(spin, &wheel);
    }
    QCOMPARE(m_first->loopStartMs(), loopStart);
    QCOMPARE(m_first->loopEndMs(), loopEnd);
    // Batch rows check only the cue; the boxes are not compared there.
    if (batch)
        return;
    // The boxes show what the cue holds, a refused value too.
    QCOMPARE(rig.box(Box::Start), double(loopStart) / 1000.0);
    QCOMPARE(rig.box(Box::End), double(loopEnd) / 1000.0);
}

// The cue starts at loop count 1 with range 1000–8000. "loops 3" sends (false, 3) and gives count
// 3; "endless" sends (true, 3) and gives 0; with nothing selected the count stays 1 and the boxes
// read 0.0. A drag to 2000–6000 leaves the count at 1 and puts 2.0 and 6.0 in the boxes.
void CueEditSyncTest::theBarsAndTheStripsSignalsReachTheSelectedCue_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("loopCount");
    QTest::addColumn<double>("startBox");
    QTest::addColumn<double>("endBox");
    QTest::newRow("loop count") << "loops 3" << true << 3 << 1.0 << 8.0;
    QTest::newRow("endless") << "endless" << true << 0 << 1.0 << 8.0;
    QTest::newRow("loop count, nothing selected") << "loops 3" << false << 1 << 0.0 << 0.0;
    QTest::newRow("loop handles dragged") << "drag" << true << 1 << 2.0 << 6.0;
}

void CueEditSyncTest::theBarsAndTheStripsSignalsReachTheSelectedCue()
{
    QFETCH(QString, signal);
    QFETCH(bool, selected);
    QFETCH(int, loopCount);
    QFETCH(double, startBox);
    QFETCH(double, endBox);
    // Stored before the Rig exists, so the database row starts at loop count 1 too.
    m_first->setLoopRange(1000, 8000, false);
    m_first->setLoopCount(1);
    m_first->saveToDatabase(false);
    Rig rig;
    if (selected)
        rig.sync->onCueSelected(m_first);

    // The signal column picks the emitter: the waveform strip for a drag, otherwise the settings
    // bar.
    if (signal == "drag")
        Q_EMIT rig.form.ui.waveformWidget->loopRangeDragging(2000, 6000);
    else
        Q_EMIT rig.form.bar->loopSettingsChanged(signal == "endless", 3);
    QCOMPARE(m_first->loopCount(), loopCount);
    // Rereading from the database shows that the loop count was stored as soon as the bar changed
    // it, not only set on the cue.
    Cue stored;
    QVERIFY(stored.loadFromDatabase(m_first->id()));
    QCOMPARE(stored.loopCount(), loopCount);
    QCOMPARE(rig.box(LoopBoxRules::Box::Start), startBox);
    QCOMPARE(rig.box(LoopBoxRules::Box::End), endBox);
    // A dragged handle shows in the boxes only; the cue takes the range when
    // the drag ends.
    QCOMPARE(m_first->loopStartMs(), qint64(1000));
}

void CueEditSyncTest::batchModeEditsEveryCueAndReportsTheCount_data()
{
    QTest::addColumn<bool>("showMode");
    QTest::newRow("editing") << false;
    QTest::newRow("show mode") << true;
}

void CueEditSyncTest::batchModeEditsEveryCueAndReportsTheCount()
{
    QFETCH(bool, showMode);
    Rig rig;
    rig.showMode = showMode;
    rig.sync->onCueSelected(m_first);
    // The list's batch cues are set first so the session can hold both, as the size check of 2
    // then confirms.
    rig.list->setBatchCues({m_first, m_second});
    rig.sync->onBatchModeChanged(true);
    QVERIFY(rig.sync->batchMode());
    QVERIFY(rig.sync->batchSession());
    QCOMPARE(rig.sync->batchSession()->cues().size(), 2);
    // Batch mode hides the waveform strip and disables the loop boxes, whatever the show mode.
    QVERIFY(rig.form.ui.waveformWidget->isHidden());
    QVERIFY(!rig.form.ui.loopStartSpinBox->isEnabled());
    // Show mode keeps the bar read-only for a multi-selection too.
    QCOMPARE(rig.form.ui.setWidget->isEnabled(), !showMode);
    QCOMPARE(rig.statusBar.currentMessage(), QStringLiteral("批量模式：修改实时应用到所有选中的 Cue"));

    // An empty selection while the bar edits the batch leaves the bar alone.
    rig.sync->releaseSelectedCue();
    QCOMPARE(rig.form.ui.setWidget->isEnabled(), !showMode);

    // Leaving batch mode drops the session and shows the strip again.
    rig.sync->onBatchModeChanged(false);
    QVERIFY(!rig.sync->batchMode());
    QCOMPARE(rig.sync->batchSession(), nullptr);
    QVERIFY(!rig.form.ui.waveformWidget->isHidden());
    // Rows selected and left without a change: nothing is reported applied.
    QVERIFY2(!rig.statusBar.currentMessage().startsWith(QStringLiteral("批量设置已应用")),
             qPrintable(rig.statusBar.currentMessage()));

    // A setting changed for the batch: its count is reported.
    rig.sync->onBatchModeChanged(true);
    QVERIFY(rig.sync->batchSession());
    // Changes a value on the batch and flags it as modified; on leaving batch mode the status bar
    // then reports it applied to both cues.
    rig.sync->batchSession()->batch()->preWaitMs = 500;
    rig.sync->batchSession()->batch()->preWaitModified = true;
    rig.sync->onBatchModeChanged(false);
    QCOMPARE(rig.statusBar.currentMessage(), QStringLiteral("批量设置已应用到 2 条 Cue"));
}

void CueEditSyncTest::everyEditedCueIsStoredOnceNoBatchOperationRuns()
{
    Rig rig;
    // Adds 500 ms to whatever is stored, so the fade-in is sure to change and the cue becomes
    // dirty.
    const qint64 fadeIn = m_first->fadeInMs() + 500;
    m_first->setFadeDurations(fadeIn, m_first->fadeOutMs());
    m_second->setLoopRange(1000, 9000, true);
    QVERIFY(m_first->isDirty() && m_second->isDirty());
    // A batch operation of the lists stores when it ends.
    rig.sync->setBatchOperationActive(true);
    rig.sync->saveAllCues();
    // While the batch operation is active, saveAllCues leaves both cues unsaved.
    QVERIFY(m_first->isDirty() && m_second->isDirty());
    rig.sync->setBatchOperationActive(false);
    rig.sync->saveAllCues();
    QVERIFY(!m_first->isDirty() && !m_second->isDirty());
    // A fresh Cue loaded by id shows that the new fade-in reached the database.
    Cue reread;
    QVERIFY(reread.loadFromDatabase(m_first->id()));
    QCOMPARE(reread.fadeInMs(), fadeIn);
}

// Builds the QApplication the widgets need and runs every private slot; the moc include supplies
// the meta-object code for the class declared here.
QTEST_MAIN(CueEditSyncTest)
#include "CueEditSyncTest.moc"
