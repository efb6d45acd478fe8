/*
 * Drives the playlist tree panel and its manager end to end with Qt Test. Each test creates
 * playlists with f.newPlaylist and calls f.start(). It then acts through mouse clicks, manager
 * slots invoked by name, or direct manager calls. Afterwards it checks the tree rows, the stored
 * names and the emitted signals and status messages. Qt Test runs init before every test function
 * and every data row, so each test begins after f.reset(). Signal spies are attached only after
 * start, and often after a first click, so they record just the action under test.
 */
#include "PlaylistTreeFixture.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSqlError>
#include <QtTest>

// The playlist tree: names of new playlists, switching, renaming, deleting
// with the cues left without a playlist, copy and paste, play modes, show
// mode and the entries of the exports.
class PlaylistTreeTest : public QObject {
    Q_OBJECT

private:
    PlaylistTreeFixture f;

    // Returns the first QPushButton found among the tree's descendants, and the tests treat it as
    // the add-playlist button; another push button placed under the tree could change which one
    // gets clicked.
    QPushButton* addButton() const { return f.tree->findChild<QPushButton*>(); }
    // Reaches manager slots by name through the meta-object system, so private slots can be called
    // as well. QVERIFY returns only from this helper, so the calling test keeps running after a
    // failure, although it is already marked as failed.
    void invoke(const char* slot) { QVERIFY(QMetaObject::invokeMethod(f.manager, slot)); }
    // Collects the first argument of every recorded emission as an int, in emission order; for
    // example, switches to 3 and then 5 give {3, 5}.
    static QList<int> ids(const QSignalSpy& spy)
    {
        QList<int> list;
        for (const QList<QVariant>& args : spy)
            list.append(args.at(0).toInt());
        return list;
    }
    // Joins each emission's text and timeout as "text@ms", so that one comparison checks both
    // across all emissions; for example, statusMessage("x", 2000) becomes "x@2000".
    static QStringList messages(const QSignalSpy& spy)
    {
        QStringList list;
        for (const QList<QVariant>& args : spy)
            list.append(args.at(0).toString() + "@" + QString::number(args.at(1).toInt()));
        return list;
    }

private Q_SLOTS:
    // If this fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(f.initDatabase()); }
    void init() { f.reset(); }
    void cleanupTestCase() { f.reset(); }

    void newPlaylistNames_data();
    void newPlaylistNames();
    void hiddenRecordsBlockNamesButShowNoRow();
    void clickSwitchesOnlyToAnotherPlaylist();
    void renameThroughTheEditor();
    void backgroundChangesAreNoRenames();
    void deleteCurrentLeavesTheOtherCurrent();
    void deleteKeepsASurvivingCurrentPlaylist();
    void deleteWithoutSelectionDoesNothing();
    void deleteRemovesCuesNotYetLoaded();
    void deletingALargePlaylistNeverHoldsTheWindow();
    void failedDeleteRollsEverythingBack();
    void pasteCopiesEveryCueWithItsSettings();
    void pasteGoesToTheEndWithoutCurrentRow();
    void pasteWithoutOrWithDeletedMarkDoesNothing();
    void playModesAreStoredPerPlaylist();
    void playingPlaylistCarriesTheDot();
    void contextMenuEntriesFollowThePosition();
    void showModeRoundTrip();
    void exportsAskForASelectedPlaylist();
};

// Button rows click the add button, and the other rows call addPlaylist. An empty name must fall
// back to the same default as the button. A name that is already taken gets a " 2" suffix, then "
// 3", and so on.
void PlaylistTreeTest::newPlaylistNames_data()
{
    QTest::addColumn<bool>("button");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("button") << true << QString() << QStringList{"新播放列表", "新播放列表 2", "新播放列表 3"};
    QTest::newRow("empty name") << false << QString() << QStringList{"新播放列表", "新播放列表 2", "新播放列表 3"};
    QTest::newRow("given name") << false << QString("录音") << QStringList{"录音", "录音 2", "录音 3"};
}

