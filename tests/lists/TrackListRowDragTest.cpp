/*
 * Tests TrackListRowDrag on a bare QTableView over a SongTableModel of four cues. The drag sees
 * the viewport's events through an installed filter, and its Sources callbacks append to plain
 * lists that each test then checks: selections, drops, replaced audio and inserted files. init
 * rebuilds the model, table and drag for every test and clears those lists. Row drags are driven
 * with real mouse press, move and release. File drags are sent as enter, move and drop events,
 * with a grab of the viewport taken before the drop so the painted frame and insert line can be
 * checked.
 */
#include "lists/SongTableModel.h"
#include "lists/TrackListRowDrag.h"
#include "model/Cue.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The drags over the cue table on their own: a table of cues, no track list;
// what each drop hands to its Sources, the insert line and the replace frame
// as painted, and show mode taking nothing.
class TrackListRowDragTest : public QObject {
    Q_OBJECT

private:
    // Hands the viewport's events to the drag, as the track list does.
    class ViewportFilter : public QObject {
    public:
        // Keeps only a pointer; the drag must outlive the filter, which cleanup ensures by
        // resetting the filter first.
        explicit ViewportFilter(TrackListRowDrag* drag) : m_drag(drag) {}
        // Returns what the drag decides, so a true result swallows the event before the table's
        // own drag and drop handling runs.
        bool eventFilter(QObject*, QEvent* event) override { return m_drag->filterViewportEvent(event); }

    private:
        TrackListRowDrag* m_drag;
    };

    // The drag's state copied at the moment its drop callback ran; the defaults stand for no
    // insert row and a move.
    struct Drop {
        QList<Cue*> cues;
        int row = -1;
        bool copy = false;
    };

    // Holds the small files the cues and the dropped URLs point to, for the whole test case.
    QTemporaryDir dir;
    // Parents the four cues, so they outlive each test's model and table and are deleted with the
    // test object.
    QObject cueOwner;
    QList<Cue*> cues;
    std::unique_ptr<QTableView> table;
    std::unique_ptr<SongTableModel> model;
    std::unique_ptr<TrackListRowDrag> drag;
    std::unique_ptr<ViewportFilter> filter;
    // Read by the first Source on each call, so a test may switch it after init.
    bool showMode = false;
    QList<QList<Cue*>> selections;
    QList<Drop> drops;
    QList<QPair<Cue*, QString>> replaced;
    QList<QPair<QList<QUrl>, int>> inserted;

    QWidget* viewport() const { return table->viewport(); }
    // Measured on column 1, so the x offsets below land inside a cell of that column.
    QRect rowRect(int row) const { return table->visualRect(model->index(row, 1)); }
    QPoint rowPoint(int row, double share) const
    {
        const QRect rect = rowRect(row);
        // share 0 is the row's top pixel and 1 its bottom one; with top 30 and height 30, share
        // 0.1 gives y 32 and share 0.9 gives y 56.
        return QPoint(rect.left() + 20, rect.top() + int(share * (rect.height() - 1)));
    }
    // Row 3 is the last of the four cues, so this point is empty viewport 20 px under it.
    QPoint belowLastRow() const { return QPoint(rowPoint(3, 0.5).x(), rowRect(3).bottom() + 20); }
    QString file(const QString& name) const;
    bool sendFileDrag(const QStringList& paths, QPoint pos, QImage* painted);

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void releasedRowDragHandsItsDropOver_data();
    void releasedRowDragHandsItsDropOver();
    void fileDropGoesWhereItsMarkShows_data();
    void fileDropGoesWhereItsMarkShows();
    void showModeTakesNoDragAndNoDrop();
};

// The file only has to exist: four bytes are written, and the path is returned even if the open
// fails.
QString TrackListRowDragTest::file(const QString& name) const
{
    const QString path = dir.filePath(name);
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write("RIFF");
    return path;
}

