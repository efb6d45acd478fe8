/*
 * Stores again what failed to store. onWriteFailed records the reason, shows the permanent label
 * and starts the timer. Each tick runs retry(), which saves every still-dirty cue in one
 * transaction and then calls each added store whose owner is still alive. Only when all of them
 * succeed, and no write failed meanwhile, does it stop the timer, hide the label and clear
 * m_pending.
 */
#include "app/SaveRetry.h"

#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "model/WriteFailureWatch.h"

#include <QDebug>
#include <QLabel>
#include <QStatusBar>

SaveRetry::SaveRetry(DatabaseManager* db, CueSource cues, QStatusBar* statusBar, QObject* parent, int retryMs)
    : QObject(parent)
    , m_db(db)
    , m_cues(std::move(cues))
    , m_statusBar(statusBar)
{
    m_timer.setInterval(retryMs);
    connect(&m_timer, &QTimer::timeout, this, &SaveRetry::retry);
    connect(db, &DatabaseManager::writeFailed, this, &SaveRetry::onWriteFailed);
    if (statusBar) {
        m_label = new QLabel(statusBar);
        m_label->setStyleSheet(QStringLiteral("color: #ffb040;"));
        statusBar->addPermanentWidget(m_label);
        m_label->hide();
    }
}

void SaveRetry::addStore(QObject* owner, PendingStore store)
{
    // Entries are never removed; the QPointer goes null when owner is deleted, and retry() then
    // skips that entry.
    m_stores.append({QPointer<QObject>(owner), std::move(store)});
}

QString SaveRetry::pendingText() const
{
    return QStringLiteral("⚠ 未保存：%1，正在重试…").arg(m_reason);
}

void SaveRetry::onWriteFailed(const QString& error, int code)
{
    m_reason = WriteFailureWatch::describe(error, code);
    m_pending = true;
    if (m_label) {
        m_label->setText(pendingText());
        m_label->show();
    }
    // A later failure while retrying only refreshes the reason; the running timer is not
    // restarted, so the next try is not pushed back.
    if (!m_timer.isActive())
        m_timer.start();
}

void SaveRetry::retry()
{
    // Someone else's transaction (an import storing in parts) is not
    // joined: the next turn tries again.
    if (m_retrying || m_db->isTransactionOpen())
        return;
    m_retrying = true;
    QList<Cue*> dirty;
    for (Cue* cue : m_cues()) {
        // Cues without a positive id, clean cues and cues still loading are left out of the retry.
        if (cue->id() > 0 && cue->isDirty() && !cue->isLoading())
            dirty.append(cue);
    }
    // A failure this watch sees during the turn keeps the retry pending, even when every call
    // returned true.
    WriteFailureWatch failures(m_db);
    bool stored = true;
    {
        DatabaseTransaction transaction(m_db);
        for (Cue* cue : std::as_const(dirty))
            stored = cue->saveToDatabase(false) && stored;
        stored = transaction.commit() && stored;
    }
    for (const auto& [owner, store] : std::as_const(m_stores)) {
        if (owner)
            stored = store() && stored;
    }
    // Cleared before either exit below, so the next tick can run.
    m_retrying = false;
    if (!stored || failures.failed())
        return;  // the label stays, with the latest reason
    // The warning and the notice below only come when cues were stored; a turn in which only the
    // added stores had work hides the label silently.
    if (!dirty.isEmpty())
        qWarning() << "SaveRetry - Stored" << dirty.size() << "cues whose save had failed";
    m_pending = false;
    m_timer.stop();
    if (m_label)
        m_label->hide();
    if (m_statusBar && !dirty.isEmpty())
        m_statusBar->showMessage(QStringLiteral("✓ 未保存的更改已存入数据库"), kStoredNoticeMs);
}