void PlaylistTreeTest::newPlaylistNames()
{
    QFETCH(bool, button);
    QFETCH(QString, given);
    QFETCH(QStringList, expected);
    // The existing playlist checks that new rows are appended after it and that it keeps both its
    // row and its id.
    const int existing = f.newPlaylist("Opening");
    QVERIFY(f.start());
    QSignalSpy switched(f.manager, &GroupedPlaylistManager::playlistSwitched);
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);

    for (int i = 0; i < 3; ++i) {
        if (button)
            QTest::mouseClick(addButton(), Qt::LeftButton);
        else
            QVERIFY(f.manager->addPlaylist(given) > 0);
        // The newest playlist is always the last row; for example, on the second pass the rows are
        // Opening, the name, and the name with " 2".
        const int id = f.rowIds().last();
        QCOMPARE(f.rowNames().last(), expected[i]);
        QCOMPARE(f.manager->currentPlaylistId(), id);
        QCOMPARE(switched.last().at(0).toInt(), id);
        QCOMPARE(f.manager->playModeOf(id), int(CueManager::SingleLoop));
        // Row 0 holds Opening, so the playlist added on pass i sits at row i+1.
        QCOMPARE(f.selectedRows(), QList<int>{i + 1});  // the new row only
        QCOMPARE(status.last().at(0).toString(), QString("已添加: %1").arg(expected[i]));
        QCOMPARE(status.last().at(1).toInt(), 2000);
        // Only the button opens an in-place editor on the new name, and it opens only one at a
        // time, so the editor from the previous click must already be closed. Direct addPlaylist
        // calls leave no visible editor.
        QStringList openEditors;
        for (QLineEdit* editor : f.tree->findChildren<QLineEdit*>()) {
            if (editor->isVisible())
                openEditors.append(editor->text());
        }
        QCOMPARE(openEditors, button ? QStringList{expected[i]} : QStringList{});
    }
    // Storage keeps insertion order: the existing playlist first, then the three new names.
    QCOMPARE(f.storedNames(), QStringList{"Opening"} + expected);
    QCOMPARE(f.rowIds().first(), existing);
}

void PlaylistTreeTest::hiddenRecordsBlockNamesButShowNoRow()
{
    // The second argument is the play mode, as the checks on shown confirm; tagged and header are
    // records that take a name but get no row.
    const int tagged = f.newPlaylist("新播放列表", 1, "tag");
    const int header = f.newPlaylist("新播放列表 2", 1, QString(), true);
    const int shown = f.newPlaylist("Shown", 3);
    QVERIFY(f.start());
    QCOMPARE(f.rowIds(), QList<int>{shown});
    // Both default names are taken by records without rows, so the new playlist becomes the third
    // name.
    QCOMPARE(f.manager->addPlaylist(QString()) > 0, true);
    QCOMPARE(f.rowNames(), (QStringList{"Shown", "新播放列表 3"}));
    // The tagged record still counts as a playlist, but the header record does not. playModeOf
    // returns -1 both for it and for an id that was never created.
    QVERIFY(f.manager->hasPlaylist(tagged));
    QVERIFY(!f.manager->hasPlaylist(header));
    QCOMPARE(f.manager->playModeOf(shown), 3);
    QCOMPARE(f.manager->playModeOf(header), -1);
    QCOMPARE(f.manager->playModeOf(9999), -1);
    QVERIFY(!f.manager->hasPlaylist(9999));
}

void PlaylistTreeTest::clickSwitchesOnlyToAnotherPlaylist()
{
    const int p1 = f.newPlaylist("P1");
    const int p2 = f.newPlaylist("P2");
    QVERIFY(f.start());
    QSignalSpy switched(f.manager, &GroupedPlaylistManager::playlistSwitched);
    // Clicking the current row a second time must not report a second switch; only a click on a
    // different row does.
    f.clickRow(0);
    QCOMPARE(ids(switched), QList<int>{p1});
    f.clickRow(0);
    QCOMPARE(ids(switched), QList<int>{p1});
    f.clickRow(1);
    QCOMPARE(ids(switched), (QList<int>{p1, p2}));
    QCOMPARE(f.manager->currentPlaylistId(), p2);
}

