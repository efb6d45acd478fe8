/*
 * Each test builds ten owned Cue objects in init, shows a CartWidget over them, and destroys the
 * widget before the cues in cleanup. Helpers turn a cue index into its Cue and its tile, and click
 * either a tile or empty space in the container with QTest mouse events. Results are read back
 * from the widget's getters, from tile state, and from QSignalSpy records or connected lambdas,
 * which check emission counts, arguments and order. Some tests erase a cue or rebuild the tiles,
 * then check that state and indexes line up again.
 */
#include "lists/CartButtonItem.h"
#include "lists/CartWidget.h"
#include "model/Cue.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <vector>

// The cart grid: column and height limits, selection with Ctrl and Shift,
// the press on empty space, playing and progress, show mode across rebuilds
// and cues deleted while they are shown.
class CartWidgetTest : public QObject {
    Q_OBJECT

private:
    // Owns the cues. Erasing an element deletes that Cue, which is how deletedCuesLeaveTheGrid
    // removes a cue the widget is showing.
    std::vector<std::unique_ptr<Cue>> m_cues;
    std::unique_ptr<CartWidget> m_cart;

    // Builds a fresh list on each call, so after an erase the indexes shift to match the remaining
    // cues.
    QList<Cue*> cues() const
    {
        QList<Cue*> list;
        for (const auto& cue : m_cues)
            list.append(cue.get());
        return list;
    }
    // at() throws for an index outside the current cues.
    Cue* cue(int i) const { return m_cues.at(size_t(i)).get(); }
    // Yields null for a cue the grid no longer shows.
    CartButtonItem* tile(int i) const { return m_cart->tileOf(cue(i)); }
    void click(int i, Qt::KeyboardModifiers modifiers = {})
    {
        CartButtonItem* t = tile(i);
        // Clicks at the horizontal centre, 4 px above the tile's bottom edge, not at the tile's
        // centre.
        QTest::mouseClick(t, Qt::LeftButton, modifiers, QPoint(t->width() / 2, t->height() - 4));
    }
    QWidget* container() const { return m_cart->widget(); }
    void pressEmptySpace()
    {
        // Clicks 4 px in from the container's left and bottom edges. The tests assume no tile lies
        // at that point.
        QTest::mouseClick(container(), Qt::LeftButton, {}, QPoint(4, container()->height() - 4));
    }
    QList<int> indexesOf(const QList<Cue*>& list) const
    {
        QList<int> indexes;
        // A cue that is not in the current list maps to -1.
        for (Cue* c : list)
            indexes.append(int(cues().indexOf(c)));
        return indexes;
    }
    QList<CartButtonItem*> liveTiles() const
    {
        QList<CartButtonItem*> tiles;
        // findChildren also returns hidden tiles, so only visible ones are counted.
        for (CartButtonItem* t : container()->findChildren<CartButtonItem*>()) {
            if (!t->isHidden())
                tiles.append(t);
        }
        return tiles;
    }

private Q_SLOTS:
    void init();
    void cleanup();
    void limitsAndRebuilds_data();
    void limitsAndRebuilds();
    void tilesStandInRowsOfTheColumnCount();
    void shiftClickSelectsARectangle();
    void ctrlClickToggles();
    void pressOnEmptySpaceClears();
    void selectionFromTheTable();
    void progressReachesOnlyThePlayingCue();
    void emptyListShowsNothing();
    void showModeAndPlayingSurviveARebuild();
    void deletedCuesLeaveTheGrid();
    void renameAndPlayArePassedOn();
    void playButtonStartsBeforeTheTileIsSelected();
    void currentCueIsMarked();
};

void CartWidgetTest::init()
{
    m_cues.clear();
    for (int i = 0; i < 10; ++i) {
        // The cues are named "Cue 1" to "Cue 10". Each is 60 s long, with a loop range over its
        // whole length.
        auto c = std::make_unique<Cue>(-1, QString("Cue %1").arg(i + 1), QString("/show/%1.wav").arg(i + 1));
        c->setDuration(60000);
        c->setLoopRange(0, 60000, true);
        m_cues.push_back(std::move(c));
    }
    m_cart = std::make_unique<CartWidget>();
    m_cart->resize(820, 600);
    // The widget is shown and exposed before the cues are set, so the tiles are laid out at a real
    // size. processEvents then lets that layout finish.
    m_cart->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_cart.get()));
    m_cart->setCues(cues());
    QApplication::processEvents();
}

void CartWidgetTest::cleanup()
{
    // The widget goes first, while every cue it points at still exists.
    m_cart.reset();
    m_cues.clear();
}

