#include "MainWindowFixture.h"

#include "audiofile/PcmBuffer.h"
#include "audiofile/PcmDecoding.h"
#include "lists/CueText.h"
#include "playback/PlaybackEngine.h"
#include "support/LogCapture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QSizeGrip>
#include <QFile>
#include <QLabel>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QtTest>

#include <SDL.h>

#include <memory>

// The transport side of the main window on the real transport: what the
// play, next, previous and stop buttons and the window's keys start, how the
// table follows the play order, the play-mode selector and its messages, and
// what the operator sees when a cue cannot be played.
class MainWindowTransportTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;
    void play() { QTest::mouseClick(f.button("playPasueButton"), Qt::LeftButton); }
    QComboBox* playModeSelector() const;
    int storedPlayMode(int playlistId) const;
    QString nameCell(int row) const;
    int messageRoom() const;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startTable_data();
    void startTable();
    void playStartsAtThePlayhead();
    void nextAndPreviousWrap();
    void nextAndPreviousWithoutPlayOrder();
    void nextSelectsThePlayingCueNotTheSameRowNumber();
    void stopClearsThePlayingRow();
    void playModeMessages_data();
    void playModeMessages();
    void switchingPlaylistsFollowsTheirModeWithoutStoringIt();
    void missingFileIsReportedAndNothingPlays();
    void unplayableCueIsMarkedAndNamed_data();
    void unplayableCueIsMarkedAndNamed();
    void markGoesWhenTheFilePlaysAgain();
    void playlistWithNothingPlayableStops();
    void windowKeys_data();
    void windowKeys();
    void lostOutputIsRetriedAndShown();
    void errorsOfTheTransportAndTheRegistryAreShown();
    void showingAPlaylistDecodesOnlyWhatPlaysFirst();
};

void MainWindowTransportTest::initTestCase()
{
    QVERIFY(f.initOnce());
}

void MainWindowTransportTest::init()
{
    f.resetSettings();
    f.open();
    f.showPlaylist(f.firstPlaylist);
    QCOMPARE(f.table()->model()->rowCount(), 3);
}

void MainWindowTransportTest::cleanup()
{
    f.close();
}

QComboBox* MainWindowTransportTest::playModeSelector() const
{
    // The selector of the playlist tree, placed in the waveform strip's top row.
    for (QComboBox* combo : f.widget("topWidget")->findChildren<QComboBox*>()) {
        if (combo->count() == 6)
            return combo;
    }
    return nullptr;
}

int MainWindowTransportTest::storedPlayMode(int playlistId) const
{
    QList<PlaylistGroup> groups;
    f.db()->loadAllPlaylistGroups(groups);
    for (const PlaylistGroup& group : groups) {
        if (group.id == playlistId)
            return group.playMode;
    }
    return -100;
}

void MainWindowTransportTest::startTable_data()
{
    QTest::addColumn<int>("selectRow");  // -1: nothing selected
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("expectedRow");
    QTest::addColumn<int>("expectedState");
    QTest::addColumn<QString>("buttonText");

    QTest::newRow("nothing selected: the first cue") << -1 << 1 << 0 << int(AudioEngine::Playing) << "||";
    QTest::newRow("a row selected: its cue") << 2 << 1 << 2 << int(AudioEngine::Playing) << "||";
    QTest::newRow("playing: pauses") << 1 << 2 << 1 << int(AudioEngine::Paused) << "▶";
    QTest::newRow("paused: resumes") << 1 << 3 << 1 << int(AudioEngine::Playing) << "||";
}