void PlaylistTreeTest::renameThroughTheEditor()
{
    const int p1 = f.newPlaylist("P1");
    QVERIFY(f.start());
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);
    f.clickRow(0);
    invoke("onRenamePlaylist");
    auto* editor = f.tree->findChild<QLineEdit*>();
    QVERIFY(editor && editor->isVisible());
    editor->selectAll();
    editor->insert("婚礼 开场");  // typed (keyClicks knows ASCII only)
    QTest::keyClick(editor, Qt::Key_Return);
    // QTRY_COMPARE keeps the event loop running while it polls, so a message sent after the edit
    // is committed by a later event still counts.
    QTRY_COMPARE(messages(status), QStringList{"已重命名为: 婚礼 开场@2000"});
    QCOMPARE(f.storedNames(), QStringList{"婚礼 开场"});
    // The rename must keep the play mode of 1 that newPlaylist gives when no mode argument is
    // passed.
    QCOMPARE(f.manager->playModeOf(p1), 1);
}

void PlaylistTreeTest::backgroundChangesAreNoRenames()
{
    f.newPlaylist("P1");
    QVERIFY(f.start());
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);
    // Setting a highlight colour and clearing it change the item without changing its text.
    // Neither change may be taken for a rename: no status message is sent and the stored name
    // stays the same.
    f.model()->item(0)->setBackground(QColor(77, 166, 255, 80));
    f.model()->item(0)->setBackground(QBrush());
    QVERIFY(status.isEmpty());
    QCOMPARE(f.storedNames(), QStringList{"P1"});
}

void PlaylistTreeTest::deleteCurrentLeavesTheOtherCurrent()
{
    const int p1 = f.newPlaylist("P1");
    const int p2 = f.newPlaylist("P2");
    Cue* a = f.addCue(p1, "a");
    Cue* b = f.addCue(p1, "b");
    Cue* c = f.addCue(p2, "c");
    // The ids are read now because a and b are destroyed later and must not be dereferenced
    // afterwards.
    const int aId = a->id();
    const int bId = b->id();
    // A QPointer becomes null only once the Cue object is destroyed, so the check below proves the
    // cue was freed, not merely unregistered.
    QPointer<Cue> watchA(a);
    QVERIFY(f.start());
    f.clickRow(0);
    QSignalSpy switched(f.manager, &GroupedPlaylistManager::playlistSwitched);
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);

    invoke("onDeletePlaylist");
    // The deletion is announced at once with a 3000 ms timeout, while the cue removal completes
    // later.
    QCOMPARE(messages(status), QStringList{"已删除 1 个播放列表@3000"});
    QCOMPARE(f.rowNames(), QStringList{"P2"});
    QCOMPARE(f.manager->currentPlaylistId(), p2);
    QCOMPARE(f.selectedRows(), QList<int>{0});
    QTRY_COMPARE(ids(switched), QList<int>{p2});  // reported once control is back

    // The deleted playlist's cues go from memory and storage in the
    // background.
    QTRY_VERIFY(watchA.isNull());
    QVERIFY(!f.cues->getCue(aId));
    QVERIFY(!f.cues->getCue(bId));
    QCOMPARE(f.cues->getCue(c->id()), c);
    // Storage goes from three cues to only c.
    QTRY_COMPARE(f.storedCueCount(), 1);
    QCOMPARE(f.storedNames(), QStringList{"P2"});
}

