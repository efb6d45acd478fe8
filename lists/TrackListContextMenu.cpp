/*
 * Builds the cue table's context menu once, as a menu parented to the table. Each action calls a
 * function the caller supplied. The table's context-menu requests go to showAt, which shows and
 * enables the entries that fit the current selection count before popping the menu up.
 */
#include "lists/TrackListContextMenu.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>

TrackListContextMenu::TrackListContextMenu(QTableView* table, Sources sources, const Entries& entries,
                                           QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_sources(std::move(sources))
{
    m_menu = new QMenu(m_table);
    // Each action gets its own copy of the entry function, so the Entries passed in need not
    // outlive the constructor.
    auto add = [this](const QString& text, const std::function<void()>& entry) {
        auto* action = new QAction(text, this);
        connect(action, &QAction::triggered, this, [entry] { entry(); });
        m_menu->addAction(action);
        return action;
    };
    m_importAction = add(tr("导入音频文件"), entries.importFiles);
    m_menu->addSeparator();
    m_copyAction = add(tr("复制选中项"), entries.copy);
    m_pasteAction = add(tr("粘贴到此处"), entries.paste);
    m_replaceAction = add(tr("替换所选音频"), entries.replaceAudio);
    m_menu->addSeparator();
    m_exportAction = add(tr("导出音频"), entries.exportAudio);
    m_openFolderAction = add(tr("打开所在文件夹"), entries.openFolder);
    m_findMissingAction = add(tr("查找丢失文件"), entries.findMissing);
    m_menu->addSeparator();
    m_deleteAction = add(tr("删除选中项"), entries.deleteRows);

    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, &TrackListContextMenu::showAt);
}

void TrackListContextMenu::showAt(const QPoint& pos)
{
    // In show mode no menu appears at all.
    if (m_sources.showMode() || !m_table)
        return;
    const int n = int(m_table->selectionModel()->selectedRows().size());
    m_importAction->setVisible(true);
    m_copyAction->setVisible(n > 0);
    m_copyAction->setEnabled(n > 0);
    const bool canPaste = m_sources.canPaste();
    m_pasteAction->setVisible(canPaste);
    m_pasteAction->setEnabled(canPaste);
    m_replaceAction->setVisible(n == 1);
    m_replaceAction->setEnabled(n == 1);
    m_exportAction->setVisible(n > 0);
    m_exportAction->setEnabled(n > 0);
    // With zero or one selected row the export entry keeps its plain label. With three rows it
    // gets the batch label with the count 3.
    m_exportAction->setText(n < 2 ? tr("导出音频") : tr("批量导出音频 (%1)").arg(n));
    m_openFolderAction->setVisible(n == 1);
    m_openFolderAction->setEnabled(n == 1);
    m_findMissingAction->setVisible(m_sources.anyMissing());
    m_deleteAction->setVisible(n > 0);
    m_deleteAction->setEnabled(n > 0);
    // The request position is in viewport coordinates, so it is mapped from the viewport, not from
    // the table.
    m_menu->popup(m_table->viewport()->mapToGlobal(pos));
}
