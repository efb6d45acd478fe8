/*
 * Tests TrackListContextMenu and TrackListTableLook over a plain 4-by-6 QStandardItemModel in a
 * QTableView, with no track list behind them. The menu reads show mode, pastability and missing
 * files from three lambdas over test fields. Each entry's job is a lambda that appends its name to
 * handed, so triggering actions shows which job each one starts. The look is tested on the same
 * table: its header buttons, and show mode removing the menu, edits, drops and buttons.
 */
#include "lists/TrackListContextMenu.h"
#include "lists/TrackListTableLook.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

// The table's menu and look on their own, over a plain table: which entries
// show for a selection, what each hands over, and show mode taking the menu,
// the edits, the drops and the header buttons away.
class TrackListContextMenuTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QStandardItemModel> model;
    std::unique_ptr<QTableView> table;
    std::unique_ptr<TrackListContextMenu> menu;
    bool showMode = false;
    bool canPaste = false;
    bool anyMissing = false;
    QStringList handed;

    QStringList shownEntries() const
    {
        QStringList texts;
        for (QAction* action : menu->menu()->actions()) {
            if (!action->isSeparator() && action->isVisible())
                texts.append(action->text());
        }
        return texts;
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void entriesFollowTheSelection_data();
    void entriesFollowTheSelection();
    void eachEntryHandsOverItsJob();
    void showModeTakesMenuEditsDropsAndButtons();
};

void TrackListContextMenuTest::init()
{
    showMode = false;
    canPaste = false;
    anyMissing = false;
    handed.clear();
    model = std::make_unique<QStandardItemModel>(4, 6);
    table = std::make_unique<QTableView>();
    table->resize(700, 300);
    table->setModel(model.get());
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Builds one callback per entry, each logging its own name.
    auto hand = [this](const char* name) { return [this, name] { handed.append(QString::fromLatin1(name)); }; };
    menu = std::make_unique<TrackListContextMenu>(
        table.get(),
        TrackListContextMenu::Sources{[this] { return showMode; }, [this] { return canPaste; },
                                      [this] { return anyMissing; }},
        TrackListContextMenu::Entries{hand("import"), hand("copy"), hand("paste"), hand("replace"), hand("export"),
                                      hand("folder"), hand("missing"), hand("delete")});
}

void TrackListContextMenuTest::cleanup()
{
    // The menu is hidden before anything is destroyed, so a popup left open by a test never
    // outlives its table.
    menu->menu()->hide();
    menu.reset();
    table.reset();
    model.reset();
}

void TrackListContextMenuTest::entriesFollowTheSelection_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("paste");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QStringList>("entries");

    // Rows are selected from the top. With nothing selected, the paste and missing-file entries
    // depend only on the two flags. Single-row entries such as replace and open folder disappear
    // at three rows, and export changes to a batch entry that shows the count.
    QTest::newRow("nothing selected") << 0 << false << false << QStringList{"导入音频文件"};
    QTest::newRow("nothing selected, copies held, a file missing")
        << 0 << true << true << QStringList{"导入音频文件", "粘贴到此处", "查找丢失文件"};
    QTest::newRow("one row")
        << 1 << false << false
        << QStringList{"导入音频文件", "复制选中项", "替换所选音频", "导出音频", "打开所在文件夹", "删除选中项"};
    QTest::newRow("three rows") << 3 << true << false
                                << QStringList{"导入音频文件", "复制选中项", "粘贴到此处", "批量导出音频 (3)",
                                               "删除选中项"};
}

void TrackListContextMenuTest::entriesFollowTheSelection()
{
    QFETCH(int, rows);
    QFETCH(bool, paste);
    QFETCH(bool, missing);
    QFETCH(QStringList, entries);
    canPaste = paste;
    anyMissing = missing;
    for (int row = 0; row < rows; ++row)
        table->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(table->contextMenuPolicy(), Qt::CustomContextMenu);
    Q_EMIT table->customContextMenuRequested(QPoint(10, 10));
    // The popup may only appear after the event loop turns, so the check polls.
    QTRY_VERIFY(menu->menu()->isVisible());
    QCOMPARE(shownEntries(), entries);
}

void TrackListContextMenuTest::eachEntryHandsOverItsJob()
{
    // trigger() runs the action even when it is hidden, so every job is reached regardless of the
    // selection, in the menu's own order.
    for (QAction* action : menu->menu()->actions()) {
        if (!action->isSeparator())
            action->trigger();
    }
    QCOMPARE(handed,
             (QStringList{"import", "copy", "paste", "replace", "export", "folder", "missing", "delete"}));
}

void TrackListContextMenuTest::showModeTakesMenuEditsDropsAndButtons()
{
    TrackListTableLook look(table.get());
    look.setUpTable();
    look.setUpView();
    table->show();
    // The header buttons are placed only once the table is shown, so their geometry is checked
    // after exposure.
    QVERIFY(QTest::qWaitForWindowExposed(table.get()));
    QTRY_VERIFY(look.importButton()->isVisible());
    const QList<QPushButton*> buttons = table->horizontalHeader()->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 2);
    // At the right end of the last column.
    const int right = table->horizontalHeader()->sectionViewportPosition(5) + table->horizontalHeader()->sectionSize(5);
    QVERIFY(look.importButton()->geometry().right() < right);
    QVERIFY(look.importButton()->geometry().right() > right - 2 * TrackListTableLook::kHeaderButtonSize);
    QSignalSpy clicked(&look, &TrackListTableLook::importClicked);
    look.importButton()->click();
    QCOMPARE(clicked.size(), 1);

    // Both the field and the look must change: the menu reads show mode through its source, while
    // the look changes the table itself.
    showMode = true;
    look.setShowMode(true);
    QCOMPARE(table->contextMenuPolicy(), Qt::NoContextMenu);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!table->acceptDrops());
    for (QPushButton* button : buttons)
        QVERIFY(!button->isVisible());
    Q_EMIT table->customContextMenuRequested(QPoint(10, 10));
    QVERIFY(!menu->menu()->isVisible());

    showMode = false;
    look.setShowMode(false);
    QCOMPARE(table->contextMenuPolicy(), Qt::CustomContextMenu);
    // Leaving show mode restores drop-only dragging and makes the two header buttons visible
    // again.
    QCOMPARE(table->dragDropMode(), QAbstractItemView::DropOnly);
    QVERIFY(table->acceptDrops());
    for (QPushButton* button : buttons)
        QVERIFY(button->isVisible());
}

QTEST_MAIN(TrackListContextMenuTest)
#include "TrackListContextMenuTest.moc"