void PlaylistTreeTest::deleteKeepsASurvivingCurrentPlaylist()
{
    const int p1 = f.newPlaylist("P1");
    f.newPlaylist("P2");
    const int p3 = f.newPlaylist("P3");
    QVERIFY(f.start());
    f.clickRow(2);
    // The operator picks P1 for deletion (as a right-click does) while the
    // cue table still shows P3.
    f.tree->selectionModel()->select(f.model()->index(0, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QSignalSpy switched(f.manager, &GroupedPlaylistManager::playlistSwitched);

    invoke("onDeletePlaylist");
    // The wait lets queued work run, so a late switch to another playlist would appear in the spy.
    QTest::qWait(20);
    QCOMPARE(f.rowNames(), (QStringList{"P2", "P3"}));
    QCOMPARE(f.manager->currentPlaylistId(), p3);
    QCOMPARE(ids(switched), QList<int>{p3});  // never the first playlist
    QCOMPARE(f.selectedRows(), QList<int>{1});  // the tree shows what the table shows
    QVERIFY(!f.manager->hasPlaylist(p1));
}

void PlaylistTreeTest::deleteWithoutSelectionDoesNothing()
{
    f.newPlaylist("P1");
    QVERIFY(f.start());
    f.tree->selectionModel()->clearSelection();
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);
    // With nothing selected, the slot must stay silent and change nothing, even though a playlist
    // exists.
    invoke("onDeletePlaylist");
    QVERIFY(status.isEmpty());
    QCOMPARE(f.storedNames(), QStringList{"P1"});
}

void PlaylistTreeTest::deleteRemovesCuesNotYetLoaded()
{
    const int p1 = f.newPlaylist("Imported");
    // This cue is only in storage and not loaded in memory; the deletion must still remove it from
    // storage.
    const int stored = f.addStoredCue(p1, "imported");
    QVERIFY(stored > 0);
    QVERIFY(!f.cues->getCue(stored));
    QVERIFY(f.start());
    f.clickRow(0);
    invoke("onDeletePlaylist");
    QTRY_COMPARE(f.storedCueCount(), 0);
    QVERIFY(!f.cues->getCue(stored));
    // Deleting the only playlist leaves no current playlist, reported as -1.
    QTRY_COMPARE(f.manager->currentPlaylistId(), -1);
}

void PlaylistTreeTest::deletingALargePlaylistNeverHoldsTheWindow()
{
    // A large shown playlist, its cues with waveforms, in memory as after an
    // import; another playlist that stays.
    constexpr int kCues = 4000;
    const int big = f.newPlaylist("Big");
    const int other = f.newPlaylist("Other");
    Cue* kept = f.addCue(other, "kept");
    const QString audio = f.audioFile("song");
    QList<int> cueIds;
    // All 4000 cue saves and playlist links are committed together, and each cue is then
    // registered in memory as an import would do.
    QVERIFY(f.db()->beginTransaction());
    for (int i = 0; i < kCues; ++i) {
        auto* cue = new Cue(-1, QStringLiteral("cue %1").arg(i), audio);
        cue->setDuration(180000);
        cue->setWaveform(QList<float>(Cue::kWaveformTargetPoints, 0.5f));
        QVERIFY(cue->saveToDatabase(true));
        QVERIFY(f.db()->insertPlaylistSong(big, cue->id(), i));
        cueIds.append(cue->id());
        f.cues->registerImportedCue(cue);
    }
    QVERIFY(f.db()->commitTransaction());
    QVERIFY(f.start());
    f.clickRow(0);
    QSignalSpy switched(f.manager, &GroupedPlaylistManager::playlistSwitched);

    // The longest the window waits between two turns of its event loop,
    // from the click on.
    QElapsedTimer sinceTurn;
    qint64 longestMs = 0;
    // A zero-interval timer fires once per turn of the event loop. Each timeout records the gap
    // since the previous one, so longestMs ends up as the longest time the loop was blocked.
    QTimer turns;
    turns.setInterval(0);
    connect(&turns, &QTimer::timeout, this, [&] { longestMs = std::max(longestMs, sinceTurn.restart()); });
    sinceTurn.start();
    turns.start();
    invoke("onDeletePlaylist");
    // The row must disappear before control returns, while the cues are removed afterwards.
    QCOMPARE(f.rowNames(), QStringList{"Other"});  // gone from the panel at once
    QTRY_COMPARE(ids(switched), QList<int>{other});
    // Removing 4000 cues can take a long time, so the wait is extended to 60 s until only the kept
    // cue remains in storage.
    QTRY_COMPARE_WITH_TIMEOUT(f.storedCueCount(), 1, 60000);
    QTRY_VERIFY(!f.cues->getCue(cueIds.last()));
    turns.stop();
    // If any single stretch of deletion work kept the loop from turning for more than 100 ms, the
    // window would have frozen for that long.
    QVERIFY2(longestMs <= 100, qPrintable(QStringLiteral("the window waited %1 ms").arg(longestMs)));
    QVERIFY(!f.cues->getCue(cueIds.first()));
    QCOMPARE(f.cues->getCue(kept->id()), kept);
    QCOMPARE(f.storedNames(), QStringList{"Other"});
}

void PlaylistTreeTest::failedDeleteRollsEverythingBack()
{
    const int p1 = f.newPlaylist("P1");
    const int p2 = f.newPlaylist("P2");
    Cue* a = f.addCue(p1, "a");
    const int aId = a->id();
    const int stored = f.addStoredCue(p2, "late");
    QVERIFY(f.start());
    // Both playlists are selected, so one deletion covers P1 and then P2.
    f.tree->selectAll();
    // The database refuses to note P2 as going, after P1.
    QVERIFY(f.db()->execute(QStringLiteral("CREATE TRIGGER refuse_playlist_delete BEFORE INSERT ON app_metadata "
                                           "WHEN NEW.key = 'unfinished_import:%1' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                .arg(p2))
                .lastError()
                .type()
            == QSqlError::NoError);
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);

    invoke("onDeletePlaylist");
    // The failure is reported with the same 3000 ms timeout as a successful delete.
    QCOMPARE(messages(status), QStringList{"删除失败：数据库错误@3000"});
    QTest::qWait(50);  // nothing goes in the background either
    // P1 was noted first and taken back with P2: both whole, with their cues.
    QCOMPARE(f.storedNames(), (QStringList{"P1", "P2"}));
    QCOMPARE(f.rowNames(), (QStringList{"P1", "P2"}));
    // Both the loaded cue of P1 and the storage-only cue of P2 must still be linked to their
    // playlists.
    QCOMPARE(f.cues->getPlaylistCueIds(p1), QList<int>{aId});
    QCOMPARE(f.cues->getPlaylistCueIds(p2), QList<int>{stored});
    QCOMPARE(f.storedCueCount(), 2);
    QVERIFY(f.cues->getCue(aId));  // back in memory
    // The rollback must close the transaction, or the next database write would run inside it.
    QVERIFY(!f.db()->isTransactionOpen());
}

void PlaylistTreeTest::pasteCopiesEveryCueWithItsSettings()
{
    // The source has play mode 4, so the check below shows that the copy does not inherit it.
    const int p1 = f.newPlaylist("Act 1", 4);
    const int p2 = f.newPlaylist("Act 2");
    // The first cue gets a saved value for every setting compared below. The second cue keeps its
    // defaults. The late cue exists only in storage.
    Cue* first = f.addCue(p1, "first");
    first->setAlias("Entrance");
    first->setRemark("cue 12");
    first->setVolumeA(70);
    first->setVolumeB(30);
    first->setVolumeChoose(1);
    first->setPreWait(1500);
    first->setLoopCount(3);
    first->setLoopRange(1000, 9000, true);
    first->setFadeEnabled(true);
    first->setFadeDurations(500, 700);
    first->setVolumeEnvelope({0, 5000}, {1.0, 0.5});
    first->setEnvelopeEnabled(true);
    first->setColor("#5a3a3a");
    first->setPanEnvelope({0, 4000}, {-1.0, 1.0});
    first->setPanEnvelopeEnabled(true);
    first->setWaveform(QList<float>(Cue::kWaveformTargetPoints, 0.25f));
    first->setLufs(-20.0);
    QVERIFY(first->saveToDatabase(true));
    Cue* second = f.addCue(p1, "second");
    const int late = f.addStoredCue(p1, "late");
    QVERIFY(f.start());
    f.clickRow(0);
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);
    QSignalSpy switched(f.manager, &GroupedPlaylistManager::playlistSwitched);
    QSignalSpy started(f.manager, &GroupedPlaylistManager::batchOperationStarted);
    QSignalSpy finished(f.manager, &GroupedPlaylistManager::batchOperationFinished);

    invoke("onCopyPlaylist");
    invoke("onPastePlaylist");
    // One copy message and one paste message at 1000 ms each; the paste counts one playlist, not
    // its three cues.
    QCOMPARE(messages(status), (QStringList{"已复制播放列表标记@1000", "已复制 1 项@1000"}));
    QCOMPARE(started.size(), 1);
    QCOMPARE(finished.size(), 1);
    // With Act 1 as the current row, the copy goes right after it, before Act 2, under the source
    // name with a suffix.
    QCOMPARE(f.rowNames(), (QStringList{"Act 1", "Act 1 副本", "Act 2"}));
    const int copy = f.rowIds().at(1);
    QCOMPARE(f.rowIds().at(2), p2);
    QCOMPARE(f.manager->currentPlaylistId(), copy);
    QCOMPARE(ids(switched).last(), copy);
    QCOMPARE(f.selectedRows(), QList<int>{1});
    QCOMPARE(f.manager->playModeOf(copy), int(CueManager::SingleLoop));

    const QList<int> copied = f.cues->getPlaylistCueIds(copy);
    QCOMPARE(copied.size(), 3);
    const QList<int> sources{first->id(), second->id(), late};
    // Copy and source are both read back from storage, so the comparison covers what was saved,
    // not just what is in memory; every copy must also have a new id.
    for (int i = 0; i < 3; ++i) {
        // Read back from storage: what a restart would see.
        Cue stored;
        QVERIFY(stored.loadFromDatabase(copied[i]));
        Cue original;
        QVERIFY(original.loadFromDatabase(sources[i]));
        QVERIFY(copied[i] != sources[i]);
        QCOMPARE(stored.filePath(), original.filePath());
        QCOMPARE(stored.name(), original.name());
        QCOMPARE(stored.alias(), original.alias());
        QCOMPARE(stored.remark(), original.remark());
        QCOMPARE(stored.durationMs(), original.durationMs());
        QCOMPARE(stored.volumeA(), original.volumeA());
        QCOMPARE(stored.volumeB(), original.volumeB());
        QCOMPARE(stored.volumeChoose(), original.volumeChoose());
        QCOMPARE(stored.preWaitMs(), original.preWaitMs());
        QCOMPARE(stored.loopCount(), original.loopCount());
        QCOMPARE(stored.loopStartMs(), original.loopStartMs());
        QCOMPARE(stored.loopEndMs(), original.loopEndMs());
        QCOMPARE(stored.fadeEnabled(), original.fadeEnabled());
        QCOMPARE(stored.fadeInMs(), original.fadeInMs());
        QCOMPARE(stored.fadeOutMs(), original.fadeOutMs());
        QCOMPARE(stored.envelopeEnabled(), original.envelopeEnabled());
        QCOMPARE(stored.envelopeTimes(), original.envelopeTimes());
        QCOMPARE(stored.envelopeGains(), original.envelopeGains());
        QCOMPARE(stored.panEnvelopeEnabled(), original.panEnvelopeEnabled());
        QCOMPARE(stored.panEnvelopeTimes(), original.panEnvelopeTimes());
        QCOMPARE(stored.panEnvelopePositions(), original.panEnvelopePositions());
        QCOMPARE(stored.color(), original.color());
        QVERIFY(f.cues->getCue(copied[i]));
    }
    QCOMPARE(f.cues->getCue(copied[0])->alias(), QString("Entrance"));
    QCOMPARE(f.cues->getCue(copied[0])->loopStartMs(), qint64(1000));
    QList<float> peaks;
    // The waveform is checked through the compressed store rather than through a Cue field, and it
    // must keep all of its points.
    QVERIFY(f.db()->loadWaveformDataCompressed(copied[0], peaks, nullptr));
    QCOMPARE(peaks.size(), Cue::kWaveformTargetPoints);
    // The sources stay where they were.
    QCOMPARE(f.cues->getPlaylistCueIds(p1), sources);
}

void PlaylistTreeTest::pasteGoesToTheEndWithoutCurrentRow()
{
    f.newPlaylist("A");
    f.newPlaylist("B");
    QVERIFY(f.start());
    f.clickRow(0);
    invoke("onCopyPlaylist");
    // With no selected row, the paste appends at the end.
    f.tree->selectionModel()->clear();
    invoke("onPastePlaylist");
    QCOMPARE(f.rowNames(), (QStringList{"A", "B", "A 副本"}));
    invoke("onPastePlaylist");  // the mark stays across pastes
    // Unlike new playlists, pasted copies are not numbered, so two pastes give two rows with the
    // same name.
    QCOMPARE(f.rowNames(), (QStringList{"A", "B", "A 副本", "A 副本"}));
}

void PlaylistTreeTest::pasteWithoutOrWithDeletedMarkDoesNothing()
{
    f.newPlaylist("A");
    f.newPlaylist("B");
    QVERIFY(f.start());
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);
    f.clickRow(0);
    // Pasting before anything is copied does nothing and sends no message.
    invoke("onPastePlaylist");
    QVERIFY(status.isEmpty());

    invoke("onCopyPlaylist");
    invoke("onDeletePlaylist");
    QTest::qWait(20);
    status.clear();
    // The marked playlist is gone, so the paste must add nothing and stay silent.
    invoke("onPastePlaylist");
    QCOMPARE(f.rowNames(), QStringList{"B"});
    QVERIFY(status.isEmpty());
}