void MainWindowTransportTest::startTable()
{
    QFETCH(int, selectRow);
    QFETCH(int, presses);
    QFETCH(int, expectedRow);
    QFETCH(int, expectedState);
    QFETCH(QString, buttonText);

    if (selectRow >= 0)
        f.clickRow(selectRow);
    QCOMPARE(f.selectedRow(), selectRow);

    qint64 pausedAt = -1;
    for (int i = 0; i < presses; ++i) {
        play();
        QTest::qWait(150);
        if (f.transport()->getState() == AudioEngine::Paused)
            pausedAt = f.cues()->getCurrentPosition();
    }

    Cue* expected = f.cue(f.firstPlaylist, expectedRow);
    QCOMPARE(f.playingCue(), expected);
    QCOMPARE(int(f.transport()->getState()), expectedState);
    QCOMPARE(f.cues()->isPlaying(), expectedState == AudioEngine::Playing);
    QCOMPARE(f.button("playPasueButton")->text(), buttonText);
    QCOMPARE(f.selectedRow(), expectedRow);
    QCOMPARE(f.cues()->getPlaylist().size(), 3);
    if (presses == 3) {
        // Resumed where it was paused, not started again.
        QVERIFY(pausedAt > 0);
        QVERIFY2(f.cues()->getCurrentPosition() >= pausedAt, qPrintable(QString::number(pausedAt)));
    }
}

void MainWindowTransportTest::playStartsAtThePlayhead()
{
    f.clickRow(1);
    QTRY_COMPARE(f.waveform()->cue(), f.cue(f.firstPlaylist, 1));
    f.waveform()->setPosition(2500);
    play();
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 1));
    QTest::qWait(100);
    QVERIFY2(f.cues()->getCurrentPosition() >= 2500, qPrintable(QString::number(f.cues()->getCurrentPosition())));
}

void MainWindowTransportTest::nextAndPreviousWrap()
{
    QVERIFY(!f.transport()->isCrossfadeEnabled());
    LogCapture log;
    play();
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 0));
    const QList<std::pair<const char*, int>> steps = {
        {"nextButton", 1}, {"nextButton", 2}, {"nextButton", 0}, {"prevButton", 2}, {"prevButton", 1},
    };
    for (const auto& [button, row] : steps) {
        QTest::mouseClick(f.button(button), Qt::LeftButton);
        QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, row));
        QCOMPARE(f.selectedRow(), row);
        QCOMPARE(f.waveform()->cue(), f.cue(f.firstPlaylist, row));
        QCOMPARE(f.transport()->getState(), AudioEngine::Playing);
    }
    // With crossfade switched off a direct switch is what was asked for.
    QCOMPARE(log.count("Crossfade FAILED"), 0);
}

void MainWindowTransportTest::nextAndPreviousWithoutPlayOrder()
{
    // Nothing played yet: next after the last row starts the first, previous
    // before the first row starts the last.
    f.clickRow(2);
    QTest::mouseClick(f.button("nextButton"), Qt::LeftButton);
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 0));
    f.close();
    init();
    f.clickRow(0);
    QTest::mouseClick(f.button("prevButton"), Qt::LeftButton);
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 2));
    f.close();
    init();
    QTest::mouseClick(f.button("prevButton"), Qt::LeftButton);
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 2));
}

void MainWindowTransportTest::nextSelectsThePlayingCueNotTheSameRowNumber()
{
    f.clickRow(0);
    play();
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 0));

    // The table now shows the other playlist; the play order is still "first".
    f.showPlaylist(f.secondPlaylist);
    QCOMPARE(f.table()->model()->rowCount(), 2);
    QTest::mouseClick(f.button("nextButton"), Qt::LeftButton);
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 1));
    // Row 1 of this table holds E, which is not playing: nothing is selected
    // and E is not put in the settings bar or the waveform view.
    QCOMPARE(f.selectedRow(), -1);
    QVERIFY(f.waveform()->cue() != f.cue(f.secondPlaylist, 1));

    // Back on "first", previous selects the cue that plays.
    f.showPlaylist(f.firstPlaylist);
    QTest::mouseClick(f.button("prevButton"), Qt::LeftButton);
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, 0));
    QCOMPARE(f.selectedRow(), 0);
}