void TrackListRowDragTest::initTestCase()
{
    QVERIFY(dir.isValid());
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("c%1").arg(i);
        // Ids 1 to 4, names c0 to c3, each pointing at its own file in dir.
        cues.append(new Cue(i + 1, name, file(name + ".wav"), &cueOwner));
    }
}

void TrackListRowDragTest::init()
{
    showMode = false;
    selections.clear();
    drops.clear();
    replaced.clear();
    inserted.clear();
    model = std::make_unique<SongTableModel>();
    model->setCueList(cues);
    table = std::make_unique<QTableView>();
    table->resize(600, 300);
    table->setModel(model.get());
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setMouseTracking(true);
    table->setShowGrid(false);  // as the track list's style has it
    // Drops reach only a widget that takes them, the filter included.
    table->viewport()->setAcceptDrops(true);
    drag = std::make_unique<TrackListRowDrag>(
        table.get(), model.get(),
        TrackListRowDrag::Sources{[this] { return showMode; },
                                  [this](const QList<Cue*>& list) { selections.append(list); },
                                  [this] {
                                      // The state must be read here, because resetDragState clears
                                      // it and the test checks it is cleared afterwards.
                                      drops.append({drag->draggedCues(), drag->insertRow(), drag->isCopyDrag()});
                                      drag->resetDragState();
                                  },
                                  [this](Cue* cue, const QString& path) { replaced.append({cue, path}); },
                                  [this](const QList<QUrl>& urls, int row) { inserted.append({urls, row}); }});
    filter = std::make_unique<ViewportFilter>(drag.get());
    viewport()->installEventFilter(filter.get());
    // The drag needs the pressed index to know which row a following mouse move takes along.
    connect(table.get(), &QAbstractItemView::pressed, drag.get(), &TrackListRowDrag::onPressed);
    table->show();
    // Without an exposed window, visualRect and grab would not give the geometry and pixels the
    // tests measure.
    QVERIFY(QTest::qWaitForWindowExposed(table.get()));
}

void TrackListRowDragTest::cleanup()
{
    // Reverse order of dependence: the filter points at the drag, and the drag at the table and
    // model.
    filter.reset();
    drag.reset();
    table.reset();
    model.reset();
}

void TrackListRowDragTest::releasedRowDragHandsItsDropOver_data()
{
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<int>("selectedBefore");  // -1: none
    QTest::addColumn<int>("pressRow");
    QTest::addColumn<QString>("release");  // "row2-top", "row1-bottom", "below", "margin", "outside"
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<int>("insertRow");
    QTest::addColumn<QList<int>>("dragged");

    QTest::newRow("move into the gap above row 2") << false << -1 << 0 << "row2-top" << true << 2 << QList<int>{0};
    QTest::newRow("lower half of row 1 is the same gap")
        << false << -1 << 0 << "row1-bottom" << true << 2 << QList<int>{0};
    QTest::newRow("below the last row appends") << false << -1 << 1 << "below" << true << 4 << QList<int>{1};
    // Row 0 is selected, then row 2 is pressed with Ctrl, so both rows travel, in row order.
    QTest::newRow("Ctrl copies the selection and the pressed row")
        << true << 0 << 2 << "row1-bottom" << true << 2 << QList<int>{0, 2};
    // x exactly kDragZoneMargin left of the viewport still counts; y is 0.2 into row 1, its upper
    // part, so the insert goes before row 1.
    QTest::newRow("inside the margin around the table still drops")
        << false << -1 << 1 << "margin" << true << 1 << QList<int>{1};
    // One pixel further out: cueDragEnded is still emitted, but the drop callback is not called.
    QTest::newRow("beyond the margin only reports the end") << false << -1 << 1 << "outside" << false << -1
                                                            << QList<int>{1};
}

