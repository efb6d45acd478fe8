/*
 * Tests cart mode on a Rig built over the fixture's first playlist. The Rig wires the form, a list
 * manager, the cue edit binding and a CartModeView together the way the window would. Each test
 * starts with reset settings, and the stored cart mode is read back only after the background
 * settings writer has been flushed.
 */
#include "app/BatchEditSession.h"
#include "app/CartModeView.h"
#include "app/CueEditSaver.h"
#include "app/StatusMessages.h"
#include "lists/CartWidget.h"
#include "lists/TrackListManager.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"

#include "MainWindowFixture.h"
#include "MainWindowForm.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QtTest>

#include <memory>

// Cart mode on the form's table over the fixture's first playlist, without
// the window: the grid in the table's place, the selection carried over,
// and what a tile click and a selection of tiles do to the cue editing.
class CartModeViewTest : public QObject {
    Q_OBJECT

private:
    // Shared by all tests: initialised once in initTestCase and its settings reset before each
    // test.
    MainWindowFixture f;

    // The members are built in declaration order, so the form exists before the table pointer and
    // the buttons parented to its window, and cart is destroyed before list. showMode is read
    // through the lambdas, so a test can change it between steps.
    struct Rig {
        MainWindowForm form;
        QTableView* table = form.ui.trackList;
        QPushButton* button = new QPushButton(&form.window);
        QPushButton* recordButton = new QPushButton(&form.window);
        QStatusBar statusBar;
        StatusMessages status{&statusBar};
        CueEditSaver saver{DatabaseManager::instance()};
        std::unique_ptr<TrackListManager> list;
        CueEditSync* edit = nullptr;
        std::unique_ptr<CartModeView> cart;
        bool showMode = false;

        explicit Rig(int playlistId)
        {
            // The list manager is made in the body so it can load its playlist before the edit
            // binding and the cart view get it.
            list = std::make_unique<TrackListManager>(table);
            list->loadPlaylist(playlistId);
            edit = form.bindCueEditing(&saver, &status, list.get(), [this] { return showMode; });
            CartModeView::Parts parts;
            parts.button = button;
            parts.table = table;
            parts.layout = form.ui.horizontalLayout;
            parts.gridParent = &form.window;
            parts.recordButton = recordButton;
            parts.list = list.get();
            parts.saver = &saver;
            parts.edit = edit;
            cart = std::make_unique<CartModeView>(parts, [this] { return showMode; });
            form.window.resize(1200, 700);
            form.window.show();
        }
        // Ends any batch a test left open before the members are destroyed.
        ~Rig() { edit->discardBatch(); }
        // Sorted, so the comparisons do not depend on the order the rows were selected in.
        QList<int> selectedRows() const
        {
            QList<int> rows;
            for (const QModelIndex& index : table->selectionModel()->selectedRows())
                rows << index.row();
            std::sort(rows.begin(), rows.end());
            return rows;
        }
    };

    static bool storedCartMode()
    {
        // Waits for the writer thread to store what it was handed, so QSettings reads the value
        // the cart view wrote.
        SettingsWriter::flush();
        return QSettings().value(SettingsKeys::kCartMode, SettingsKeys::kCartModeDefault).toBool();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(f.initOnce()); }
    void init() { f.resetSettings(); }
    void theGridTakesTheTablesPlaceAndGivesItsSelectionBack_data();
    void theGridTakesTheTablesPlaceAndGivesItsSelectionBack();
    void aTileSelectsOrPlaysAndSeveralTilesAreTheBatch();
};

// The same sequence runs once while editing and once in show mode.
void CartModeViewTest::theGridTakesTheTablesPlaceAndGivesItsSelectionBack_data()
{
    QTest::addColumn<bool>("showMode");
    QTest::newRow("editing") << false;
    QTest::newRow("show mode") << true;
}