void MainWindowTransportTest::stopClearsThePlayingRow()
{
    play();
    QVERIFY(f.playingCue());
    auto* model = qobject_cast<SongTableModel*>(f.table()->model());
    QCOMPARE(model->currentCue(), f.cue(f.firstPlaylist, 0));
    QTest::mouseClick(f.button("stopButton"), Qt::LeftButton);
    QCOMPARE(f.transport()->getState(), AudioEngine::Stopped);
    QCOMPARE(f.playingCue(), nullptr);
    QCOMPARE(model->currentCue(), nullptr);
    QCOMPARE(f.button("playPasueButton")->text(), QStringLiteral("▶"));
    QCOMPARE(f.status(), QStringLiteral("已停止播放"));
}

void MainWindowTransportTest::playModeMessages_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");  // in force and stored with the playlist

    QTest::newRow("0") << 0 << "单曲循环" << 0;
    QTest::newRow("1") << 1 << "列表循环" << 1;
    QTest::newRow("2") << 2 << "随机播放" << 2;
    QTest::newRow("3") << 3 << "自定义" << 3;
    QTest::newRow("4") << 4 << "自定义列表循环" << 4;
    QTest::newRow("5") << 5 << "自定义随机" << 5;
    QTest::newRow("beyond the list") << 9 << "列表循环" << 1;
    QTest::newRow("negative") << -1 << "列表循环" << 1;
}

void MainWindowTransportTest::playModeMessages()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, mode);

    // Start from another mode so that every row is a change.
    f.db()->execute(QStringLiteral("UPDATE playlist_groups SET play_mode = 2 WHERE id = ?"), {f.firstPlaylist});
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "onPlayModeChanged", Q_ARG(int, 2)));
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "onPlayModeChanged", Q_ARG(int, index)));
    QCOMPARE(f.status(), QStringLiteral("播放模式已切换: ") + name);
    QCOMPARE(storedPlayMode(f.firstPlaylist), mode);

    // The registry sequences by the same mode: modes 0 to 2 play each cue
    // once to its end.
    QCOMPARE(f.cues()->isFinishAtEndMode(), mode < CueManager::Custom);
}

void MainWindowTransportTest::switchingPlaylistsFollowsTheirModeWithoutStoringIt()
{
    f.close();
    f.db()->execute(QStringLiteral("UPDATE playlist_groups SET play_mode = 3 WHERE id = ?"), {f.secondPlaylist});
    init();  // the tree reads the stored modes when it is made
    QComboBox* selector = playModeSelector();
    QVERIFY(selector);
    QCOMPARE(selector->currentIndex(), 1);
    f.showPlaylist(f.secondPlaylist);
    QCOMPARE(selector->currentIndex(), 3);
    QCOMPARE(storedPlayMode(f.firstPlaylist), 1);
    QCOMPARE(storedPlayMode(f.secondPlaylist), 3);
    f.showPlaylist(f.firstPlaylist);
    QCOMPARE(selector->currentIndex(), 1);
    QCOMPARE(storedPlayMode(f.secondPlaylist), 3);

    // A change by the operator is stored with the playlist shown.
    selector->setCurrentIndex(4);
    QCOMPARE(storedPlayMode(f.firstPlaylist), 4);
}

void MainWindowTransportTest::missingFileIsReportedAndNothingPlays()
{
    Cue* cue = f.cue(f.firstPlaylist, 1);
    const QString path = cue->filePath();
    const QString hidden = path + QStringLiteral(".away");
    QVERIFY(QFile::rename(path, hidden));
    auto restore = qScopeGuard([&] { QFile::rename(hidden, path); });

    // The table asks to play the row (a click in show mode, a double click).
    const QModelIndex index = f.table()->model()->index(1, SongTableModel::NameColumn);
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "onTrackDoubleClicked", Q_ARG(QModelIndex, index)));
    QCOMPARE(f.status(), QStringLiteral("歌曲文件不存在: B"));
    QCOMPARE(f.transport()->getState(), AudioEngine::Stopped);
    QCOMPARE(f.playingCue(), nullptr);
    QVERIFY(!f.cues()->isPlaying());
    QCOMPARE(f.button("playPasueButton")->text(), QStringLiteral("▶"));
}

