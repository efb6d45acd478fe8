/*
 * Every kIntervalMs the timer started in the constructor runs recheck, which gathers the file
 * paths of the rows visible in the viewport and hands them to the model's FileExistenceCache. The
 * check is skipped while the table is gone or hidden, the model is empty, or the cache is still
 * busy with an earlier check.
 */
#include "lists/VisibleFilesCheck.h"

#include "lists/FileExistenceCache.h"
#include "lists/SongTableModel.h"
#include "model/Cue.h"

#include <QStringList>
#include <QTableView>
#include <QTimer>

#include <algorithm>

VisibleFilesCheck::VisibleFilesCheck(QTableView* table, SongTableModel* model, QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_model(model)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(kIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &VisibleFilesCheck::recheck);
    m_timer->start();
}

void VisibleFilesCheck::recheck()
{
    if (!m_table || !m_table->isVisible() || m_model->rowCount() == 0)
        return;
    FileExistenceCache* files = m_model->fileExistence();
    if (files->isChecking())
        return;
    const int first = std::max(m_table->rowAt(0), 0);
    // rowAt gives -1 when the rows end above the viewport's bottom; the range then runs to the
    // last row, e.g. 5 rows in a tall view give first 0 and last 4.
    int last = m_table->rowAt(m_table->viewport()->height() - 1);
    if (last < 0)
        last = m_model->rowCount() - 1;
    QStringList paths;
    for (int row = first; row <= last; ++row) {
        if (Cue* cue = m_model->cueAt(row))
            paths.append(cue->filePath());
    }
    files->recheck(paths);
}
