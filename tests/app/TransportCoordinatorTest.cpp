/*
 * Drives a TransportCoordinator built from the main window's form without the window, against the
 * process-wide CueManager, AudioEngine and DatabaseManager singletons. initTestCase opens a
 * database in a temporary folder and registers one four-second tone as a cue. init resets that cue
 * to play whole before each test. Each test builds a fresh Rig, acts through the coordinator's
 * slots, and checks the registry, the form's widgets, the status bar and the stored cue. State in
 * the singletons carries from one test to the next, so init and the Rig's destructor stop
 * playback.
 */
#include "MainWindowForm.h"

#include "app/CueEditSaver.h"
#include "app/LoudnessNormalizer.h"
#include "app/Startup.h"
#include "app/StatusMessages.h"
#include "app/TransportCoordinator.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "support/TestAudio.h"
#include "waveform/WaveformWidget.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The transport coordination on its own: the registry and the transport of
// the process, the form's waveform view, play button and cue editing, a
// status bar, no window and no lists.
class TransportCoordinatorTest : public QObject {
    Q_OBJECT

private:
    // Holds the database and the tone file for the whole run.
    QTemporaryDir m_dir;
    // Goes null if the registry deletes the cue, so QVERIFY(m_cue) catches a failed creation.
    QPointer<Cue> m_cue;

    // The parts on the window's form, with the cue editing bound to it.
    struct Rig {
        MainWindowForm form;
        QStatusBar bar;
        // Needs bar to be built first; members are built in declaration order, so bar must stay
        // declared above it.
        StatusMessages status{&bar};
        CueEditSaver saver{DatabaseManager::instance()};
        // Points into the form, which is declared first and so already holds its widgets.
        WaveformWidget* view = form.ui.waveformWidget;
        QPushButton* playButton = form.ui.playPasueButton;
        // Read through the lambdas below at each call, so a test may flip it after the Rig is
        // built.
        bool showMode = false;
        CueEditSync* edit = nullptr;
        std::unique_ptr<LoudnessNormalizer> loudness;
        std::unique_ptr<TransportCoordinator> coordinator;

        Rig()
        {
            // Must run before the loudness normalizer is made, because its selected-cue source
            // dereferences edit.
            edit = form.bindCueEditing(&saver, &status, nullptr, [this] { return showMode; });
            // The sources report no playlist cues, a target of -14 and the cue selected in the
            // editor.
            loudness = std::make_unique<LoudnessNormalizer>(AudioEngine::instance(), CueManager::instance(),
                                                            LoudnessNormalizer::Sources{
                                                                [] { return false; },
                                                                [] { return -14; },
                                                                [] { return QList<Cue*>{}; },
                                                                [this] { return edit->selectedCue(); },
                                                            });
            TransportCoordinator::Parts parts;
            parts.view = view;
            parts.playButton = playButton;
            parts.loudness = loudness.get();
            parts.status = &status;
            parts.edit = edit;
            // Captures this, not a copy of showMode, so later changes to rig.showMode reach the
            // coordinator.
            coordinator = std::make_unique<TransportCoordinator>(parts, [this] { return showMode; });
            // Hooks up the registry's reports, such as play and pause, which the button tests
            // below rely on.
            coordinator->connectReports();
        }
        // The singletons outlive the Rig, so a cue still playing would leak into the next test.
        ~Rig() { CueManager::instance()->stopPlaylist(); }
    };

private Q_SLOTS:
    void initTestCase();
    void init();
    void aSelectorIndexBecomesThePlayMode_data();
    void aSelectorIndexBecomesThePlayMode();
    void loopEndsAreSetAtThePlayheadOutsideShowMode_data();
    void loopEndsAreSetAtThePlayheadOutsideShowMode();
    void withoutAPlaylistPlayStartsTheSelectedCueAtThePlayhead();
    void aClickOnTheIndicatorJumpsToThePlayingCue_data();
    void aClickOnTheIndicatorJumpsToThePlayingCue();
};

void TransportCoordinatorTest::initTestCase()
{
    Startup::setApplicationNames();
    // Opens the shared database inside m_dir; later saves and loads by id go to it.
    QVERIFY(DatabaseManager::instance()->initialize(m_dir.filePath(QStringLiteral("transport.db"))));
    const QString path = m_dir.filePath(QStringLiteral("tone.wav"));
    TestAudio::WavSpec spec;
    spec.seconds = 4.0;
    QVERIFY(TestAudio::writeWav(path, spec));
    // The registry owns the cue; only a guarded pointer is kept here.
    m_cue = CueManager::instance()->createCue(path);
    QVERIFY(m_cue);
    // Its length as the table's probe would find it.
    m_cue->setDuration(4000);
    QVERIFY(m_cue->saveToDatabase(false));
}

