/*
 * Drives a real playlist tree from the fixture with synthetic mouse and drag events, and checks
 * both the rows shown and the names stored in the database. init() stores P1, P2 and P3 before
 * start() builds the tree, so every test begins with those three rows in that order. Status
 * messages are caught from GroupedPlaylistManager::statusMessage and turned into "text@number"
 * strings by messages(). Cue drags from the table go through the manager's onExternalDrag calls
 * with global points, and file drops go through Qt drag events sent to the viewport.
 */
#include "PlaylistTreeFixture.h"
#include "support/LogCapture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QScopeGuard>
#include <QtTest>

// Dragging on the playlist tree: playlists reordered and copied with the
// mouse, cues from the cue table dropped on a playlist, and the project and
// M3U8 files it takes from outside.
class PlaylistTreeDragTest : public QObject {
    Q_OBJECT

public:
    // Where a dragged row is released: the upper or lower half of a row, or empty space under the
    // last one.
    enum Target { UpperHalf, LowerHalf, BelowAllRows };
    Q_ENUM(Target)

private:
    PlaylistTreeFixture f;

    QWidget* viewport() const { return f.tree->viewport(); }
    // Upper and lower points stay 3 and 2 px inside the row's edges. BelowAllRows ignores row and
    // lies 60 px under the last row: a last row whose bottom is 59 gives y = 119.
    QPoint targetPoint(Target target, int row) const
    {
        if (target == BelowAllRows) {
            const QRect last = f.tree->visualRect(f.model()->index(f.model()->rowCount() - 1, 0));
            return QPoint(last.center().x(), last.bottom() + 60);
        }
        const QRect rect = f.tree->visualRect(f.model()->index(row, 0));
        return QPoint(rect.center().x(), target == UpperHalf ? rect.top() + 3 : rect.bottom() - 2);
    }
    // A single move straight from the press to the target is enough for the tree to start its
    // drag. The modifiers are held only on the press, and the release carries none.
    void dragRow(int row, const QPoint& to, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mousePress(viewport(), Qt::LeftButton, modifiers, f.rowCenter(row));
        QTest::mouseMove(viewport(), to);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, to);
    }
    // onExternalDragMoved takes global coordinates, so the row centre is mapped out of the
    // viewport.
    QPoint globalRow(int row) const { return viewport()->mapToGlobal(f.rowCenter(row)); }
    QBrush background(int row) const { return f.model()->item(row)->background(); }
    // Each emission becomes its text, "@" and its second argument, so one comparison checks both
    // values and the number of messages.
    static QStringList messages(const QSignalSpy& spy)
    {
        QStringList list;
        for (const QList<QVariant>& args : spy)
            list.append(args.at(0).toString() + "@" + QString::number(args.at(1).toInt()));
        return list;
    }
    // The caller owns the returned object; every call site here puts it in a unique_ptr.
    static QMimeData* urlData(const QStringList& paths)
    {
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        mime->setUrls(urls);
        return mime;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(f.initDatabase()); }
    // The playlists are stored before start(), so the new tree loads them as its first three rows.
    void init()
    {
        f.reset();
        f.newPlaylist("P1");
        f.newPlaylist("P2");
        f.newPlaylist("P3");
        QVERIFY(f.start());
    }
    // Leaves the shared database and settings emptied when the test case ends.
    void cleanupTestCase() { f.reset(); }

    void reorderByDragging_data();
    void reorderByDragging();
    void refusedReorderSaysSoAndShowsTheStoredOrder();
    void pressWithoutMovingMovesNothing();
    void ctrlDragCopiesTheSelectedPlaylists();
    void ctrlPressOnASelectedRowLeavesItOut();
    void dropIndicatorIsDrawnAtTheDropRow();
    void showModeStartsNoPlaylistDrag();
    void cueDragHighlightsOneRowAndPulsesOnDrop();
    void fileDragFilter_data();
    void fileDragFilter();
    void droppedProjectBecomesTheCurrentPlaylist();
    void dropWithoutProjectOrListIsIgnored();
};

void PlaylistTreeDragTest::reorderByDragging_data()
{
    QTest::addColumn<int>("fromRow");
    QTest::addColumn<Target>("target");
    QTest::addColumn<int>("targetRow");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("P2 onto the lower half of P3") << 1 << LowerHalf << 2 << QStringList{"P1", "P3", "P2"};
    QTest::newRow("P2 onto the upper half of P1") << 1 << UpperHalf << 0 << QStringList{"P2", "P1", "P3"};
    QTest::newRow("P3 onto the upper half of P2") << 2 << UpperHalf << 1 << QStringList{"P1", "P3", "P2"};
    QTest::newRow("P1 below every row") << 0 << BelowAllRows << -1 << QStringList{"P2", "P3", "P1"};
    QTest::newRow("P1 back onto itself") << 0 << LowerHalf << 0 << QStringList{"P1", "P2", "P3"};
}