void TrackListRowDragTest::releasedRowDragHandsItsDropOver()
{
    QFETCH(bool, ctrl);
    QFETCH(int, selectedBefore);
    QFETCH(int, pressRow);
    QFETCH(QString, release);
    QFETCH(bool, dropped);
    QFETCH(int, insertRow);
    QFETCH(QList<int>, dragged);
    QList<Cue*> draggedCues;
    for (int row : dragged)
        draggedCues.append(cues[row]);
    if (selectedBefore >= 0)
        table->selectRow(selectedBefore);
    QSignalSpy started(drag.get(), &TrackListRowDrag::cueDragStarted);
    QSignalSpy ended(drag.get(), &TrackListRowDrag::cueDragEnded);

    const QPoint at = release == "row2-top"  ? rowPoint(2, 0.1)
        : release == "row1-bottom"           ? rowPoint(1, 0.9)
        : release == "below"                 ? belowLastRow()
        : release == "margin"                ? QPoint(-TrackListRowDrag::kDragZoneMargin, rowPoint(1, 0.2).y())
                                             : QPoint(-(TrackListRowDrag::kDragZoneMargin + 1), rowPoint(1, 0.2).y());
    const Qt::KeyboardModifiers modifiers = ctrl ? Qt::ControlModifier : Qt::NoModifier;
    const QPoint press = rowPoint(pressRow, 0.5);
    QTest::mousePress(viewport(), Qt::LeftButton, modifiers, press);
    // A move of startDragDistance plus one is the smallest that starts the drag.
    QTest::mouseMove(viewport(), press + QPoint(0, QApplication::startDragDistance() + 1));
    QCOMPARE(started.size(), 1);
    QVERIFY(drag->isRowDragActive());
    QCOMPARE(drag->isCopyDrag(), ctrl);
    // The dragged rows are selected once, as the drag starts.
    QCOMPARE(selections, QList<QList<Cue*>>{draggedCues});
    QCOMPARE(viewport()->cursor().shape(), ctrl ? Qt::DragCopyCursor : Qt::DragMoveCursor);
    QTest::mouseMove(viewport(), at);
    QTest::mouseRelease(viewport(), Qt::LeftButton, modifiers, at);

    QCOMPARE(ended.size(), 1);
    // The end signal carries the release point in global coordinates, so a receiver outside the
    // table can place it.
    QCOMPARE(ended.first().at(0).toPoint(), viewport()->mapToGlobal(at));
    QCOMPARE(ended.first().at(1).value<QList<Cue*>>(), draggedCues);
    QCOMPARE(drops.size(), dropped ? 1 : 0);
    if (dropped) {
        QCOMPARE(drops.first().cues, draggedCues);
        QCOMPARE(drops.first().row, insertRow);
        QCOMPARE(drops.first().copy, ctrl);
    }
    // Over either way.
    QVERIFY(!drag->isRowDragActive());
    QCOMPARE(drag->insertRow(), -1);
    QVERIFY(drag->draggedCues().isEmpty());
    // Whatever the outcome, the drag cursor set at the start is taken back.
    QCOMPARE(viewport()->cursor().shape(), Qt::ArrowCursor);
}

bool TrackListRowDragTest::sendFileDrag(const QStringList& paths, QPoint pos, QImage* painted)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    // Refused entry means the drag did not take the URLs, and no move or drop follows.
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &move);
    *painted = viewport()->grab().toImage();
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &drop);
    return drop.isAccepted();
}

void TrackListRowDragTest::fileDropGoesWhereItsMarkShows_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("where");  // "upper", "middle", "lower" of row 2, or "below"
    QTest::addColumn<QString>("expected");  // "replace" of row 2, or "insert at N"

    QTest::newRow("upper quarter: before the row") << 1 << "upper" << "insert at 2";
    QTest::newRow("lower quarter: after it") << 1 << "lower" << "insert at 3";
    QTest::newRow("middle half: one file replaces the row's audio") << 1 << "middle" << "replace";
    QTest::newRow("middle half: two files go in before the row") << 2 << "middle" << "insert at 2";
    QTest::newRow("below the last row: at the end") << 1 << "below" << "insert at 4";
}