QString MainWindowTransportTest::nameCell(int row) const
{
    return f.table()->model()->index(row, SongTableModel::NameColumn).data().toString();
}

int MainWindowTransportTest::messageRoom() const
{
    // A message is drawn from 6 px in up to 2 px before the first of the
    // controls the bar keeps at its right.
    QStatusBar* bar = f.window->statusBar();
    int right = bar->width() - 12;
    for (QWidget* child : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !qobject_cast<QSizeGrip*>(child))
            right = std::min(right, child->x() - 2);
    }
    return right - 6;
}

void MainWindowTransportTest::unplayableCueIsMarkedAndNamed_data()
{
    QTest::addColumn<bool>("missing");     // the file is gone, else it holds no audio
    QTest::addColumn<QString>("reached");  // start: F5 on its row; next: Right during A; end: A ends
    QTest::addColumn<bool>("crossfade");
    QTest::newRow("broken, started") << false << "start" << false;
    QTest::newRow("broken, next") << false << "next" << false;
    QTest::newRow("broken, next, crossfade") << false << "next" << true;
    QTest::newRow("broken, the list goes on to it") << false << "end" << false;
    QTest::newRow("broken, the list goes on to it, crossfade") << false << "end" << true;
    QTest::newRow("missing, started") << true << "start" << false;
    QTest::newRow("missing, the list goes on to it") << true << "end" << false;
}

void MainWindowTransportTest::unplayableCueIsMarkedAndNamed()
{
    QFETCH(bool, missing);
    QFETCH(QString, reached);
    QFETCH(bool, crossfade);
    if (crossfade) {
        f.close();
        QSettings().setValue(SettingsKeys::kCrossfadeEnabled, true);
        f.open();
        f.showPlaylist(f.firstPlaylist);
    }
    Cue* a = f.cue(f.firstPlaylist, 0);
    Cue* b = f.cue(f.firstPlaylist, 1);
    Cue* c = f.cue(f.firstPlaylist, 2);
    // A name as a show has them, long enough to be cut if the bar had no room.
    const QString alias = QStringLiteral("新人入场 · 卡农 D 大调（钢琴版）");
    b->setAlias(alias);

    // B's file goes bad where it is; what the window decoded of it before
    // is dropped, so that it cannot play from memory.
    auto* engine = f.transport()->findChild<PlaybackEngine*>();
    QVERIFY(engine);
    QTRY_VERIFY(engine->isCached(b->filePath()));
    const QString path = b->filePath();
    const QString kept = path + QStringLiteral(".kept");
    QVERIFY(QFile::rename(path, kept));
    auto restore = qScopeGuard([&] {
        f.cues()->stopPlaylist();
        QFile::remove(path);
        QFile::rename(kept, path);
        b->setAlias(QString());
        b->setBadFile(false);
        f.db()->updateCueField(b->id(), QStringLiteral("is_bad_file"), 0);
        f.transport()->setCrossfadeEnabled(false);
    });
    if (!missing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("RIFF this is not audio at all ").repeated(400));
    }
    engine->clearPreloadCache();

    LogCapture log;
    if (reached == QLatin1String("start")) {
        f.clickRow(1);
        QTest::keyClick(f.window.get(), Qt::Key_F5);
    } else {
        f.clickRow(0);
        QTest::keyClick(f.window.get(), Qt::Key_F5);
        QCOMPARE(f.playingCue(), a);
        if (reached == QLatin1String("next")) {
            QTest::qWait(300);
            QTest::keyClick(f.window.get(), Qt::Key_Right);
        }
    }

    // The bar names the cue and says why, in the show's words, in the room
    // it has.
    const QString before = missing ? QStringLiteral("⚠ 找不到「") : QStringLiteral("⚠ 无法解码「");
    const QString after = missing ? QStringLiteral("」的音频文件") : QStringLiteral("」");
    QTRY_VERIFY_WITH_TIMEOUT(f.status().startsWith(before + alias.left(4)), 8000);
    QElapsedTimer shown;
    shown.start();
    const QString message = f.status();
    QVERIFY2(message.endsWith(after) || message.endsWith(after + QStringLiteral("：文件损坏或格式不支持")),
             qPrintable(message));
    const int width = QFontMetrics(f.window->statusBar()->font()).horizontalAdvance(message);
    QVERIFY2(width <= messageRoom(), qPrintable(QStringLiteral("%1: %2 px of text, %3 px of room")
                                                    .arg(message)
                                                    .arg(width)
                                                    .arg(messageRoom())));
    // The row shows its mark at once.
    QCOMPARE(nameCell(1), (missing ? CueText::kMissingMark : CueText::kBadFileMark) + alias);

    // The show goes on past it, and the message stays while it does.
    QTRY_COMPARE(f.playingCue(), c);
    while (shown.elapsed() < 3200) {
        QCOMPARE(f.status(), message);
        QTest::qWait(100);
    }
    QCOMPARE(nameCell(1), (missing ? CueText::kMissingMark : CueText::kBadFileMark) + alias);

    // Only a file that holds no audio is marked bad, and the mark is stored.
    QCOMPARE(b->isBadFile(), !missing);
    Cue stored;
    QVERIFY(f.db()->loadCue(b->id(), &stored));
    QCOMPARE(stored.isBadFile(), !missing);

    // The operator's next key says what it did.
    QTest::keyClick(f.window.get(), Qt::Key_Escape);
    QCOMPARE(f.transport()->getState(), AudioEngine::Stopped);
    QCOMPARE(f.status(), QStringLiteral("已停止播放"));
}