void CartModeViewTest::theGridTakesTheTablesPlaceAndGivesItsSelectionBack()
{
    QFETCH(bool, showMode);
    Rig rig(f.firstPlaylist);
    rig.showMode = showMode;
    rig.edit->setSelectedCue(f.cue(f.firstPlaylist, 1));
    rig.cart->updateCartButton();
    QCOMPARE(rig.button->text(), QStringLiteral("卡片"));
    QCOMPARE(rig.cart->grid(), nullptr);

    rig.cart->setCartMode(true);
    CartWidget* grid = rig.cart->grid();
    QVERIFY(grid);
    QVERIFY(rig.cart->isOn());
    QVERIFY(rig.table->isHidden());
    QVERIFY(!grid->isHidden());
    // The grid shows all three cues of the fixture's first playlist.
    QCOMPARE(grid->cues().size(), 3);
    // Recording stays off while the grid is shown.
    QVERIFY(!rig.recordButton->isEnabled());
    QCOMPARE(rig.button->text(), QStringLiteral("列表"));
    // Turning cart mode on stores it in the settings.
    QVERIFY(storedCartMode());

    // Tiles selected in the grid are the table's rows when it comes back.
    grid->setSelectedCues({f.cue(f.firstPlaylist, 0), f.cue(f.firstPlaylist, 2)});
    rig.cart->setCartMode(false);
    QVERIFY(!rig.cart->isOn());
    QVERIFY(!rig.table->isHidden());
    QVERIFY(grid->isHidden());
    QCOMPARE(rig.selectedRows(), (QList<int>{0, 2}));
    // Show mode keeps recording off whichever view is shown.
    QCOMPARE(rig.recordButton->isEnabled(), !showMode);
    QCOMPARE(rig.button->text(), QStringLiteral("卡片"));
    QVERIFY(!storedCartMode());

    // Shown again, the grid is the same one and takes the table's selection.
    rig.cart->setCartMode(true);
    // Turning cart mode on again reuses the grid it made the first time.
    QCOMPARE(rig.cart->grid(), grid);
    QCOMPARE(grid->selectedCues().size(), 2);
}

void CartModeViewTest::aTileSelectsOrPlaysAndSeveralTilesAreTheBatch()
{
    Rig rig(f.firstPlaylist);
    rig.cart->setCartMode(true);
    CartWidget* grid = rig.cart->grid();
    // Counts the play requests the grid emits.
    QSignalSpy plays(grid, &CartWidget::playRequested);
    Cue* first = f.cue(f.firstPlaylist, 0);
    Cue* second = f.cue(f.firstPlaylist, 1);

    // While editing, a tile click selects the cue in the editing and the matching row in the
    // table, and plays nothing.
    Q_EMIT grid->cueSelected(second);
    QCOMPARE(rig.edit->selectedCue(), second);
    QCOMPARE(rig.selectedRows(), QList<int>{1});
    QCOMPARE(plays.count(), 0);
    // In show mode one click on a tile plays it.
    rig.showMode = true;
    Q_EMIT grid->cueSelected(first);
    // In show mode the click plays the tile and leaves the selected cue unchanged.
    QCOMPARE(rig.edit->selectedCue(), second);
    QCOMPARE(plays.count(), 1);
    QCOMPARE(plays.first().first().value<Cue*>(), first);
    rig.showMode = false;

    // Two tiles are the batch the settings bar edits; a third joins the
    // same batch; one tile ends it.
    Q_EMIT grid->multiSelectionChanged({first, second});
    QVERIFY(rig.edit->batchMode());
    // The list manager holds the same cues as the batch, in the order they were given.
    QCOMPARE(rig.list->batchCues(), (QList<Cue*>{first, second}));
    BatchEditSession* session = rig.edit->batchSession();
    QVERIFY(session);
    QCOMPARE(session->cues().size(), 2);
    Q_EMIT grid->multiSelectionChanged({first, second, f.cue(f.firstPlaylist, 2)});
    // Adding a tile keeps the same session object.
    QCOMPARE(rig.edit->batchSession(), session);
    QCOMPARE(session->cues().size(), 3);
    Q_EMIT grid->multiSelectionChanged({first});
    QVERIFY(!rig.edit->batchMode());
    QCOMPARE(rig.edit->batchSession(), nullptr);
}

// Needs a full application object for the widgets, the table and the window.
QTEST_MAIN(CartModeViewTest)
#include "CartModeViewTest.moc"
