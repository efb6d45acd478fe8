/*
 * Switches the playlist area between the table and a lazily built CartWidget, and keeps the two
 * views' selections, the edit controller and the transport in step. setCartMode does the switch:
 * it stores the mode, updates the switch and record buttons, and then either builds and fills the
 * grid or copies the grid's selection back into the table. The grid's signals come back through
 * onCartCueSelected and onCartSelectionChanged, which forward single picks to the edit controller
 * and treat two or more tiles as a batch. The edit part is used without a null check, so it must
 * be set before any switch.
 */
#include "app/CartModeView.h"

#include "app/CartLayoutSettings.h"
#include "app/CueEditSaver.h"
#include "app/CueEditSync.h"
#include "app/TransportCoordinator.h"
#include "lists/CartWidget.h"
#include "lists/SongTableModel.h"
#include "lists/TrackListManager.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"

#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

// m_list is a QPointer copy of parts.list, so every check on it sees null once the list manager is
// destroyed, while m_parts.list keeps the old address.
CartModeView::CartModeView(const Parts& parts, std::function<bool()> showMode, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_showMode(std::move(showMode))
    , m_list(parts.list)
{
}

void CartModeView::setCartMode(bool on)
{
    // Set before updateCartButton, which reads m_on to pick its text and style.
    m_on = on;
    if (m_parts.transport)
        m_parts.transport->setCartShown(on);
    SettingsWriter::writeIfChanged(SettingsKeys::kCartMode, on);
    updateCartButton();
    if (QPushButton* recordButton = m_parts.recordButton) {
        // Show mode keeps recording off whichever view is shown.
        const bool recordable = !on && !m_showMode();
        recordButton->setEnabled(recordable);
        recordButton->setIcon(recordable ? m_parts.recordIcon : m_parts.recordIconDimmed);
    }

    if (on) {
        // The grid is built on the first switch to cart mode and reused by every later switch.
        if (!m_grid)
            createCartWidget();
        // Layout settings are applied on each showing, so changes made while the table was up take
        // effect.
        CartLayoutSettings::apply(m_grid);
        // The grid gets the whole cue list of the table each time, or an empty list when there is
        // no list manager.
        m_grid->setCues(m_list ? m_list->cues() : QList<Cue*>());
        if (m_list) {
            const QList<Cue*> selected = m_list->selectedCues();
            if (!selected.isEmpty()) {
                // Signals are blocked while the table's selection is copied in, so nothing the
                // grid emits during the copy reaches onCartSelectionChanged.
                const QSignalBlocker blocker(m_grid);
                m_grid->setSelectedCues(selected);
            }
        }
        // The cue being edited becomes the grid's current tile; onCartCueSelected passes false
        // where this passes true.
        if (Cue* selected = m_parts.edit->selectedCue())
            m_grid->setCurrentCue(selected, true);
        m_parts.table->hide();
        m_grid->show();
        // Show mode is pushed on every showing because it may have changed while the grid was
        // hidden.
        m_grid->setShowMode(m_showMode());
        return;
    }

    // Going back to the table, the table's selection is cleared and rebuilt from the grid's
    // selected cues; a cue with no row (rowOfCue gives -1) is skipped.
    if (m_grid && m_list) {
        QTableView* table = m_list->tableView();
        QItemSelectionModel* selection = table->selectionModel();
        selection->clearSelection();
        for (Cue* cue : m_grid->selectedCues()) {
            const int row = m_list->rowOfCue(cue);
            if (row >= 0)
                selection->select(m_list->model()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // The grid may not exist if cart mode was never turned on.
    if (m_grid)
        m_grid->hide();
    m_parts.table->show();
}

void CartModeView::createCartWidget()
{
    m_grid = new CartWidget(m_parts.gridParent);
    // Index 0 puts the grid first in the layout.
    m_parts.layout->insertWidget(0, m_grid);
    // With no transport, tile play requests reach nothing and the transport never learns of the
    // grid.
    if (TransportCoordinator* transport = m_parts.transport) {
        connect(m_grid, &CartWidget::playRequested, transport, &TransportCoordinator::onCartPlayRequested);
        transport->setCart(m_grid);
    }
    connect(m_grid, &CartWidget::cueSelected, this, &CartModeView::onCartCueSelected);
    connect(m_grid, &CartWidget::multiSelectionChanged, this, &CartModeView::onCartSelectionChanged);
    // A tile rename is not announced by the cue, so the saver is told directly and the table row
    // is refreshed to show the new name.
    connect(m_grid, &CartWidget::cueNameChanged, this, [this](Cue* cue) {
        m_parts.saver->noteEdited(cue);
        if (m_list)
            m_list->refreshCueRow(cue);
    });
}

void CartModeView::onCartCueSelected(Cue* cue)
{
    // In show mode one click on a button plays it.
    if (m_showMode()) {
        // Re-emitting the grid's own signal reuses its connection to the transport made in
        // createCartWidget; with no transport nothing plays.
        Q_EMIT m_grid->playRequested(cue);
        return;
    }
    // The edit controller is told even of a null cue, which releases its selection; the table and
    // grid are then left as they are.
    m_parts.edit->onCueSelected(cue);
    if (!cue)
        return;
    if (m_list)
        m_list->selectCue(cue);
    m_grid->setCurrentCue(cue, false);
}

void CartModeView::onCartSelectionChanged(const QList<Cue*>& selected)
{
    // For example, three tiles selected make a batch of three: the first time batch mode is
    // entered, and after that each change only refreshes the batch's selection.
    if (selected.size() >= 2) {
        // The grid's selection is the batch's, as the table's would be.
        if (m_list)
            m_list->setBatchCues(selected);
        if (!m_parts.edit->batchMode())
            m_parts.edit->onBatchModeChanged(true);
        else
            m_parts.edit->onBatchSelectionChanged();
        return;
    }
    // One tile or none ends batch mode if it was on.
    if (m_parts.edit->batchMode())
        m_parts.edit->onBatchModeChanged(false);
}

void CartModeView::updateCartButton()
{
    QPushButton* button = m_parts.button;
    if (!button)
        return;
    // Text and style follow m_on: a filled blue button while the grid is shown, and a grey
    // bordered one with a hover rule while the table is shown.
    button->setText(m_on ? QStringLiteral("列表") : QStringLiteral("卡片"));
    button->setStyleSheet(
        m_on ? QStringLiteral("QPushButton { background-color: #1a6cb8; color: #90c0e8; border: none;"
                              " border-radius: 3px; padding: 0px 8px; font-size: 12px; font-weight: bold; }")
             : QStringLiteral("QPushButton { background-color: #3a3a3a; color: #999999;"
                              " border: 1px solid #444444; border-radius: 3px; padding: 0px 8px;"
                              " font-size: 12px; }\n"
                              "QPushButton:hover { background-color: #444444; color: #cccccc; }"));
}