void MainWindowTransportTest::markGoesWhenTheFilePlaysAgain()
{
    // B was found bad at an earlier show; its file has been replaced since.
    Cue* b = f.cue(f.firstPlaylist, 1);
    b->setBadFile(true);
    QVERIFY(f.db()->updateCueField(b->id(), QStringLiteral("is_bad_file"), 1));
    auto restore = qScopeGuard([&] {
        b->setBadFile(false);
        f.db()->updateCueField(b->id(), QStringLiteral("is_bad_file"), 0);
    });
    f.showPlaylist(f.secondPlaylist);
    f.showPlaylist(f.firstPlaylist);
    QCOMPARE(nameCell(1), CueText::kBadFileMark + QStringLiteral("B"));

    f.clickRow(1);
    QTest::keyClick(f.window.get(), Qt::Key_F5);
    QCOMPARE(f.playingCue(), b);
    QTRY_COMPARE(nameCell(1), QStringLiteral("B"));
    QVERIFY(!b->isBadFile());
    Cue stored;
    QVERIFY(f.db()->loadCue(b->id(), &stored));
    QVERIFY(!stored.isBadFile());
}

void MainWindowTransportTest::playlistWithNothingPlayableStops()
{
    // Both files of the second playlist hold no audio.
    auto* engine = f.transport()->findChild<PlaybackEngine*>();
    QList<Cue*> broken{f.cue(f.secondPlaylist, 0), f.cue(f.secondPlaylist, 1)};
    QStringList kept;
    auto restore = qScopeGuard([&] {
        f.cues()->stopPlaylist();
        for (int i = 0; i < kept.size(); ++i) {
            QFile::remove(broken[i]->filePath());
            QFile::rename(kept[i], broken[i]->filePath());
            broken[i]->setBadFile(false);
            f.db()->updateCueField(broken[i]->id(), QStringLiteral("is_bad_file"), 0);
        }
    });
    for (Cue* cue : broken) {
        kept.append(cue->filePath() + QStringLiteral(".kept"));
        QVERIFY(QFile::rename(cue->filePath(), kept.last()));
        QFile file(cue->filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("RIFF this is not audio at all ").repeated(400));
    }
    f.showPlaylist(f.secondPlaylist);
    engine->clearPreloadCache();

    QTest::keyClick(f.window.get(), Qt::Key_F5);
    // The show stops with its own message; each cue tried is marked.
    QTRY_COMPARE_WITH_TIMEOUT(f.status(), QStringLiteral("⚠ 播放列表中没有可以播放的音频，已停止播放"), 8000);
    QTRY_VERIFY(!f.cues()->isPlaying());
    QCOMPARE(f.button("playPasueButton")->text(), QStringLiteral("▶"));
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(nameCell(row), CueText::kBadFileMark + broken[row]->name());
        Cue stored;
        QVERIFY(f.db()->loadCue(broken[row]->id(), &stored));
        QVERIFY(stored.isBadFile());
    }
    QTest::qWait(500);  // nothing is tried again meanwhile
    QVERIFY(!f.cues()->isPlaying());
    QCOMPARE(f.status(), QStringLiteral("⚠ 播放列表中没有可以播放的音频，已停止播放"));
}

