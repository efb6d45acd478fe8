#pragma once

#include "app/ShowModeForcedVolumes.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

class CartModeView;
class CartWidget;
class CueEditSaver;
class CueEditSync;
class CueVolumeControls;
class GroupedPlaylistManager;
class InputActionRouter;
class PlaylistPanelToggle;
class QPushButton;
class QWidget;
class SettingsWidget;
class StatusBarControls;
class TrackListManager;
class WaveformWidget;

// Show mode and edit mode: entering the show stores what waits, plays every
// cue on volume A when the template says so (their own choice held), locks
// the settings bar, the waveform strip, the settings and recording buttons,
// hides what the appearance settings hide and grabs the show's system-wide
// keys; leaving gives all of it back. GUI thread only.
class ShowModeSwitch : public QObject {
    Q_OBJECT

public:
    // The parts of the window it switches; they outlive it. A part left
    // null is not switched.
    struct Parts {
        QWidget* settingsBar = nullptr;
        WaveformWidget* view = nullptr;
        QWidget* infiniteLoopButton = nullptr;
        SettingsWidget* bar = nullptr;
        CueVolumeControls* volumes = nullptr;
        CueEditSaver* saver = nullptr;
        PlaylistPanelToggle* panel = nullptr;
        StatusBarControls* statusControls = nullptr;
        TrackListManager* list = nullptr;
        GroupedPlaylistManager* tree = nullptr;
        InputActionRouter* router = nullptr;
        QPushButton* settingsButton = nullptr;
        QPushButton* recordButton = nullptr;
        QPushButton* cartButton = nullptr;
        QIcon recordIcon;
        QIcon recordIconDimmed;
        // The selected cue, batch mode and the loop boxes (not null).
        CueEditSync* edit = nullptr;
        CartModeView* cart = nullptr;
    };

    explicit ShowModeSwitch(const Parts& parts, QObject* parent = nullptr);

    bool isOn() const { return m_on; }
    // The cues playing on volume A for the show, their own choice held.
    ShowModeForcedVolumes& forcedVolumes() { return m_forcedVolumes; }

    void onShowModeClicked();
    void onEditModeClicked();
    // The look and the locks of show mode (show) or edit mode.
    void applyModeAppearance(bool show);

private:
    // The cart grid, null until it is first shown.
    CartWidget* cartGrid() const;

    Parts m_parts;
    bool m_on = false;
    ShowModeForcedVolumes m_forcedVolumes;
};
