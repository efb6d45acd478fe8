/*
 * Shows one status-bar warning per burst of database write failures. Each failure restarts a
 * timer, and a failure within m_burstGapMs of the previous one shows nothing, so a run of failed
 * writes gives one message carrying the first failure's reason.
 */
#include "app/SaveFailureNotice.h"

#include "model/DatabaseManager.h"
#include "model/WriteFailureWatch.h"

#include <QStatusBar>

SaveFailureNotice::SaveFailureNotice(DatabaseManager* database, QStatusBar* statusBar, QObject* parent,
                                     int burstGapMs)
    : QObject(parent)
    , m_statusBar(statusBar)
    , m_burstGapMs(burstGapMs)
{
    connect(database, &DatabaseManager::writeFailed, this, &SaveFailureNotice::onWriteFailed);
}

QString SaveFailureNotice::message(const QString& error, int code)
{
    return QStringLiteral("⚠ 保存失败：%1").arg(WriteFailureWatch::describe(error, code));
}

void SaveFailureNotice::onWriteFailed(const QString& error, int code)
{
    // The gap is measured from the latest failure, not the first one. With a gap of 500: failures
    // at 0, 300 and 900 ms show at 0, stay silent at 300, and show again at 900.
    const bool sameBurst = m_sinceLastFailure.isValid() && m_sinceLastFailure.elapsed() < m_burstGapMs;
    m_sinceLastFailure.start();
    if (sameBurst || !m_statusBar)
        return;
    m_statusBar->showMessage(message(error, code), kDisplayMs);
}