void MainWindowTransportTest::windowKeys_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("expectedRow");
    QTest::addColumn<int>("expectedState");

    QTest::newRow("F5 plays") << QList<int>{Qt::Key_F5} << 0 << int(AudioEngine::Playing);
    QTest::newRow("F5 twice pauses") << QList<int>{Qt::Key_F5, Qt::Key_F5} << 0 << int(AudioEngine::Paused);
    QTest::newRow("Right: next") << QList<int>{Qt::Key_F5, Qt::Key_Right} << 1 << int(AudioEngine::Playing);
    QTest::newRow("Page Down: next") << QList<int>{Qt::Key_F5, Qt::Key_PageDown} << 1 << int(AudioEngine::Playing);
    QTest::newRow("Page Up: previous") << QList<int>{Qt::Key_F5, Qt::Key_PageUp} << 2 << int(AudioEngine::Playing);
    QTest::newRow("Left: previous") << QList<int>{Qt::Key_F5, Qt::Key_Left, Qt::Key_Left} << 1
                                    << int(AudioEngine::Playing);
}

void MainWindowTransportTest::windowKeys()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, expectedRow);
    QFETCH(int, expectedState);

    // As the operator has it: a click on the first row gives the table the
    // keyboard focus, and the keys (a presenter's too) go to it.
    f.clickRow(0);
    QTRY_VERIFY(f.table()->hasFocus());
    for (int key : keys)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, expectedRow));
    QCOMPARE(int(f.transport()->getState()), expectedState);
    QCOMPARE(f.selectedRow(), expectedRow);
}

void MainWindowTransportTest::lostOutputIsRetriedAndShown()
{
    play();
    QCOMPARE(f.transport()->getState(), AudioEngine::Playing);
    QTest::qWait(200);

    // The sound system goes away under the running device: the output stops
    // and cannot be opened again for a while.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    auto reopen = qScopeGuard([] { SDL_InitSubSystem(SDL_INIT_AUDIO); });
    QTRY_VERIFY_WITH_TIMEOUT(f.status().startsWith(QStringLiteral("⚠ 音频输出中断")), 6000);
    // The cue is still the one meant to play, at its place.
    Cue* cue = f.transport()->getCurrentCue();
    QVERIFY(cue);
    QCOMPARE(f.transport()->getState(), AudioEngine::Playing);
    QVERIFY(f.cues()->isPlaying());
    QCOMPARE(f.button("playPasueButton")->text(), QStringLiteral("||"));
    auto* model = qobject_cast<SongTableModel*>(f.table()->model());
    QCOMPARE(model->currentCue(), cue);
    const qint64 where = f.transport()->getPosition();
    QTest::qWait(1500);
    QVERIFY(f.status().startsWith(QStringLiteral("⚠ 音频输出中断，正在重试")));
    QCOMPARE(f.transport()->getPosition(), where);

    // Back: the cue goes on from there by itself.
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    reopen.dismiss();
    QTRY_COMPARE_WITH_TIMEOUT(f.status(), QStringLiteral("音频输出已恢复"), 2500);
    QCOMPARE(f.transport()->getCurrentCue(), cue);
    QTRY_VERIFY_WITH_TIMEOUT(f.transport()->getPosition() > where, 2000);
    QVERIFY(f.transport()->getPosition() < where + 2000);
}

