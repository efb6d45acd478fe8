#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class CrossfadeControl;
class HidDeviceManager;
class QUrl;
class QVariant;
class SettingsAboutTab;
class SettingsShortcutTab;
class SettingsStorageTab;
class SettingsTemplateTab;
class Ui_SettingsPanel;

// The settings window: every option of the program in tabs (audio and
// crossfade, appearance and show mode, shortcuts, storage, list export, the
// new-cue template, advanced, about). It builds itself as a window-modal
// dialog that deletes itself when closed, so its owner only creates, shows
// and connects it. Controls are loaded from the settings store when it opens
// and written back only on OK, which then emits settingsChanged(); the
// crossfade curve and the device global mode take effect as soon as they are
// changed. The crossfade reaches the player through the CrossfadeControl the
// owner hands in. The shortcut table, the template tab, the storage actions
// and the about tab are classes of their own; the window builds them, loads
// and stores through them and forwards its buttons to them.
class SettingsPanel : public QWidget {
    Q_OBJECT

public:
    // The panel's ties to the desktop and to the operator outside its own
    // widgets. Tests replace them so that no folder opens and no message box
    // waits; an empty function stands for the real thing.
    struct Seams {
        // Shows a message box and returns the button the operator chose.
        std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon,
                                                  const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons)>
            showMessage;
        // Opens a folder in the desktop's file manager.
        std::function<bool(const QUrl& folder)> openFolder;
        // The input manager that captures keys and device buttons
        // (HidDeviceManager::instance() when null).
        HidDeviceManager* input = nullptr;
        // A capture that gets no input ends after this long.
        int captureTimeoutMs = 30000;
    };

    explicit SettingsPanel(CrossfadeControl& crossfade, QWidget* parent = nullptr);
    SettingsPanel(const Seams& seams, CrossfadeControl& crossfade, QWidget* parent);
    ~SettingsPanel() override;

    void loadSettings();
    void saveSettings();

    // The application-data folder + "/playlist_data.db": the database file.
    QString databasePath() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void settingsChanged();
    void cacheCleared();

public slots:
    void onAccept();
    void onReject();
    void onRestoreDefaults();
    void onCheckUpdate();
    void onCredits();
    void onResetShortcuts();
    void onClearCache();
    void onOpenDbDir();
    void onOpenLogDir();
    void onResetFont();
    void onPreloadSliderChanged(int value);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Reads the value of a key with the default given; loading from the
    // store and restoring the defaults share one way of filling the controls.
    using ValueSource = std::function<QVariant(const char* key, const QVariant& defaultValue)>;
    void loadControls(const ValueSource& value);

    void makeAudioTabScrollable();

    QMessageBox::StandardButton showMessage(QMessageBox::Icon icon, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons);

    Ui_SettingsPanel* ui = nullptr;
    Seams m_seams;
    CrossfadeControl& m_crossfade;
    HidDeviceManager* m_input = nullptr;
    std::unique_ptr<SettingsShortcutTab> m_shortcutTab;
    std::unique_ptr<SettingsAboutTab> m_aboutTab;
    std::unique_ptr<SettingsStorageTab> m_storageTab;
    std::unique_ptr<SettingsTemplateTab> m_templateTab;

    // Shared by every panel of one run: the tab shown last, and whether a
    // panel has been built yet (the first opens on the shortcut tab).
    static int lastTabIndex;
    static bool firstOpen;
};