void PlaylistTreeTest::playModesAreStoredPerPlaylist()
{
    const int p1 = f.newPlaylist("P1");
    const int p2 = f.newPlaylist("P2", 2);
    QVERIFY(f.start());
    QVERIFY(f.manager->setPlaylistPlayMode(p1, 5));
    QCOMPARE(f.manager->playModeOf(p1), 5);
    QCOMPARE(f.manager->playModeOf(p2), 2);
    // An id that was never created is refused and nothing is stored.
    QVERIFY(!f.manager->setPlaylistPlayMode(4242, 1));
    QList<PlaylistGroup> groups;
    // The modes are read back from storage in creation order: P1's new mode 5 and P2's original 2.
    QVERIFY(f.db()->loadAllPlaylistGroups(groups));
    QCOMPARE(groups.at(0).playMode, 5);
    QCOMPARE(groups.at(1).playMode, 2);

    QComboBox* combo = f.manager->playModeCombo();
    QVERIFY(combo);
    QCOMPARE(combo->count(), 6);
    QCOMPARE(combo->itemText(0), QString("单曲循环"));
    QCOMPARE(combo->itemText(5), QString("自定义随机播放"));
}

void PlaylistTreeTest::playingPlaylistCarriesTheDot()
{
    const int p1 = f.newPlaylist("P1");
    const int p2 = f.newPlaylist("P2");
    QVERIFY(f.start());
    f.clickRow(0);
    QSignalSpy switched(f.manager, &GroupedPlaylistManager::playlistSwitched);
    f.manager->setPlayingPlaylistId(p2);
    // Only the playing row carries a pixmap decoration; the current row shown in the table gets
    // none.
    QVERIFY(f.model()->item(0)->data(Qt::DecorationRole).isNull());
    QVERIFY(!f.model()->item(1)->data(Qt::DecorationRole).value<QPixmap>().isNull());
    // Setting a different playing playlist rebuilds the rows, and the rebuild reports the current
    // playlist again.
    QCOMPARE(ids(switched), QList<int>{p1});  // the rebuild reports the current playlist again
    f.manager->setPlayingPlaylistId(p2);
    // Setting the same playing playlist a second time causes no rebuild and no further report.
    QCOMPARE(switched.size(), 1);
}

