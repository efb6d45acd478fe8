#pragma once

#include "settings/SettingsQuestion.h"

#include <QCoreApplication>
#include <QString>

#include <functional>

class QUrl;
class Ui_SettingsPanel;

// The settings window's storage actions: the size of the database file,
// clearing the stored waveforms and the cache folder, and opening the data
// and log folders in the file manager.
class SettingsStorageTab {
    Q_DECLARE_TR_FUNCTIONS(SettingsPanel)

public:
    // Opens a folder in the desktop's file manager (QDesktopServices when empty).
    using OpenFolderFunction = std::function<bool(const QUrl& folder)>;

    SettingsStorageTab(Ui_SettingsPanel& ui, SettingsQuestion ask, OpenFolderFunction openFolder);

    // The application-data folder + "/playlist_data.db": the database file.
    static QString databasePath();

    void updateCacheSizeLabel();
    // Asks, then empties the cache folder and the stored waveforms; false
    // when the operator said no.
    bool clearCache();
    void openDatabaseFolder();
    void openLogFolder();

private:
    void openFolder(const QString& path);

    Ui_SettingsPanel& ui;
    SettingsQuestion m_ask;
    OpenFolderFunction m_openFolder;
};