void TrackListRowDragTest::fileDropGoesWhereItsMarkShows()
{
    QFETCH(int, files);
    QFETCH(QString, where);
    QFETCH(QString, expected);
    QStringList paths;
    for (int i = 0; i < files; ++i)
        paths.append(file(QStringLiteral("new%1.wav").arg(i)));
    const QRect row2 = rowRect(2);
    // Top+1 and bottom-1 fall in the upper and lower quarters of row 2, and the centre in its
    // middle half.
    const QPoint at(100, where == "upper" ? row2.top() + 1
                         : where == "lower" ? row2.bottom() - 1
                         : where == "middle" ? row2.center().y()
                                             : belowLastRow().y());
    QImage painted;
    QVERIFY(sendFileDrag(paths, at, &painted));

    // What was painted while the files hovered: the frame of the row they
    // replace, or the line where they go in.
    const auto orange = [](const QColor& c) {
        // Counts a pixel as the replace frame's colour when its channels fall in these ranges.
        return c.red() > 200 && c.green() > 120 && c.green() < 200 && c.blue() < 90;
    };
    const bool replace = expected == "replace";
    // The frame is sampled on the left edge of row 2's first cell, at its vertical centre.
    const QRect frameCell = table->visualRect(model->index(2, 0));
    // The frame shows over the middle of a row whatever is dragged; the drop decides.
    QCOMPARE(orange(painted.pixelColor(frameCell.left(), frameCell.center().y())), where == "middle");
    if (where != "middle") {
        // "insert at 3" gives 3 as the third space-separated field.
        const int row = expected.section(' ', 2).toInt();
        // The line sits one pixel under the row before the insert point; for "insert at 4" that is
        // just below row 3.
        const int y = row == 0 ? rowRect(0).top() - 1 : table->visualRect(model->index(row - 1, 0)).bottom() + 1;
        const QColor line = painted.pixelColor(viewport()->width() / 2, y);
        QVERIFY2(line.red() < 80 && line.green() > 160 && line.blue() > 200, qPrintable(line.name()));
    }

    if (replace) {
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(replaced.first().first, cues[2]);
        QCOMPARE(replaced.first().second, paths.first());
        QVERIFY(inserted.isEmpty());
    } else {
        QVERIFY(replaced.isEmpty());
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().first.size(), files);
        QCOMPARE(inserted.first().second, expected.section(' ', 2).toInt());
    }
    // The drop state is gone after every drop, and nothing is painted.
    QVERIFY(!drag->isDropReplaceMode());
    QCOMPARE(drag->dropReplaceRow(), -1);
    QCOMPARE(drag->insertRow(), -1);
    // A fresh grab after the drop, to show the frame was cleared and not only hidden in state.
    const QImage after = viewport()->grab().toImage();
    QVERIFY(!orange(after.pixelColor(frameCell.left(), frameCell.center().y())));
}

void TrackListRowDragTest::showModeTakesNoDragAndNoDrop()
{
    showMode = true;
    QSignalSpy started(drag.get(), &TrackListRowDrag::cueDragStarted);
    const QPoint press = rowPoint(0, 0.5);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, press);
    // Well past startDragDistance, so only show mode can explain why no drag starts.
    QTest::mouseMove(viewport(), rowPoint(3, 0.5));
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(3, 0.5));
    QCOMPARE(started.size(), 0);
    QVERIFY(selections.isEmpty());
    QVERIFY(drops.isEmpty());

    // A file drop is swallowed: taken from the table, handed to nobody.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file("show.wav"))});
    QDropEvent drop(QPointF(rowPoint(1, 0.5)), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    // Called directly instead of through the viewport; true means the event was consumed even
    // though no Source received it.
    QVERIFY(drag->filterViewportEvent(&drop));
    QVERIFY(replaced.isEmpty());
    QVERIFY(inserted.isEmpty());
}

QTEST_MAIN(TrackListRowDragTest)
#include "TrackListRowDragTest.moc"