void CartWidgetTest::limitsAndRebuilds_data()
{
    QTest::addColumn<bool>("columns");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("expected");
    // The column count is clamped to 1..8 and the tile height to 80..320 px. Values inside a range
    // are kept unchanged.
    QTest::newRow("no columns") << true << 0 << 1;
    QTest::newRow("twelve columns") << true << 12 << 8;
    QTest::newRow("three columns") << true << 3 << 3;
    QTest::newRow("low tiles") << false << 40 << 80;
    QTest::newRow("tall tiles") << false << 500 << 320;
    QTest::newRow("120 px tiles") << false << 120 << 120;
}

void CartWidgetTest::limitsAndRebuilds()
{
    QFETCH(bool, columns);
    QFETCH(int, requested);
    QFETCH(int, expected);
    if (columns) {
        m_cart->setColumnCount(requested);
        QCOMPARE(m_cart->columnCount(), expected);
    } else {
        m_cart->setItemHeight(requested);
        QCOMPARE(m_cart->itemHeight(), expected);
        QCOMPARE(tile(0)->height(), expected);
    }
    // The same value again keeps the tiles.
    CartButtonItem* before = tile(0);
    if (columns)
        m_cart->setColumnCount(requested);
    else
        m_cart->setItemHeight(requested);
    // Setting an unchanged value must not rebuild the grid: the tile pointer has to stay the same.
    QCOMPARE(tile(0), before);
}

void CartWidgetTest::tilesStandInRowsOfTheColumnCount()
{
    // QTRY waits for the layout to settle. The positions checked imply four columns: tile 3 closes
    // the first row and tile 4 starts the next.
    QTRY_COMPARE(liveTiles().size(), 10);
    QTRY_VERIFY(tile(0)->width() > 100);
    QCOMPARE(tile(4)->x(), tile(0)->x());
    QVERIFY(tile(4)->y() > tile(0)->y());
    QCOMPARE(tile(5)->x(), tile(1)->x());
    QCOMPARE(tile(3)->y(), tile(0)->y());
    // Tile numbers are 1-based.
    QCOMPARE(tile(9)->number(), 10);
    QCOMPARE(tile(0)->width(), tile(3)->width());  // equal columns
}

void CartWidgetTest::shiftClickSelectsARectangle()
{
    QSignalSpy multi(m_cart.get(), &CartWidget::multiSelectionChanged);
    QSignalSpy single(m_cart.get(), &CartWidget::cueSelected);
    click(1);
    QCOMPARE(single.last().at(0).value<Cue*>(), cue(1));
    // With the anchor at index 1 (row 0, column 1) and a click at index 6 (row 1, column 2), the
    // selection is the rectangle of rows 0..1 and columns 1..2, which is indexes 1, 2, 5 and 6.
    click(6, Qt::ShiftModifier);
    QCOMPARE(indexesOf(m_cart->selectedCues()), (QList<int>{1, 2, 5, 6}));
    QCOMPARE(indexesOf(multi.last().at(0).value<QList<Cue*>>()), (QList<int>{1, 2, 5, 6}));
    QCOMPARE(single.size(), 1);  // a multi-selection reports no single cue
    for (int i = 0; i < 10; ++i)
        QCOMPARE(tile(i)->isSelected(), QList<int>({1, 2, 5, 6}).contains(i));

    // The anchor stays: Shift from index 1 to 8 spans rows 0..2, columns 0..1.
    click(8, Qt::ShiftModifier);
    QCOMPARE(indexesOf(m_cart->selectedCues()), (QList<int>{0, 1, 4, 5, 8, 9}));
}