void PlaylistTreeDragTest::reorderByDragging()
{
    QFETCH(int, fromRow);
    QFETCH(Target, target);
    QFETCH(int, targetRow);
    QFETCH(QStringList, expected);
    // The dragged playlist is found again by id, since its row changes with the move.
    const int dragged = f.rowIds().at(fromRow);
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);

    dragRow(fromRow, targetPoint(target, targetRow));
    QCOMPARE(f.rowNames(), expected);
    QCOMPARE(f.storedNames(), expected);
    // Every row expects the same single message, the drop of P1 onto itself included.
    QCOMPARE(messages(status), QStringList{"已移动 1 项@1000"});
    // The selection follows the moved playlist to its new row.
    QCOMPARE(f.selectedRows(), QList<int>{int(f.rowIds().indexOf(dragged))});
    // After the release the viewport must be back to the arrow cursor, with no drag cursor left on
    // it.
    QCOMPARE(viewport()->cursor().shape(), Qt::ArrowCursor);
}

// A move the database refuses (a full disk, a read-only file; here SQLite's
// query_only switch) is not reported as done: the tree keeps the stored
// order and says why.
void PlaylistTreeDragTest::refusedReorderSaysSoAndShowsTheStoredOrder()
{
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);
    f.db()->execute(QStringLiteral("PRAGMA query_only = ON"));
    // Turns writes back on however the test leaves, even when a failed QCOMPARE returns early,
    // because the next init() must delete rows.
    const auto takeWritesAgain = qScopeGuard([this] { f.db()->execute(QStringLiteral("PRAGMA query_only = OFF")); });

    dragRow(1, targetPoint(LowerHalf, 2));
    const QStringList unchanged{"P1", "P2", "P3"};
    QCOMPARE(f.rowNames(), unchanged);
    QCOMPARE(f.storedNames(), unchanged);
    // A different text, and 5000 as second argument against 1000 for a move that succeeded.
    QCOMPARE(messages(status), QStringList{"移动失败：没有写入权限@5000"});
}

void PlaylistTreeDragTest::pressWithoutMovingMovesNothing()
{
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);
    QSignalSpy switched(f.manager, &GroupedPlaylistManager::playlistSwitched);
    const QPoint at = f.rowCenter(1);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, at);
    // A shift of 3 and 4 px is too small to start a drag, so the press acts as an ordinary click.
    QTest::mouseMove(viewport(), at + QPoint(3, 4));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at + QPoint(3, 4));
    QCOMPARE(f.rowNames(), (QStringList{"P1", "P2", "P3"}));
    QVERIFY(status.isEmpty());
    QCOMPARE(f.selectedRows(), QList<int>{1});
    // The click still selects P2 and switches to it exactly once.
    QCOMPARE(switched.size(), 1);
}

void PlaylistTreeDragTest::ctrlDragCopiesTheSelectedPlaylists()
{
    // The plain click selects P1; dragRow's Ctrl press on P2 adds it, so both are dragged.
    f.clickRow(0);
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);
    dragRow(1, targetPoint(BelowAllRows, -1), Qt::ControlModifier);
    // The copies are appended at the drop position, below all rows, in row order, each name given
    // the copy suffix.
    QCOMPARE(f.rowNames(), (QStringList{"P1", "P2", "P3", "P1 副本", "P2 副本"}));
    QCOMPARE(f.storedNames(), f.rowNames());
    QCOMPARE(messages(status), QStringList{"已复制 2 项@1000"});
    QCOMPARE(f.selectedRows(), (QList<int>{3, 4}));
    // The first copy becomes the current playlist.
    QCOMPARE(f.manager->currentPlaylistId(), f.rowIds().at(3));
}

void PlaylistTreeDragTest::ctrlPressOnASelectedRowLeavesItOut()
{
    f.clickRow(0);
    f.clickRow(1, Qt::ControlModifier);
    QCOMPARE(f.selectedRows(), (QList<int>{0, 1}));
    // Ctrl held again on P2 takes it out of the selection and of the drag.
    dragRow(1, targetPoint(UpperHalf, 0), Qt::ControlModifier);
    // Only P1 was copied, and it lands above row 0 because the release was on that row's upper
    // half.
    QCOMPARE(f.rowNames(), (QStringList{"P1 副本", "P1", "P2", "P3"}));
}

