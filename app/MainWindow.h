#pragma once

#include "app/InputActionRouter.h"
#include "model/Cue.h"
#include "waveform/EnvelopePoint.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QModelIndex>
#include <QStringList>

#include <memory>

class CueEditSaver;
class CueEditSync;
class CueVolumeControls;
class CartModeView;
class GroupedPlaylistManager;
class LevelMeterScrollBar;
class LastSessionState;
class LoudnessNormalizer;
class MainVolumeControl;
class LoopRangeBoxes;
class MaintenanceTasks;
class PlaylistPanelToggle;
class QLabel;
class QPushButton;
class RecordingsImport;
class SettingsApplier;
class SettingsWidget;
class ShowModeSwitch;
class StatusBarControls;
class StatusMessages;
class TransportCoordinator;
class TrackListManager;
class Ui_MainWindow;
class WaveformTopRow;
class WaveformWidget;

// The application window and the hub of the program: it owns the cue table,
// the playlist tree and the cue settings bar, wires them to the transport
// and the cue registry, and holds the operating controls of the status bar.
//
// Construction builds the form, the added controls and the list controllers
// and connects them. The transport slots hand over to the
// TransportCoordinator, which starts, pauses, skips and stops the play order
// and follows the registry's reports in the table, the cart grid, the
// waveform view and the playback indicator; the cue editing slots to
// CueEditSync; the volumes A and B to CueVolumeControls, the main volume to
// MainVolumeControl; show mode to ShowModeSwitch, cart mode to CartModeView,
// the recordings to RecordingsImport, the panel button to
// PlaylistPanelToggle, the settings window and the stored looks to
// SettingsApplier; the upkeep slots to MaintenanceTasks. The top row of the
// waveform strip is placed by WaveformTopRow.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Places the play-mode selector, the playback indicator, the cart switch
    // and the panel toggle in the top row of the waveform strip (WaveformTopRow).
    void layoutTopRow();

    // Starts a playlist at a row of the table, or at the row that shows cue.
    void playPlaylistFrom(int playlistId, int row, qint64 startPosMs);
    void playCueInPlaylist(int playlistId, Cue* cue, qint64 startPosMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private Q_SLOTS:
    void onEditModeClicked();
    void onShowModeClicked();
    void onSettingsClicked();
    void applyTrackListFontSize();
    void applyHeaderFontSize();
    void applyLevelMeterSetting();
    void updateVolumeGroupLabels();
    void updateVolumeValueLabel(int group);
    void updateVolumeValueLabels();
    void updateVolumeBarBStyle(bool gray);
    void updatePlaybackIndicator();
    void onPlaybackIndicatorClicked();
    void updateCrossfadeButtonState(bool enabled);
    void checkAndClearCorruptedWaveformData();
    void onPrevClicked();
    void onPlayPauseClicked();
    void onNextClicked();
    void onStopClicked();
    void onVolumeSwitchClicked();
    void onLoopStartLockClicked();
    void onLoopDurationLockClicked();
    void onLoopEndLockClicked();
    void onPlayModeChanged(int index);
    void onTogglePanelClicked();
    void onMainVolumeChanged(int value);
    void onPlaybackStateChanged(bool isPlaying);
    void onCurrentCueChanged(Cue* cue);
    void onPlaylistFinished();
    void onPlaylistSwitched(int playlistId);
    void onTrackDoubleClicked(QModelIndex index);
    void onCueSelected(Cue* cue);
    void onWaveformUpdated(Cue* cue);
    void onBatchModeChanged(bool isBatch);
    void updatePlayButtonIcon(bool isPlaying);
    void onOutputDeviceChanged(int index);
    void onEnvelopePointsChanged(QList<EnvelopePoint> points);
    void onEnvelopeEnabledChanged(bool enabled);
    void seekToLoopStart();
    void seekToLoopEnd();
    void setLoopStartAtCurrentPosition();
    void setLoopEndAtCurrentPosition();
    void onFixAllDurations();
    void onDataSyncNeeded();
    void onRecordingsConfirmed(QStringList filePaths);

private:
    // Construction
    void removeMenuBar();
    void setupControls();
    void buildTransportBar();
    void styleTransportControls();
    void populateOutputDevices();
    void applyAudioSettings();
    void connectCueManagerSignals();
    void connectTrackList();
    void connectPlaylistTree();
    void connectWaveformView();
    void applyFormRanges();
    void buildStatusBarControls();
    void buildCueVolumeControls();

    // Transport helpers
    void showStatus(const QString& message, int timeoutMs);
    void showEngineError(const QString& message);
    WaveformWidget* waveformView() const;
    void onCuesDroppedOnPlaylist(int playlistId, const QList<Cue*>& cues);

    // Cue editing: the settings bar, the loop boxes and batch edits
    void buildLoopControls();
    void saveAllCues();

    // Show mode
    bool inShowMode() const;

    // Maintenance
    // The lengths shown are read again after a repair.
    void onDurationsRepaired();

    // Shortcuts and device input
    void connectDeviceInput();
    // What each action of the shortcut table runs.
    QHash<QString, InputActionRouter::Action> inputActions();

    // Last state, cart mode and recordings
    void saveLastPlayback();
    void saveLastSelection();
    void restoreLastPlayback();
    // The last selected playlist and cue as stored when the window started.
    void restoreLastSelection(int playlistId, int cueId);
    void setCartMode(bool on);
    void openRecordingDialog();

    Ui_MainWindow* ui = nullptr;
    QPushButton* settingsButton = nullptr;
    QPushButton* recordButton = nullptr;
    QIcon recordIcon;
    QIcon recordIconDimmed;
    TrackListManager* trackListManager = nullptr;
    GroupedPlaylistManager* playlistManager = nullptr;
    SettingsWidget* settingsWidget = nullptr;
    // Stores the edits of the selected cue as they are made.
    CueEditSaver* cueEditSaver = nullptr;
    // The selected cue in the settings bar, the loop boxes and the waveform
    // strip, and batch mode.
    CueEditSync* cueEdit = nullptr;
    // Show mode and edit mode, and the volumes forced for the show.
    ShowModeSwitch* showModes = nullptr;
    PlaylistPanelToggle* playlistPanel = nullptr;
    LevelMeterScrollBar* mainVolumeBar = nullptr;
    // Sets, stores and resets the main volume.
    MainVolumeControl* mainVolume = nullptr;
    QLabel* playbackIndicator = nullptr;
    // Places the top row of the waveform strip; makes the cart switch.
    WaveformTopRow* topRow = nullptr;
    QPushButton* cartModeButton = nullptr;
    CartModeView* cartView = nullptr;
    RecordingsImport* recordings = nullptr;
    // Opens the settings window and applies the stored settings.
    SettingsApplier* settingsApplier = nullptr;
    // The cue's volumes A and B in the settings bar.
    CueVolumeControls* cueVolumes = nullptr;
    InputActionRouter* inputRouter = nullptr;
    std::unique_ptr<LoopRangeBoxes> loopBoxes;
    StatusBarControls* statusControls = nullptr;
    LoudnessNormalizer* loudness = nullptr;
    StatusMessages* statusMessages = nullptr;
    MaintenanceTasks* maintenance = nullptr;
    // Starts, skips and stops the play order and follows it in the window.
    TransportCoordinator* transportCoordinator = nullptr;
    // The last playback and selection, stored at the close and restored.
    LastSessionState* lastSession = nullptr;
};