void PlaylistTreeTest::contextMenuEntriesFollowThePosition()
{
    f.newPlaylist("P1");
    QVERIFY(f.start());
    auto* menu = f.tree->findChild<QMenu*>();
    QVERIFY(menu);
    auto visible = [menu] {
        QStringList texts;
        for (QAction* action : menu->actions()) {
            if (action->isVisible() && !action->isSeparator())
                texts.append(action->text());
        }
        return texts;
    };
    // On a row, every row entry shows; the paste entry is absent because nothing has been copied
    // yet.
    Q_EMIT f.tree->customContextMenuRequested(f.rowCenter(0));
    QCOMPARE(visible(), (QStringList{"添加播放列表", "复制列表", "重命名", "删除", "导出通用M3U8列表", "导出工程文件",
                                     "导出Exdel节目单"}));
    menu->close();
    f.clickRow(0);
    QMetaObject::invokeMethod(f.manager, "onCopyPlaylist");
    // The point lies below the single row, so the menu offers only adding and pasting the marked
    // playlist.
    Q_EMIT f.tree->customContextMenuRequested(QPoint(10, 300));  // empty space
    QCOMPARE(visible(), (QStringList{"添加播放列表", "粘贴列表到此处"}));
    menu->close();
}

void PlaylistTreeTest::showModeRoundTrip()
{
    f.newPlaylist("P1");
    QVERIFY(f.start());
    // Show mode must remove editing, the context menu, dropping and the add button, and turning it
    // off must restore each one.
    f.manager->setShowMode(true);
    QCOMPARE(f.tree->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(f.tree->contextMenuPolicy(), Qt::NoContextMenu);
    QCOMPARE(f.tree->dragDropMode(), QAbstractItemView::NoDragDrop);
    QVERIFY(addButton()->isHidden());
    Q_EMIT f.tree->customContextMenuRequested(f.rowCenter(0));
    QVERIFY(!f.tree->findChild<QMenu*>()->isVisible());

    f.manager->setShowMode(false);
    // When show mode is turned off, the tree accepts drops but never starts drags.
    QCOMPARE(f.tree->editTriggers(), QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    QCOMPARE(f.tree->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(f.tree->dragDropMode(), QAbstractItemView::DropOnly);
    QVERIFY(!f.tree->dragEnabled());
    QVERIFY(!addButton()->isHidden());
}

void PlaylistTreeTest::exportsAskForASelectedPlaylist()
{
    f.newPlaylist("P1");
    QVERIFY(f.start());
    f.tree->selectionModel()->clear();
    // With no selection, each export shows a message box that answerMessageBox closes, and it
    // returns the box's title and text joined by "/".
    QCOMPARE(PlaylistTreeFixture::answerMessageBox([&] { invoke("onExportM3U8"); }),
             QString("提示/请先选择一个播放列表"));
    QCOMPARE(PlaylistTreeFixture::answerMessageBox([&] { invoke("onExportExcelProgram"); }),
             QString("提示/请先选择一个播放列表"));
    QCOMPARE(PlaylistTreeFixture::answerMessageBox([&] { invoke("onExportProject"); }),
             QString("提示/请先选择一个播放列表"));
}

QTEST_MAIN(PlaylistTreeTest)
#include "PlaylistTreeTest.moc"
