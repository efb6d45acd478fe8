/*
 * Opens the database at start-up through DatabaseManager and turns the outcome into a message box
 * for the operator. When initialize() fails, classify() picks one Reason from the manager's start
 * check and its error text. failureText() then builds the message from the path, that reason, the
 * raw error and a step to take, and open() returns false. When initialize() succeeds but the
 * manager reports a replaced database, recoveryText() says where the damaged copy was saved and
 * how much was read. That text is shown as a warning before open() returns true.
 */
#include "app/DatabaseStartup.h"

#include "model/DatabaseManager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStorageInfo>

namespace {

// Less than this left on the data folder's disk: SQLite cannot even start
// its write-ahead log.
constexpr qint64 kFullDiskBytes = 256 * 1024;

// A folder or file counts as writable only if it exists, so a missing data folder classifies as
// NoPermission.
bool writable(const QFileInfo& info)
{
    return info.exists() && info.isWritable();
}

}  // namespace

// The checks run in a fixed order and the first match wins: a bad header beats everything,
// permission beats disk space, and disk space beats a lock. The Damaged state is reported only
// when none of the outside causes applies. Error text is matched by case-insensitive substrings.
DatabaseStartup::Reason DatabaseStartup::classify(const QString& path, const DatabaseIntegrity::Check& check,
                                                  const QString& errorText)
{
    if (check.state == DatabaseIntegrity::State::NotADatabase)
        return Reason::NotADatabase;
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    // A file that does not exist yet is not a permission problem; only an existing read-only file
    // or an unwritable folder is.
    if (!writable(folder) || (file.exists() && !file.isWritable())
        || errorText.contains(QLatin1String("readonly"), Qt::CaseInsensitive)
        || errorText.contains(QLatin1String("permission"), Qt::CaseInsensitive))
        return Reason::NoPermission;
    const QStorageInfo storage(folder.absoluteFilePath());
    // bytesAvailable() is negative when unknown, so only a valid, known figure under 256 KiB
    // (262144 bytes) counts. For example, 100000 bytes left gives DiskFull even with an empty
    // error text.
    if (errorText.contains(QLatin1String("disk is full"), Qt::CaseInsensitive)
        || (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < kFullDiskBytes))
        return Reason::DiskFull;
    // Another program (a second copy of this one, an sqlite3 shell) holds
    // the file: SQLite gave up after waiting for it.
    if (errorText.contains(QLatin1String("database is locked"), Qt::CaseInsensitive)
        || errorText.contains(QLatin1String("database table is locked"), Qt::CaseInsensitive)
        || errorText.contains(QLatin1String("database is busy"), Qt::CaseInsensitive))
        return Reason::Locked;
    // Reached when the file is damaged but no cause above applies; the failure text for this
    // reason says no backup copy could be saved beside it.
    if (check.state == DatabaseIntegrity::State::Damaged)
        return Reason::DamagedNoCopy;
    return Reason::Other;
}

QString DatabaseStartup::failureText(const QString& path, Reason reason, const QString& errorText)
{
    QString why;
    QString todo;
    switch (reason) {
    case Reason::NotADatabase:
        why = QStringLiteral("该文件不是 SQLite 数据库（文件头已损坏，或不是本程序的数据文件）。");
        todo = QStringLiteral("该文件已原样保留，未做任何改动。请把它移到别处或改名后重新启动程序，程序会新建一个空的数据库；"
                              "原文件可交给技术支持尝试恢复。");
        break;
    case Reason::NoPermission:
        why = QStringLiteral("没有写入权限：数据文件夹或数据库文件是只读的。");
        todo = QStringLiteral("请确认当前用户可以写入该文件夹（磁盘没有以只读方式挂载），然后重新启动程序。");
        break;
    case Reason::DiskFull:
        why = QStringLiteral("磁盘已满。");
        todo = QStringLiteral("请清理该磁盘的空间后重新启动程序。");
        break;
    case Reason::Locked:
        why = QStringLiteral("数据库文件正被另一个程序占用（已锁定），本程序无法写入。");
        todo = QStringLiteral("请关闭正在使用该文件的程序（例如另一个正在运行的本程序，或打开了该文件的数据库工具），"
                              "然后重新启动程序。该文件未做任何改动。");
        break;
    case Reason::DamagedNoCopy:
        why = QStringLiteral("数据库文件已损坏，而且无法在它旁边保存一份备份，所以没有修复它。");
        todo = QStringLiteral("请确认该文件夹可写、磁盘有空闲空间，然后重新启动程序；程序会先备份损坏的文件再修复。");
        break;
    case Reason::Other:
        why = QStringLiteral("数据库无法打开。");
        todo = QStringLiteral("请检查该文件和所在的磁盘，然后重新启动程序。");
        break;
    }
    // The message is built in this order: the path in native separators, the reason, the raw error
    // text in parentheses when there is one, then the step to take and a closing line.
    QString text = QStringLiteral("无法打开数据库文件：\n%1\n\n原因：%2").arg(QDir::toNativeSeparators(path), why);
    if (!errorText.isEmpty())
        text += QStringLiteral("\n（%1）").arg(errorText);
    text += QStringLiteral("\n\n%1\n\n程序将退出。").arg(todo);
    return text;
}

QString DatabaseStartup::recoveryText(const QString& path, const DatabaseIntegrity::Recovery& recovery)
{
    QString text = QStringLiteral("数据库文件已损坏：\n%1\n\n损坏的文件已原样备份为：\n%2\n\n")
                       .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(recovery.damagedCopy));
    // Three outcomes, checked in order: nothing readable, everything read (no incomplete tables),
    // or a partial read. The last two also give the row count from rowsRead.
    if (recovery.nothingReadable())
        text += QStringLiteral("其中没有能读出的数据，程序已使用一个空的数据库继续运行。");
    else if (recovery.incompleteTables.isEmpty())
        text += QStringLiteral("所有数据都已读出（共 %1 行），程序已用它们继续运行。").arg(recovery.rowsRead);
    else
        text += QStringLiteral("程序已用能读出的数据（共 %1 行）继续运行；部分播放列表、Cue 或波形可能缺失，"
                               "请在演出前检查。")
                    .arg(recovery.rowsRead);
    return text;
}

bool DatabaseStartup::open(DatabaseManager* database, const QString& path, QWidget* parent)
{
    if (!database->initialize(path)) {
        // The failure message takes the path from databasePath() rather than the argument, which
        // may be empty to mean the default path.
        const QString file = database->databasePath();
        const QString error = database->lastErrorText();
        const Reason reason = classify(file, database->startCheck(), error);
        qCritical() << "Failed to initialize database, exiting...";
        QMessageBox box(QMessageBox::Critical, QStringLiteral("无法打开数据库"), failureText(file, reason, error),
                        QMessageBox::Ok, parent);
        // exec() blocks until the operator dismisses the box, so the caller gets false only after
        // the message has been seen.
        box.exec();
        return false;
    }
    const DatabaseIntegrity::Recovery recovery = database->recovery();
    // Only a replaced database gives a warning; a database that opened without recovery shows
    // nothing.
    if (recovery.replaced) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("数据库已损坏"),
                        recoveryText(database->databasePath(), recovery), QMessageBox::Ok, parent);
        box.exec();
    }
    return true;
}
