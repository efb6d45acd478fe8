/*
 * Records the error text and SQLite code of each writeFailed signal from the DatabaseManager it
 * was built with, the latest replacing earlier ones. describe turns a code, or failing that the
 * driver's text, into a fixed message.
 */
#include "model/WriteFailureWatch.h"

#include "model/DatabaseManager.h"

#include <sqlite3.h>

WriteFailureWatch::WriteFailureWatch(DatabaseManager* db, QObject* parent)
    : QObject(parent)
{
    // The lambda captures this; with this as the context object the connection ends when the watch
    // is destroyed.
    connect(db, &DatabaseManager::writeFailed, this, [this](const QString& error, int code) {
        m_failed = true;
        m_error = error;
        m_code = code;
    });
}

QString WriteFailureWatch::describe(const QString& error, int code)
{
    // The low byte of an extended result code is its primary code: SQLITE_IOERR_WRITE, 778, gives
    // 778 & 0xff = 10, SQLITE_IOERR.
    int primary = code & 0xff;
    // Without a code the driver's text tells.
    if (primary == 0) {
        // Checked in this order, case-insensitively; text matching none leaves primary at 0.
        if (error.contains(QLatin1String("disk is full"), Qt::CaseInsensitive))
            primary = SQLITE_FULL;
        else if (error.contains(QLatin1String("readonly"), Qt::CaseInsensitive))
            primary = SQLITE_READONLY;
        else if (error.contains(QLatin1String("locked"), Qt::CaseInsensitive))
            primary = SQLITE_BUSY;
    }
    switch (primary) {
    case SQLITE_FULL:
        return QStringLiteral("磁盘已满");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return QStringLiteral("没有写入权限");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("数据库正被另一个程序占用");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("数据库文件已损坏，请重新启动程序（会先备份再修复）");
    case SQLITE_IOERR:
        return QStringLiteral("磁盘读写错误");
    // Codes not listed return the driver's text unchanged.
    default:
        return error;
    }
}
