/*
 * Tests RecordingsImport on a Rig made of a bare table, tree view and status bar, with a real
 * TrackListManager and GroupedPlaylistManager over the fixture's playlists, by handing it two
 * freshly written WAV files. The Rig's Sources lambdas stand in for the window: they report a
 * chosen selected cue, record each cue passed to setSelectedCue, read the table's cues and count
 * gain prefills. Each data row picks the selected cue, and the test predicts the insertion index
 * from the playlist's ids before the import. It then checks the ids around that index, the order
 * of the two files, the table's selection, the status text and the single prefill.
 */
#include "app/RecordingsImport.h"
#include "app/StatusMessages.h"
#include "lists/GroupedPlaylistManager.h"
#include "lists/TrackListManager.h"

#include "MainWindowFixture.h"

#include <QItemSelectionModel>
#include <QStatusBar>
#include <QTableView>
#include <QTreeView>
#include <QtTest>

#include <memory>

// Recordings handed back by the recording window, on the real lists over
// the fixture's playlists without the window: where they land in the shown
// playlist and what is selected after.
class RecordingsImportTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;
    // Counts every file written across all data rows, so each row's recordings get new names
    // instead of reusing the earlier row's paths.
    int m_files = 0;

    struct Rig {
        QWidget window;
        QTableView table;
        QTreeView treeView;
        QStatusBar statusBar;
        StatusMessages status{&statusBar};
        std::unique_ptr<TrackListManager> list;
        std::unique_ptr<GroupedPlaylistManager> tree;
        std::unique_ptr<RecordingsImport> import;
        // Returned by sources.selectedCue; while it is null the test expects the recordings at the
        // playlist's end.
        Cue* selected = nullptr;
        // Each cue handed to setSelectedCue, in call order; the test expects exactly one, the
        // second recording.
        QList<Cue*> setSelected;
        int prefills = 0;

        Rig()
        {
            list = std::make_unique<TrackListManager>(&table);
            tree = std::make_unique<GroupedPlaylistManager>(&treeView, nullptr, nullptr);
            // The window's playlist switch fills the table.
            QObject::connect(tree.get(), &GroupedPlaylistManager::playlistSwitched, list.get(),
                             [this](int id) { list->loadPlaylist(id); });
            // Parts holds pointers into this Rig, and import is declared last, so it is destroyed
            // before the widgets and lists it points to.
            RecordingsImport::Parts parts;
            parts.window = &window;
            parts.treeView = &treeView;
            parts.list = list.get();
            parts.tree = tree.get();
            parts.status = &status;
            RecordingsImport::Sources sources;
            sources.selectedCue = [this] { return selected; };
            sources.setSelectedCue = [this](Cue* cue) { setSelected << cue; };
            sources.tableCues = [this] { return list->cues(); };
            sources.prefillGains = [this] { ++prefills; };
            import = std::make_unique<RecordingsImport>(parts, sources);
        }
        // Sorted, so the comparison with {insertAt, insertAt + 1} does not depend on the order the
        // selection model reports rows in.
        QList<int> selectedRows() const
        {
            QList<int> rows;
            for (const QModelIndex& index : table.selectionModel()->selectedRows())
                rows << index.row();
            std::sort(rows.begin(), rows.end());
            return rows;
        }
    };

    // Returns an empty list as soon as one write fails; the caller's size check of 2 catches that.
    QStringList recordings(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString path = f.dir.filePath(QStringLiteral("recording-%1.wav").arg(++m_files));
            if (!TestAudio::writeWav(path, TestAudio::WavSpec{}))
                return {};
            paths << path;
        }
        return paths;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(f.initOnce()); }
    void init() { f.resetSettings(); }
    void recordingsLandAfterTheSelectedCueAndAreSelected_data();
    void recordingsLandAfterTheSelectedCueAndAreSelected();
};

void RecordingsImportTest::recordingsLandAfterTheSelectedCueAndAreSelected_data()
{
    QTest::addColumn<int>("selectedRow");
    QTest::newRow("nothing selected: at the end") << -1;
    QTest::newRow("after the first cue") << 0;
    QTest::newRow("after the third cue") << 2;
}

void RecordingsImportTest::recordingsLandAfterTheSelectedCueAndAreSelected()
{
    QFETCH(int, selectedRow);
    Rig rig;
    // Selecting the playlist also fills the table through the playlistSwitched connection, so the
    // table and the import work on the same playlist.
    rig.tree->selectPlaylist(f.secondPlaylist);
    QCOMPARE(rig.tree->currentPlaylistId(), f.secondPlaylist);
    const QList<int> before = f.cues()->getPlaylistCueIds(f.secondPlaylist);
    if (selectedRow >= 0)
        rig.selected = f.cues()->getCue(before.at(std::min<int>(selectedRow, int(before.size()) - 1)));
    // One past the selected cue, or the end: the selected cue at index 2 of 5 gives 3, and nothing
    // selected gives 5.
    const int insertAt = rig.selected ? int(before.indexOf(rig.selected->id())) + 1 : int(before.size());
    const QStringList paths = recordings(2);
    QCOMPARE(paths.size(), 2);

    rig.import->importRecordings(paths);

    // The ids before insertAt must be unchanged, and the ids from insertAt on must be shifted two
    // places later.
    const QList<int> after = f.cues()->getPlaylistCueIds(f.secondPlaylist);
    QCOMPARE(after.size(), before.size() + 2);
    QCOMPARE(after.mid(0, insertAt), before.mid(0, insertAt));
    QCOMPARE(after.mid(insertAt + 2), before.mid(insertAt));
    Cue* last = f.cues()->getCue(after.at(insertAt + 1));
    QCOMPARE(last->filePath(), paths.at(1));
    QCOMPARE(f.cues()->getCue(after.at(insertAt))->filePath(), paths.at(0));
    // The table shows the new order with the recordings selected.
    QCOMPARE(rig.list->rowCount(), int(after.size()));
    // Both new rows are selected in the table, while only the later one is the window's selected
    // cue.
    QCOMPARE(rig.selectedRows(), (QList<int>{insertAt, insertAt + 1}));
    QCOMPARE(rig.setSelected, QList<Cue*>{last});
    QCOMPARE(rig.prefills, 1);
    // The status text carries the count of imported files, here 2.
    QCOMPARE(rig.statusBar.currentMessage(), QStringLiteral("已导入 2 个录音到当前播放列表"));
}

QTEST_MAIN(RecordingsImportTest)
#include "RecordingsImportTest.moc"