void CartWidgetTest::ctrlClickToggles()
{
    QSignalSpy multi(m_cart.get(), &CartWidget::multiSelectionChanged);
    QSignalSpy single(m_cart.get(), &CartWidget::cueSelected);
    click(3);
    // Ctrl-clicking the only selected tile empties the selection. Both signals fire a second time,
    // and cueSelected reports null.
    click(3, Qt::ControlModifier);
    QVERIFY(m_cart->selectedCues().isEmpty());
    QCOMPARE(multi.size(), 2);
    QVERIFY(multi.last().at(0).value<QList<Cue*>>().isEmpty());
    QCOMPARE(single.size(), 2);
    QCOMPARE(single.last().at(0).value<Cue*>(), nullptr);

    click(0, Qt::ControlModifier);
    // A Ctrl-click on the tile's title label must reach the tile and toggle it just like a click
    // on the tile body.
    QTest::mouseClick(tile(2)->findChild<QLabel*>("titleLabel"), Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(indexesOf(m_cart->selectedCues()), (QList<int>{0, 2}));
    QCOMPARE(indexesOf(multi.last().at(0).value<QList<Cue*>>()), (QList<int>{0, 2}));
}

void CartWidgetTest::pressOnEmptySpaceClears()
{
    click(0);
    click(1, Qt::ControlModifier);
    QSignalSpy multi(m_cart.get(), &CartWidget::multiSelectionChanged);
    QSignalSpy single(m_cart.get(), &CartWidget::cueSelected);
    pressEmptySpace();
    QVERIFY(m_cart->selectedCues().isEmpty());
    QVERIFY(!tile(0)->isSelected());
    QCOMPARE(multi.size(), 1);
    QCOMPARE(single.size(), 1);
    QCOMPARE(single.last().at(0).value<Cue*>(), nullptr);
    // Pressing empty space with nothing selected emits neither signal again.
    pressEmptySpace();
    QCOMPARE(multi.size(), 1);
    QCOMPARE(single.size(), 1);
}

void CartWidgetTest::selectionFromTheTable()
{
    Cue stranger(-1, "elsewhere", "/show/x.wav");
    QSignalSpy multi(m_cart.get(), &CartWidget::multiSelectionChanged);
    QSignalSpy single(m_cart.get(), &CartWidget::cueSelected);
    // Null and a cue that is not in the grid are dropped, leaving only cue 7.
    m_cart->setSelectedCues({nullptr, &stranger, cue(7)});
    QCOMPARE(m_cart->selectedCues(), QList<Cue*>{cue(7)});
    QCOMPARE(single.last().at(0).value<Cue*>(), cue(7));
    // The anchor is the first listed cue of the grid.
    click(5, Qt::ShiftModifier);
    QCOMPARE(indexesOf(m_cart->selectedCues()), (QList<int>{5, 6, 7}));

    single.clear();
    multi.clear();
    // Unlike a press on empty space, clearSelection reports only the multi-selection change and
    // sends no cueSelected.
    m_cart->clearSelection();
    QVERIFY(m_cart->selectedCues().isEmpty());
    QCOMPARE(multi.size(), 1);
    QVERIFY(single.isEmpty());
}

void CartWidgetTest::progressReachesOnlyThePlayingCue()
{
    auto time = [this](int i) { return tile(i)->findChild<QLabel*>("timeLabel")->text(); };
    m_cart->setPlayingCue(cue(1));
    QVERIFY(tile(1)->isPlaying());
    m_cart->updateCueProgress(cue(2), 30000);
    // Progress for a cue that is not playing is ignored, so its label keeps the full "1:00".
    QCOMPARE(time(2), QString("1:00"));
    m_cart->updateCueProgress(cue(1), 45000);
    // The label shows the time left: 60000 − 45000 ms = 15 s, shown as "0:15".
    QCOMPARE(time(1), QString("0:15"));
    m_cart->setPlayingCue(cue(3));
    QVERIFY(!tile(1)->isPlaying());
    // Once a tile stops playing, its label returns to the full duration.
    QCOMPARE(time(1), QString("1:00"));
    QVERIFY(tile(3)->isPlaying());
    m_cart->clearPlayingCue();
    QVERIFY(!tile(3)->isPlaying());
    m_cart->updateCueProgress(cue(3), 1000);
    QCOMPARE(time(3), QString("1:00"));
}

void CartWidgetTest::emptyListShowsNothing()
{
    m_cart->setCues({});
    QTRY_VERIFY(liveTiles().isEmpty());
    QSignalSpy multi(m_cart.get(), &CartWidget::multiSelectionChanged);
    // Progress for a cue that is not shown, and a press with nothing selected, must both change
    // nothing and emit nothing.
    m_cart->updateCueProgress(cue(0), 1000);
    pressEmptySpace();
    QVERIFY(multi.isEmpty());
    QVERIFY(m_cart->selectedCues().isEmpty());
}

void CartWidgetTest::showModeAndPlayingSurviveARebuild()
{
    QSignalSpy play(m_cart.get(), &CartWidget::playRequested);
    m_cart->setShowMode(true);
    m_cart->setPlayingCue(cue(2));
    m_cart->setCuePaused(cue(2), true);
    // The tile rebuild must carry over show mode and the playing cue.
    m_cart->setColumnCount(3);  // every tile is made anew
    QTRY_COMPARE(liveTiles().size(), 10);
    for (int i = 0; i < 10; ++i)
        QVERIFY(tile(i)->showMode());
    QVERIFY(tile(2)->isPlaying());
    QTest::mouseClick(tile(0)->findChild<QToolButton*>("playButton"), Qt::LeftButton);
    // In show mode, a tile's play button requests nothing.
    QVERIFY(play.isEmpty());

    m_cart->setShowMode(false);
    m_cart->setCues(cues());
    QTest::mouseClick(tile(0)->findChild<QToolButton*>("playButton"), Qt::LeftButton);
    QCOMPARE(play.size(), 1);
    QCOMPARE(play.at(0).at(0).value<Cue*>(), cue(0));
}

void CartWidgetTest::deletedCuesLeaveTheGrid()
{
    click(4);
    m_cart->setCurrentCue(cue(4), false);
    m_cart->setPlayingCue(cue(4));
    QSignalSpy single(m_cart.get(), &CartWidget::cueSelected);
    Cue* doomed = cue(4);
    // Erasing destroys the Cue object. The grid drops it at once, leaving nine cues, no tile for
    // it and an empty selection.
    m_cues.erase(m_cues.begin() + 4);  // the registry deletes the cue
    QVERIFY(!m_cart->tileOf(doomed));
    QCOMPARE(m_cart->cues().size(), 9);
    QVERIFY(m_cart->selectedCues().isEmpty());
    m_cart->updateCueProgress(doomed, 1000);  // a late report for it changes nothing

    // The null cueSelected arrives only later, so QTRY waits for it.
    QTRY_COMPARE(single.size(), 1);  // once the deleting operation is over
    QCOMPARE(liveTiles().size(), 9);
    QCOMPARE(single.last().at(0).value<Cue*>(), nullptr);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(tile(i)->number(), i + 1);
    QCOMPARE(tile(4)->cue(), cue(4));
    // Rendering the widget checks that painting still works after the deletion.
    QVERIFY(!m_cart->grab().isNull());
    m_cart->setCurrentCue(cue(0), true);
    QVERIFY(tile(0)->isCurrent());
}

void CartWidgetTest::renameAndPlayArePassedOn()
{
    QSignalSpy renamed(m_cart.get(), &CartWidget::cueNameChanged);
    CartButtonItem* t = tile(2);
    // A double-click on the tile opens its name editor.
    QTest::mouseDClick(t, Qt::LeftButton, {}, QPoint(t->width() / 2, t->height() - 4));
    auto* editor = t->findChild<QLineEdit*>("nameEdit");
    QVERIFY(editor->isVisible());
    editor->setText("Bows");
    QTest::keyClick(editor, Qt::Key_Return);
    // Return reports the cue and the new name exactly once. The title label is then checked after
    // refreshCue.
    QCOMPARE(renamed.size(), 1);
    QCOMPARE(renamed.at(0).at(0).value<Cue*>(), cue(2));
    QCOMPARE(renamed.at(0).at(1).toString(), QString("Bows"));
    m_cart->refreshCue(cue(2));
    QCOMPARE(t->findChild<QLabel*>("titleLabel")->text(), QString("Bows"));
}

// A click on a tile's play button: the cue is asked to play before the grid
// reports the tile selected, on which the window shows the cue (settings
// bar, table, waveform view): none of that lies between the click and the
// sound. The selection still follows.
void CartWidgetTest::playButtonStartsBeforeTheTileIsSelected()
{
    QStringList order;
    connect(m_cart.get(), &CartWidget::playRequested, this, [&](Cue* c) { order << "play " + c->name(); });
    connect(m_cart.get(), &CartWidget::cueSelected, this, [&](Cue* c) { order << "selected " + c->name(); });
    QTest::mouseClick(tile(3)->findChild<QToolButton*>("playButton"), Qt::LeftButton);
    // Runs pending events so that a selection reported after the click is still recorded before
    // the order is compared.
    QTest::qWait(0);
    QCOMPARE(order, (QStringList{"play Cue 4", "selected Cue 4"}));
    QCOMPARE(indexesOf(m_cart->selectedCues()), (QList<int>{3}));
    QVERIFY(tile(3)->isSelected());
}

void CartWidgetTest::currentCueIsMarked()
{
    m_cart->setCurrentCue(cue(5), true);
    QVERIFY(tile(5)->isCurrent());
    m_cart->setCurrentCue(cue(6), false);
    QVERIFY(!tile(5)->isCurrent());
    QVERIFY(tile(6)->isCurrent());
    m_cart->setItemHeight(200);
    // The current-cue mark survives a change of tile height.
    QVERIFY(tile(6)->isCurrent());
    // A null cue clears the mark.
    m_cart->setCurrentCue(nullptr, true);
    QVERIFY(!tile(6)->isCurrent());
}

QTEST_MAIN(CartWidgetTest)
#include "CartWidgetTest.moc"