void PlaylistTreeDragTest::dropIndicatorIsDrawnAtTheDropRow()
{
    // The colour of the tree's drop line, checked pixel by pixel in a grab of the viewport.
    const QColor indicator(0x00, 0xc8, 0xff);
    const int x = viewport()->width() / 2;
    QTest::mousePress(viewport(), Qt::LeftButton, {}, f.rowCenter(2));
    // The button stays down, so both grabs are taken mid-drag.
    QTest::mouseMove(viewport(), targetPoint(BelowAllRows, -1));
    const int lastBottom = f.tree->visualRect(f.model()->index(2, 0)).bottom();
    QImage shot = viewport()->grab().toImage();
    // The line lies on the first pixel below the last row and not 20 px further down.
    QCOMPARE(shot.pixelColor(x, lastBottom + 1), indicator);
    QVERIFY(shot.pixelColor(x, lastBottom + 20) != indicator);

    QTest::mouseMove(viewport(), targetPoint(UpperHalf, 0));
    shot = viewport()->grab().toImage();
    QVERIFY(shot.pixelColor(x, lastBottom + 1) != indicator);
    // Above row 0 the line lies on the top edge of the list.
    QVERIFY2(shot.pixelColor(x, 0).blue() > 100, qPrintable(shot.pixelColor(x, 0).name()));
    // Released over row 0's upper half, P3 moves to the top.
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, targetPoint(UpperHalf, 0));
    QCOMPARE(f.rowNames(), (QStringList{"P3", "P1", "P2"}));
}

void PlaylistTreeDragTest::showModeStartsNoPlaylistDrag()
{
    // In show mode a press and move over the rows start no move and post no status message.
    f.manager->setShowMode(true);
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);
    dragRow(0, targetPoint(BelowAllRows, -1));
    QCOMPARE(f.rowNames(), (QStringList{"P1", "P2", "P3"}));
    QVERIFY(status.isEmpty());
}

void PlaylistTreeDragTest::cueDragHighlightsOneRowAndPulsesOnDrop()
{
    const QColor hover(77, 166, 255, 80);
    Cue a(-1, "a", "/show/a.wav");
    Cue b(-1, "b", "/show/b.wav");
    const QList<Cue*> cues{&a, &b};
    // 10 px above the viewport's bottom edge, below the three rows of a 420 px tall tree, where no
    // playlist lies.
    const QPoint empty = viewport()->mapToGlobal(QPoint(10, viewport()->height() - 10));
    QSignalSpy dropped(f.manager, &GroupedPlaylistManager::cueDroppedOnPlaylist);

    f.manager->onExternalDragMoved(globalRow(0));  // no drag under way
    QCOMPARE(background(0).style(), Qt::NoBrush);

    f.manager->onExternalDragStarted();
    for (int row = 0; row < 3; ++row) {
        f.manager->onExternalDragMoved(globalRow(row));
        for (int other = 0; other < 3; ++other) {
            // Exactly one row carries the hover colour at a time; the others keep no brush.
            if (other == row)
                QCOMPARE(background(other).color(), hover);
            else
                QCOMPARE(background(other).style(), Qt::NoBrush);
        }
    }
    f.manager->onExternalDragMoved(empty);
    QCOMPARE(background(2).style(), Qt::NoBrush);
    // Ending over empty space drops nothing, even with cues.
    f.manager->onExternalDragEnded(empty, cues);
    QVERIFY(dropped.isEmpty());

    // The table's drag works in show mode too.
    f.manager->setShowMode(true);
    f.manager->onExternalDragStarted();
    f.manager->onExternalDragMoved(globalRow(1));
    f.manager->onExternalDragEnded(globalRow(1), {});
    QVERIFY(dropped.isEmpty());  // no cues, no drop
    // The highlight is removed although nothing was dropped.
    QCOMPARE(background(1).style(), Qt::NoBrush);

    f.manager->onExternalDragStarted();
    f.manager->onExternalDragMoved(globalRow(1));
    f.manager->onExternalDragEnded(globalRow(1), cues);
    QCOMPARE(dropped.size(), 1);
    // The signal carries the playlist's id, not its row.
    QCOMPARE(dropped.at(0).at(0).toInt(), f.rowIds().at(1));
    QCOMPARE(dropped.at(0).at(1).value<QList<Cue*>>(), cues);

    // By 175 ms the pulse is painting row 1, with the hover's RGB and an alpha between 24 and 80.
    QTest::qWait(175);
    const QBrush pulse = background(1);
    QCOMPARE(pulse.style(), Qt::SolidPattern);
    QCOMPARE(pulse.color().rgb(), QColor(77, 166, 255).rgb());
    QVERIFY(pulse.color().alpha() >= 24 && pulse.color().alpha() <= 80);
    QCOMPARE(background(0).style(), Qt::NoBrush);
    // The pulse ends on its own within 3 s and, looked at again 120 ms later, has not been painted
    // anew.
    QTRY_COMPARE_WITH_TIMEOUT(background(1).style(), Qt::NoBrush, 3000);
    QTest::qWait(120);
    QCOMPARE(background(1).style(), Qt::NoBrush);
}

