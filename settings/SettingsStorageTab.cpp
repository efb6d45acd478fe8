/*
 * Implements the settings window's storage actions over the writable application-data location:
 * the database file's size shown in the form's label, the cache folder and stored waveforms
 * cleared after a question, and folders opened in the file manager. Every folder opening goes
 * through one private helper, which uses the injected function when it is set and the desktop
 * services when it is empty, and only logs a warning on failure.
 */
#include "settings/SettingsStorageTab.h"

#include "model/DatabaseManager.h"
#include "ui_SettingsPanel.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QUrl>

namespace {

QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

}  // namespace

SettingsStorageTab::SettingsStorageTab(Ui_SettingsPanel& ui, SettingsQuestion ask, OpenFolderFunction openFolder)
    : ui(ui)
    , m_ask(std::move(ask))
    , m_openFolder(std::move(openFolder))
{
}

QString SettingsStorageTab::databasePath()
{
    return appDataFolder() + QStringLiteral("/playlist_data.db");
}

void SettingsStorageTab::updateCacheSizeLabel()
{
    const QFileInfo file(databasePath());
    if (!file.exists()) {
        ui.cacheSizeValueLabel->setText(tr("文件不存在"));
        return;
    }
    // Below 1 MiB the size is shown in whole KB, rounded down, so 500000 bytes shows as 488 KB;
    // from 1 MiB up it is shown in MB with one decimal, so 3500000 bytes shows as 3.3 MB.
    const qint64 bytes = file.size();
    if (bytes < 1024 * 1024)
        ui.cacheSizeValueLabel->setText(QStringLiteral("%1 KB").arg(bytes / 1024));
    else
        ui.cacheSizeValueLabel->setText(QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1));
}

bool SettingsStorageTab::clearCache()
{
    if (m_ask(QMessageBox::Question, tr("清除缓存"),
              tr("确定要清除所有波形缓存数据吗？\n这不会删除您的音频文件和Cue数据。"),
              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return false;

    const QString cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir cache(cacheFolder);
    // An empty location would give a QDir on the working directory, so the check keeps the
    // recursive removal off it; the folder is made again at once, empty, for the writes that come
    // later.
    if (!cacheFolder.isEmpty() && cache.exists()) {
        cache.removeRecursively();
        QDir().mkpath(cacheFolder);
    }

    const QString connection = QString::fromLatin1(DatabaseManager::kConnectionName);
    // Passing false looks up the connection without opening it, so the waveform rows are only
    // deleted on a connection that is already open.
    if (QSqlDatabase::contains(connection) && QSqlDatabase::database(connection, false).isOpen()) {
        DatabaseManager* database = DatabaseManager::instance();
        // The vacuum and the checkpoint run only when the delete succeeded; a failed delete still
        // returns true, because the operator did agree.
        if (database->deleteAllWaveformData()) {
            database->vacuum();
            // In WAL mode the rewritten file lands in the journal; fold it
            // back so the size shown below is the real one.
            database->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
    } else {
        qWarning().noquote() << "数据库连接 'playlist_db' 未打开，无法清除波形数据";
    }
    return true;
}

void SettingsStorageTab::openDatabaseFolder()
{
    QString folder = QFileInfo(databasePath()).absolutePath();
    // The database file sits directly in the application-data folder, so the fallback is that same
    // folder, now created so the file manager has something to open.
    if (!QDir(folder).exists()) {
        folder = appDataFolder();
        QDir().mkpath(folder);
    }
    openFolder(folder);
}

void SettingsStorageTab::openLogFolder()
{
    const QString folder = appDataFolder();
    // The folder is created first so it can be opened even before anything has been written into
    // it.
    QDir().mkpath(folder);
    openFolder(folder);
}

void SettingsStorageTab::openFolder(const QString& path)
{
    const QUrl url = QUrl::fromLocalFile(QDir::toNativeSeparators(path));
    // A false result from either path only produces a warning; nothing is shown to the operator.
    const bool opened = m_openFolder ? m_openFolder(url) : QDesktopServices::openUrl(url);
    if (!opened)
        qWarning() << "[SettingsPanel] Cannot open the folder" << path;
}