void TransportCoordinatorTest::init()
{
    CueManager::instance()->stopPlaylist();
    // Reset to the whole file and saved, so each test starts from the same stored loop whatever
    // the last one changed.
    m_cue->setLoopRange(0, m_cue->durationMs(), false);
    m_cue->saveToDatabase(false);
}

void TransportCoordinatorTest::aSelectorIndexBecomesThePlayMode_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("status");
    // Indexes 0, 2 and 5 pick their modes; 9 and -1 fall back to list loop, and each row expects
    // the matching status line.
    QTest::newRow("single loop") << 0 << int(CueManager::SingleLoop) << QStringLiteral("播放模式已切换: 单曲循环");
    QTest::newRow("random") << 2 << int(CueManager::Random) << QStringLiteral("播放模式已切换: 随机播放");
    QTest::newRow("custom random") << 5 << int(CueManager::CustomRandom)
                                   << QStringLiteral("播放模式已切换: 自定义随机");
    QTest::newRow("beyond the list") << 9 << int(CueManager::ListLoop) << QStringLiteral("播放模式已切换: 列表循环");
    QTest::newRow("none") << -1 << int(CueManager::ListLoop) << QStringLiteral("播放模式已切换: 列表循环");
}

void TransportCoordinatorTest::aSelectorIndexBecomesThePlayMode()
{
    QFETCH(int, index);
    QFETCH(int, mode);
    QFETCH(QString, status);
    Rig rig;
    // Starts in a mode other than the expected one, so the check cannot pass without the call:
    // index 0 expects single loop, so it starts from random.
    CueManager::instance()->setPlayMode(index == 0 ? CueManager::Random : CueManager::SingleLoop);
    rig.coordinator->onPlayModeChanged(index);
    QCOMPARE(int(CueManager::instance()->playMode()), mode);
    QCOMPARE(rig.bar.currentMessage(), status);
}

void TransportCoordinatorTest::loopEndsAreSetAtThePlayheadOutsideShowMode_data()
{
    QTest::addColumn<bool>("setStart");
    QTest::addColumn<qint64>("playhead");
    QTest::addColumn<bool>("showMode");
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("loopEnd");
    QTest::addColumn<QString>("status");
    // With the loop at 500–3500, a start at 1200 leaves 2300 ms, which is allowed.
    QTest::newRow("start") << true << qint64(1200) << false << qint64(1200) << qint64(3500)
                           << QStringLiteral("设置音频起点");
    // A start equal to the end is refused and the loop stays 500–3500.
    QTest::newRow("start at the end") << true << qint64(3500) << false << qint64(500) << qint64(3500)
                                      << QStringLiteral("音频起点必须小于终点");
    QTest::newRow("end") << false << qint64(2800) << false << qint64(500) << qint64(2800)
                         << QStringLiteral("设置音频终点 2800 ms");
    QTest::newRow("end before the start") << false << qint64(400) << false << qint64(500) << qint64(3500)
                                          << QStringLiteral("音频终点必须大于起点");
    // A loop shorter than the cue keeps would be replaced by the whole file.
    QTest::newRow("start too near the end") << true << qint64(2000) << false << qint64(500) << qint64(3500)
                                            << QStringLiteral("音频起点与终点至少相隔 2 秒");
    QTest::newRow("end too near the start") << false << qint64(2000) << false << qint64(500) << qint64(3500)
                                            << QStringLiteral("音频起点与终点至少相隔 2 秒");
    // In show mode nothing changes and no message is shown.
    QTest::newRow("start in show mode") << true << qint64(1200) << true << qint64(500) << qint64(3500) << QString();
    QTest::newRow("end in show mode") << false << qint64(2200) << true << qint64(500) << qint64(3500) << QString();
}