void PlaylistTreeDragTest::fileDragFilter_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("showMode");
    QTest::addColumn<bool>("accepted");
    // Extensions match whatever their case.
    QTest::newRow("project in capitals") << QStringList{"/show/GALA.CRV"} << false << true;
    QTest::newRow("m3u8 list") << QStringList{"/show/list.m3u8"} << false << true;
    // A project or M3U8 list among other files is enough for the drag to be taken.
    QTest::newRow("audio and a list") << QStringList{"/show/a.wav", "/show/b.M3U8"} << false << true;
    QTest::newRow("audio alone") << QStringList{"/show/a.wav"} << false << false;
    // No URLs, only text.
    QTest::newRow("no files") << QStringList{} << false << false;
    // Show mode refuses even a project file.
    QTest::newRow("show mode") << QStringList{"/show/gala.crv"} << true << false;
}

void PlaylistTreeDragTest::fileDragFilter()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, showMode);
    QFETCH(bool, accepted);
    f.manager->setShowMode(showMode);
    std::unique_ptr<QMimeData> mime(paths.isEmpty() ? new QMimeData : urlData(paths));
    if (paths.isEmpty())
        mime->setText("not a file");
    QDragEnterEvent enter(f.rowCenter(0), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    // A QEvent starts out accepted, so acceptance is cleared first and only the viewport's handler
    // can set it again.
    enter.setAccepted(false);
    QApplication::sendEvent(viewport(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
}

void PlaylistTreeDragTest::droppedProjectBecomesTheCurrentPlaylist()
{
    const QString audio = f.audioFile("song");
    // A project holding one cue that points at a generated 0.2 s WAV; the import names the new
    // playlist after playlistName.
    QJsonObject cue{{"filePath", audio}, {"name", "song"}, {"duration", 0.2}};
    QJsonObject project{{"version", "1.0"}, {"playlistName", "Gala"}, {"cues", QJsonArray{cue}}};
    const QString crv = f.dir.filePath("gala.crv");
    QFile file(crv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(project).toJson());
    file.close();
    QSignalSpy switched(f.manager, &GroupedPlaylistManager::playlistSwitched);
    QSignalSpy status(f.manager, &GroupedPlaylistManager::statusMessage);

    // As a drag from the file manager arrives: enter, move, drop.
    std::unique_ptr<QMimeData> mime(urlData({audio, crv}));
    // The drag also carries the plain WAV, yet only the project adds a playlist, with its one cue.
    QDragEnterEvent enter(f.rowCenter(0), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(f.rowCenter(1), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    QApplication::sendEvent(viewport(), &move);
    QVERIFY(move.isAccepted());
    QDropEvent drop(f.rowCenter(1), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QApplication::sendEvent(viewport(), &drop);
    QVERIFY(drop.isAccepted());
    // The drop returns at once; the file is imported after it, outside the
    // window system's drop handling.
    QCOMPARE(f.rowNames(), (QStringList{"P1", "P2", "P3"}));
    // QTRY waits for the deferred import to add the row.
    QTRY_COMPARE(f.rowNames(), (QStringList{"P1", "P2", "P3", "Gala"}));
    const int gala = f.rowIds().last();
    // The imported playlist becomes current, is announced through playlistSwitched and is the only
    // selected row.
    QCOMPARE(f.manager->currentPlaylistId(), gala);
    QCOMPARE(switched.last().at(0).toInt(), gala);
    QCOMPARE(f.selectedRows(), QList<int>{3});
    QCOMPARE(messages(status), QStringList{"成功导入播放列表: Gala (1个Cue)@3000"});
    QCOMPARE(f.cues->getPlaylistCueIds(gala).size(), 1);
}

void PlaylistTreeDragTest::dropWithoutProjectOrListIsIgnored()
{
    // The entry refuses such a drag (fileDragFilter); a drop that arrives
    // anyway imports nothing.
    LogCapture log;
    std::unique_ptr<QMimeData> mime(urlData({f.audioFile("song"), f.dir.filePath("notes.txt")}));
    QDropEvent drop(f.rowCenter(0), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    // Called directly, past the drag entry that would refuse this data; false means nothing was
    // imported.
    QVERIFY(!f.manager->importDroppedFiles(&drop));
    QVERIFY(!drop.isAccepted());
    // The log line must be written exactly once.
    QCOMPARE(log.count("[Import] No CRV or M3U8 files found in drop"), 1);
    QCOMPARE(f.storedNames(), (QStringList{"P1", "P2", "P3"}));
}

QTEST_MAIN(PlaylistTreeDragTest)
#include "PlaylistTreeDragTest.moc"