void MainWindowTransportTest::errorsOfTheTransportAndTheRegistryAreShown()
{
    LogCapture log;
    Q_EMIT f.transport()->errorOccurred(QStringLiteral("加载音频文件失败：X"));
    QCOMPARE(f.status(), QStringLiteral("⚠ 加载音频文件失败：X"));
    QVERIFY(log.contains("[MainWindow] AudioEngine error:"));
    Q_EMIT f.cues()->errorOccurred(QStringLiteral("播放列表中没有可以播放的音频，已停止播放"));
    QCOMPARE(f.status(), QStringLiteral("⚠ 播放列表中没有可以播放的音频，已停止播放"));
}

void MainWindowTransportTest::showingAPlaylistDecodesOnlyWhatPlaysFirst()
{
    auto* engine = f.transport()->findChild<PlaybackEngine*>();
    QVERIFY(engine);
    // Decodes may still run on worker threads when the test has ended.
    struct Counts {
        QMutex mutex;
        QHash<QString, int> byPath;
    };
    const auto decodes = std::make_shared<Counts>();
    // What the window's start decoded ahead is in the cache before the count
    // begins: a decode still under way would land there uncounted.
    QTRY_VERIFY(engine->isCached(f.cue(f.firstPlaylist, 0)->filePath()));
    QTRY_VERIFY(engine->isCached(f.cue(f.firstPlaylist, 1)->filePath()));
    auto count = [&](int row) {
        QMutexLocker lock(&decodes->mutex);
        return decodes->byPath.value(f.cue(f.firstPlaylist, row)->filePath());
    };
    engine->setDecodeFunction([decodes](const QString& path, PcmBuffer& out) {
        {
            QMutexLocker lock(&decodes->mutex);
            ++decodes->byPath[path];
        }
        decodeFileToBuffer(path, out);
    });
    engine->clearPreloadCache();
    f.showPlaylist(f.secondPlaylist);
    f.showPlaylist(f.firstPlaylist);

    // Play would start the first row; the second follows it. The third is
    // not decoded before anything plays.
    QTRY_VERIFY(engine->isCached(f.cue(f.firstPlaylist, 0)->filePath()));
    QTRY_VERIFY(engine->isCached(f.cue(f.firstPlaylist, 1)->filePath()));
    QTest::qWait(300);
    QCOMPARE(count(2), 0);

    // Pressed one after another, each cue starts from the cache: none is
    // decoded a second time. A double click arrives as a press and release,
    // then the second press.
    for (int row = 0; row < 3; ++row) {
        QTRY_VERIFY(engine->isCached(f.cue(f.firstPlaylist, row)->filePath()));
        const QModelIndex index = f.table()->model()->index(row, SongTableModel::DurationColumn);
        const QPoint cell = f.table()->visualRect(index).center();
        QTest::mouseClick(f.table()->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(f.table()->viewport(), Qt::LeftButton, {}, cell);
        QCOMPARE(f.playingCue(), f.cue(f.firstPlaylist, row));
        QCOMPARE(count(row), 1);
    }
    f.cues()->stopPlaylist();
    engine->clearPreloadQueue();
    engine->setDecodeFunction({});
}

QTEST_MAIN(MainWindowTransportTest)
#include "MainWindowTransportTest.moc"
