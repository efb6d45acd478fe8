#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class CartWidget;
class LevelMeterScrollBar;
class QTableView;
class QWidget;

// The settings window opened from the status bar, and the stored settings
// applied to the main window: the cue table's and its headers' font sizes,
// the level meter of the main volume, and after every change in the
// settings window the shortcuts, the audio settings and the cart layout too.
// GUI thread only.
class SettingsApplier : public QObject {
    Q_OBJECT

public:
    // The parts of the window it applies to; they outlive it.
    struct Parts {
        // Parent of the settings window.
        QWidget* window = nullptr;
        QTableView* table = nullptr;
        LevelMeterScrollBar* meter = nullptr;
    };
    // What the others apply of a change.
    struct Sources {
        // The shortcuts and the audio settings are read again.
        std::function<void()> applyInputAndAudio;
        // The cart grid, null until first shown.
        std::function<CartWidget*()> cart;
        // The stored waveforms were deleted: the table's cached ones go too.
        std::function<void()> clearWaveformCache;
        // The show's keys pressed in a window reach the show.
        std::function<void(QWidget*)> passShowKeys;
    };

    SettingsApplier(const Parts& parts, Sources sources, QObject* parent = nullptr);

    void openSettingsWindow();
    // Everything the settings window may have changed.
    void applyChangedSettings();
    void applyTrackListFontSize();
    void applyHeaderFontSize();
    void applyLevelMeterSetting();

private:
    void passShowKeys(QWidget* window);

    QPointer<QWidget> m_window;
    QPointer<QTableView> m_table;
    QPointer<LevelMeterScrollBar> m_meter;
    Sources m_sources;
};
