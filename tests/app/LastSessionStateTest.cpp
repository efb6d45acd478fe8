/*
 * Tests LastSessionState, which saves the shown playlist, the selected cue and the playback
 * position to settings and restores them onto a table and a tree with real list managers. Each
 * test builds a Rig whose Sources lambdas stand in for the window: they report the selection and
 * record each cue the session asks to show or to select in the table. Settings are reset before
 * each test, and the fixture's two playlists supply the cues and ids.
 */
#include "app/LastSessionState.h"
#include "lists/GroupedPlaylistManager.h"
#include "lists/TrackListManager.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"

#include "MainWindowFixture.h"

#include <QSettings>
#include <QTableView>
#include <QTreeView>
#include <QtTest>

#include <memory>

// The last playback and selection on the real lists, without the window: a
// table and a tree over the fixture's two playlists.
class LastSessionStateTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;

    // The unique_ptr members are destroyed before the views they were given, since members go in
    // reverse order of declaration.
    struct Rig {
        QTableView table;
        QTreeView treeView;
        WaveformWidget view;
        std::unique_ptr<TrackListManager> list;
        std::unique_ptr<GroupedPlaylistManager> tree;
        std::unique_ptr<LastSessionState> session;
        // Both what selectedCue reports and what showCue sets, so a shown cue counts as selected
        // afterwards.
        Cue* selected = nullptr;
        QList<Cue*> shown;
        QList<Cue*> selectedInTable;
        int selectInTableCalls = 0;

        Rig()
        {
            list = std::make_unique<TrackListManager>(&table);
            tree = std::make_unique<GroupedPlaylistManager>(&treeView, nullptr, nullptr);
            // The window's playlist switch fills the table.
            QObject::connect(tree.get(), &GroupedPlaylistManager::playlistSwitched, list.get(),
                             [this](int id) { list->loadPlaylist(id); });
            LastSessionState::Parts parts{list.get(), tree.get(), &treeView, &view};
            LastSessionState::Sources sources;
            sources.shownPlaylistId = [this] { return tree->currentPlaylistId(); };
            sources.selectedCue = [this] { return selected; };
            sources.showCue = [this](Cue* cue) {
                selected = cue;
                shown << cue;
            };
            sources.selectCueInTable = [this](Cue* cue) {
                ++selectInTableCalls;
                selectedInTable << cue;
            };
            session = std::make_unique<LastSessionState>(parts, sources);
        }
    };

    // SettingsWriter's pending writes are flushed first, so the value written directly is the last
    // one stored.
    static void store(const QString& key, const QVariant& value)
    {
        SettingsWriter::flush();
        QSettings().setValue(key, value);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(f.initOnce()); }
    void init() { f.resetSettings(); }
    void whatIsSavedIsWhatIsReadBack();
    void theSelectionComesBack_data();
    void theSelectionComesBack();
    void thePlayedCueComesBackSelectedWithItsPosition();
};

void LastSessionStateTest::whatIsSavedIsWhatIsReadBack()
{
    Rig rig;
    rig.tree->selectPlaylist(f.secondPlaylist);
    QCOMPARE(rig.tree->currentPlaylistId(), f.secondPlaylist);
    rig.selected = f.cue(f.secondPlaylist, 1);
    rig.session->savePlayback();
    rig.session->saveSelection();
    SettingsWriter::flush();

    const QSettings settings;
    QCOMPARE(settings.value(SettingsKeys::kLastPlaylistId).toInt(), f.secondPlaylist);
    // No cue is playing, so the saved cue id is -1.
    QCOMPARE(settings.value(SettingsKeys::kLastCueId).toInt(), -1);  // nothing plays
    const LastSessionState::Selection selection = LastSessionState::storedSelection();
    QCOMPARE(selection.playlistId, f.secondPlaylist);
    QCOMPARE(selection.cueId, f.secondIds.at(1));
}

void LastSessionStateTest::theSelectionComesBack_data()
{
    // Which playlist is stored (0 first, 1 second, 2 one that is gone, -1
    // none), which of its cues (-1 none, 9 one that is gone).
    QTest::addColumn<int>("playlist");
    QTest::addColumn<int>("cueRow");
    QTest::addColumn<int>("shownPlaylist");
    QTest::addColumn<int>("selectInTableCalls");
    // shownPlaylist indexes the same list as playlist: a missing or unknown playlist falls back to
    // the first one, with no selection in the table.
    QTest::newRow("stored cue") << 1 << 1 << 1 << 1;
    QTest::newRow("stored cue gone") << 1 << 9 << 1 << 1;
    QTest::newRow("playlist gone") << 2 << 0 << 0 << 0;
    QTest::newRow("first start") << -1 << -1 << 0 << 0;
}

void LastSessionStateTest::theSelectionComesBack()
{
    QFETCH(int, playlist);
    QFETCH(int, cueRow);
    QFETCH(int, shownPlaylist);
    QFETCH(int, selectInTableCalls);
    const QList<int> playlists{f.firstPlaylist, f.secondPlaylist, 9999};
    // Only playlist 0 uses the first playlist's ids; every other case draws from the second's.
    const QList<int>& ids = playlist == 0 ? f.firstIds : f.secondIds;
    LastSessionState::Selection selection;
    selection.playlistId = playlist < 0 ? -1 : playlists.at(playlist);
    // value() gives 99999 for row 9, an id no cue has; e.g. "stored cue gone" stores the second
    // playlist with cue id 99999.
    selection.cueId = cueRow < 0 ? -1 : ids.value(cueRow, 99999);

    Rig rig;
    rig.session->restoreSelection(selection);
    QCOMPARE(rig.tree->currentPlaylistId(), playlists.at(shownPlaylist));
    QTRY_COMPARE(rig.selectInTableCalls, selectInTableCalls);
    // Once the expected count is reached, a short wait catches any late extra selection.
    QTest::qWait(20);  // nothing more comes
    QCOMPARE(rig.selectInTableCalls, selectInTableCalls);
    if (selectInTableCalls > 0)
        QCOMPARE(rig.selectedInTable.first(), cueRow == 9 ? nullptr : f.cue(f.secondPlaylist, cueRow));
}

void LastSessionStateTest::thePlayedCueComesBackSelectedWithItsPosition()
{
    store(SettingsKeys::kLastPlaylistId, f.secondPlaylist);
    store(SettingsKeys::kLastCueId, f.secondIds.at(1));
    store(SettingsKeys::kLastPosition, 1500);
    Rig rig;
    // Restored from the three settings stored above: the cue comes back selected in row 1, shown
    // once, with the playhead at 1500 ms.
    rig.session->restorePlayback();
    QCOMPARE(rig.tree->currentPlaylistId(), f.secondPlaylist);
    Cue* played = f.cue(f.secondPlaylist, 1);
    QTRY_COMPARE(rig.shown.size(), 1);
    QCOMPARE(rig.shown.first(), played);
    QCOMPARE(rig.list->selectedRow(), 1);
    QCOMPARE(rig.view.playheadMs(), qint64(1500));
}

QTEST_MAIN(LastSessionStateTest)
#include "LastSessionStateTest.moc"