void TransportCoordinatorTest::loopEndsAreSetAtThePlayheadOutsideShowMode()
{
    QFETCH(bool, setStart);
    QFETCH(qint64, playhead);
    QFETCH(bool, showMode);
    QFETCH(qint64, loopStart);
    QFETCH(qint64, loopEnd);
    QFETCH(QString, status);
    // Saved before the Rig is built, so selecting the cue loads 500–3500 into the editor.
    m_cue->setLoopRange(500, 3500, false);
    m_cue->saveToDatabase(false);
    Rig rig;
    // Selection gives the coordinator a cue whose loop it can change.
    rig.edit->onCueSelected(m_cue);
    rig.showMode = showMode;
    rig.view->setPosition(playhead);
    QCOMPARE(rig.view->playheadMs(), playhead);

    if (setStart)
        rig.coordinator->setLoopStartAtCurrentPosition();
    else
        rig.coordinator->setLoopEndAtCurrentPosition();
    QCOMPARE(m_cue->loopStartMs(), loopStart);
    QCOMPARE(m_cue->loopEndMs(), loopEnd);
    QCOMPARE(rig.bar.currentMessage(), status);
    // The loop boxes show what the cue holds.
    QCOMPARE(rig.form.ui.loopStartSpinBox->value(), double(loopStart) / 1000.0);
    QCOMPARE(rig.form.ui.loopEndSpinBox->value(), double(loopEnd) / 1000.0);
    // A clean cue whose stored loop matches shows the change was saved at once; refused rows keep
    // 500–3500 in the database too.
    QCOMPARE(m_cue->isDirty(), false);
    Cue stored;
    QVERIFY(stored.loadFromDatabase(m_cue->id()));
    QCOMPARE(stored.loopStartMs(), loopStart);
    QCOMPARE(stored.loopEndMs(), loopEnd);
}

void TransportCoordinatorTest::withoutAPlaylistPlayStartsTheSelectedCueAtThePlayhead()
{
    Rig rig;
    rig.edit->onCueSelected(m_cue);
    rig.view->setPosition(1500);
    // -1 means no playlist is open, so play falls to the selected cue.
    QCOMPARE(rig.coordinator->playlistId(), -1);

    rig.coordinator->onPlayPauseClicked();
    CueManager* cues = CueManager::instance();
    QTRY_VERIFY(cues->isPlaying());
    QVERIFY(cues->getCurrentCue() == m_cue.data());
    // At least 1500, since playback may already have moved on from the playhead.
    QVERIFY(cues->getCurrentPosition() >= 1500);
    // "||" marks playing; "▶" marks paused or stopped.
    QCOMPARE(rig.playButton->text(), QStringLiteral("||"));

    // Play again pauses; the button follows the registry's report.
    rig.coordinator->onPlayPauseClicked();
    QTRY_VERIFY(cues->isPaused());
    QTRY_COMPARE(rig.playButton->text(), QStringLiteral("▶"));

    // Stopping is checked at once, without waiting, and also resets the button and posts the
    // stopped message.
    rig.coordinator->onStopClicked();
    QVERIFY(!cues->isPlaying() && !cues->isPaused());
    QCOMPARE(rig.playButton->text(), QStringLiteral("▶"));
    QCOMPARE(rig.bar.currentMessage(), QStringLiteral("已停止播放"));
}

void TransportCoordinatorTest::aClickOnTheIndicatorJumpsToThePlayingCue_data()
{
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QString>("status");
    QTest::newRow("nothing playing") << false << QStringLiteral("没有正在播放或暂停的Cue");
    QTest::newRow("a cue of no playlist playing") << true << QStringLiteral("该Cue不属于任何播放列表");
}

void TransportCoordinatorTest::aClickOnTheIndicatorJumpsToThePlayingCue()
{
    QFETCH(bool, playing);
    QFETCH(QString, status);
    Rig rig;
    QWidget strip;
    // The indicator is parented to the given widget, which owns it.
    QLabel* indicator = rig.coordinator->makeIndicator(&strip);
    QCOMPARE(indicator->parentWidget(), &strip);
    strip.show();
    // The stopped picture, compared with the playing one below.
    const QImage stopped = indicator->pixmap().toImage();
    if (playing) {
        rig.edit->onCueSelected(m_cue);
        rig.coordinator->onPlayPauseClicked();
        QTRY_VERIFY(CueManager::instance()->isPlaying());
        // The indicator follows the transport's state.
        QTRY_VERIFY(indicator->pixmap().toImage() != stopped);
    }
    // Clicking reports why it cannot jump: nothing playing, or a playing cue that is in no
    // playlist.
    QTest::mouseClick(indicator, Qt::LeftButton);
    QCOMPARE(rig.bar.currentMessage(), status);
}

// Builds a QApplication, which the form's widgets need.
QTEST_MAIN(TransportCoordinatorTest)
#include "TransportCoordinatorTest.moc"
