/*
 * Builds the main window from the form and wires its helper objects together: loudness
 * normalisation, cue editing and saving, transport coordination, the track list and playlist tree,
 * the last-session state, recordings import, show-mode switching and status-bar controls. Most of
 * the window's slots only forward to one of these helpers. The construction order matters because
 * helpers are handed to one another as they are made, and the lambdas given as sources read
 * members that may still be null when built, which is why several check the pointer first. The
 * destructor stops playback, restores forced volumes, saves the cues and cuts child connections
 * before the widgets go.
 */
#include "app/MainWindow.h"

#include "app/AppConstants.h"
#include "app/DialogKeyGuard.h"
#include "app/CartModeView.h"
#include "app/ControlStyleSheets.h"
#include "app/CueEditSaver.h"
#include "app/CueEditSync.h"
#include "app/CueProblemNotice.h"
#include "app/CueTimingNotes.h"
#include "app/CueVolumeControls.h"
#include "app/InputActionRouter.h"
#include "app/LastSessionState.h"
#include "app/LoudnessNormalizer.h"
#include "app/LoopRangeBoxes.h"
#include "app/MainVolumeControl.h"
#include "app/MaintenanceTasks.h"
#include "app/PlaylistPanelToggle.h"
#include "app/RecordingsImport.h"
#include "app/SaveRetry.h"
#include "app/SelectAllOnFocusFilter.h"
#include "app/SettingsApplier.h"
#include "app/SettingsWidget.h"
#include "app/ShowKeyNotice.h"
#include "app/ShowModeSwitch.h"
#include "app/StatusBarControls.h"
#include "app/StatusMessages.h"
#include "app/TransportCoordinator.h"
#include "app/WaveformStripLayout.h"
#include "app/TextFit.h"
#include "app/UiStyleManager.h"
#include "app/WaveformTopRow.h"
#include "input/HidDeviceManager.h"
#include "lists/CartWidget.h"
#include "lists/DurationProbeQueue.h"
#include "lists/GroupedPlaylistManager.h"
#include "lists/SongTableModel.h"
#include "lists/TrackListManager.h"
#include "lists/WaveformParseQueue.h"
#include "model/DatabaseManager.h"
#include "platform/PlatformShell.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "playback/CueVolumeRamp.h"
#include "settings/SettingsKeys.h"
#include "ui_MainWindow.h"
#include "waveform/LevelMeterScrollBar.h"
#include "waveform/WaveformWidget.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>

#include <memory>

namespace {

// Five seconds for engine and registry warnings, the refused-crossfade notice and the message when
// the output comes back.
constexpr int kEngineErrorTimeoutMs = 5000;

// The loop-range boxes, usable and off limits.
CueManager* registry()
{
    // Both helpers only shorten the singleton lookups used all through the window.
    return CueManager::instance();
}

AudioEngine* transport()
{
    return AudioEngine::instance();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    // The palette must be in place before the form's widgets are polished.
    UiStyleManager::applyApplicationStyle();
    // setupUi must run before anything below touches ui's widgets; StatusMessages needs the status
    // bar it creates.
    ui->setupUi(this);
    statusMessages = new StatusMessages(ui->statusbar, this);
    removeMenuBar();
    setWindowTitle(AppConstants::kApplicationName);
    PlatformShell::colorWindowCaption(this);

    LoudnessNormalizer::Sources loudnessSources;
    // These lambdas run later, when the normalizer asks; statusControls and trackListManager do
    // not exist yet here, so each checks for null and falls back to off, the default target or an
    // empty table.
    loudnessSources.enabled = [this] { return statusControls && statusControls->loudnessEnabled(); };
    loudnessSources.target = [this] {
        return statusControls ? statusControls->loudnessTarget() : SettingsKeys::kLoudnessTargetDefault;
    };
    loudnessSources.shownCues = [this] { return trackListManager ? trackListManager->cues() : QList<Cue*>{}; };
    // This lambda dereferences cueEdit unchecked, so the normalizer must not ask for the selected
    // cue before cueEdit is made below.
    loudnessSources.selectedCue = [this] { return cueEdit->selectedCue(); };
    loudness = new LoudnessNormalizer(transport(), registry(), loudnessSources, this);
    cueEditSaver = new CueEditSaver(DatabaseManager::instance(), this);
    // Cues whose save failed are stored again until they are.
    auto* saveRetry = new SaveRetry(DatabaseManager::instance(), [] { return registry()->allCues(); }, ui->statusbar, this);
    // The cue editing takes the settings bar, the fade and loop boxes and the three locks straight
    // from the form; the loop boxes get their look separately, from LoopRangeBoxes in
    // setupControls.
    CueEditSync::Parts editParts;
    editParts.settingsBar = ui->setWidget;
    editParts.view = waveformView();
    editParts.fadeIn = ui->fadeInSpinBox;
    editParts.fadeOut = ui->fadeOutSpinBox;
    editParts.loopStart = ui->loopStartSpinBox;
    editParts.loopLength = ui->loopDurationSpinBox;
    editParts.loopEnd = ui->loopEndSpinBox;
    editParts.loopStartLock = ui->loopStartLockBtn;
    editParts.loopLengthLock = ui->loopDurationLockBtn;
    editParts.loopEndLock = ui->loopEndLockBtn;
    editParts.saver = cueEditSaver;
    editParts.status = statusMessages;
    CueEditSync::Sources editSources;
    // Show mode and the shown cart are read through lambdas because showModes and cartView are
    // built later.
    editSources.showMode = [this] { return inShowMode(); };
    editSources.shownCart = [this] { return cartView && cartView->isOn() ? cartView->grid() : nullptr; };
    cueEdit = new CueEditSync(editParts, editSources, this);
    TransportCoordinator::Parts transportParts;
    transportParts.view = waveformView();
    transportParts.playButton = ui->playPasueButton;
    transportParts.loudness = loudness;
    transportParts.status = statusMessages;
    transportParts.edit = cueEdit;
    // The coordinator is handed the loudness normalizer and the cue editing, so both must exist
    // before this line.
    transportCoordinator = new TransportCoordinator(transportParts, [this] { return inShowMode(); }, this);
    maintenance = new MaintenanceTasks(this, registry(), DatabaseManager::instance(), this);
    // durationsRepaired arrives after a repair run and reloads the shown playlist and the selected
    // cue's controls.
    connect(maintenance, &MaintenanceTasks::durationsRepaired, this, &MainWindow::onDurationsRepaired);

    // setupControls builds the status-bar controls, the cue volume controls and the input router,
    // which the show-mode switch and several lambdas below read.
    setupControls();

    // Keys go to the window's own handlers, not to the two lists.
    ui->trackList->setFocusPolicy(Qt::NoFocus);
    ui->playlistGroup->setFocusPolicy(Qt::NoFocus);

    // Needs transportCoordinator, made above.
    connectCueManagerSignals();
    connect(transport(), &AudioEngine::errorOccurred, this, &MainWindow::showEngineError);
    // Shown for as long as the output is away; the return for a while.
    connect(transport(), &AudioEngine::outputStatusChanged, this, [this](const QString& message, bool lost) {
        // The lost case gets the warning sign prefix and a timeout of 0; the return message gets
        // neither and the usual five seconds.
        statusMessages->showWarning(lost ? QStringLiteral("⚠ ") + message : message, lost ? 0 : kEngineErrorTimeoutMs);
    });
    connect(transport(), &AudioEngine::crossfadeRefused, this,
            [this](const QString& message) { showStatus(message, kEngineErrorTimeoutMs); });
    // A cue's loudness gain is in place before its first block sounds.
    connect(transport(), &AudioEngine::cueStarting, this, [this](Cue* cue) { loudness->applyGain(cue); });
    // Registry errors are logged and shown as warnings the way engine errors are, through their
    // own lambda.
    connect(registry(), &CueManager::errorOccurred, this, [this](const QString& message) {
        qWarning() << "[MainWindow] CueManager error:" << message;
        statusMessages->showWarning(QStringLiteral("⚠ ") + message, kEngineErrorTimeoutMs);
    });

    // From here on the loudness lambda for the shown cues returns the table's cues instead of an
    // empty list.
    trackListManager = new TrackListManager(ui->trackList, this);
    // The engine is given the list's waveform parse queue, not the list itself.
    transport()->setTrackListManager(trackListManager->waveformParseQueue());
    // A cue the player has decoded (the selected one is, ahead of a press)
    // gets its waveform from that data rather than a second decode.
    trackListManager->waveformParseQueue()->setDecodedAudioSource(transport()->decodedAudioSource());
    // The notice is parented to the window and not kept in a member; it goes when the window goes.
    new CueProblemNotice(transport()->playability(), statusMessages, trackListManager, this);
    // The cue editing was built without a list and learns it only now.
    cueEdit->setList(trackListManager);
    connectTrackList();

    playlistManager = new GroupedPlaylistManager(ui->playlistGroup, nullptr, this);
    // The retry also stores the tree's unsaved playlists; the lambda captures the tree pointer by
    // value, not the member.
    saveRetry->addStore(playlistManager, [tree = playlistManager] { return tree->storeUnsavedPlaylists(); });
    transportCoordinator->setLists(trackListManager, playlistManager);
    LastSessionState::Parts sessionParts;
    sessionParts.list = trackListManager;
    sessionParts.tree = playlistManager;
    sessionParts.treeView = ui->playlistGroup;
    sessionParts.view = waveformView();
    LastSessionState::Sources sessionSources;
    sessionSources.shownPlaylistId = [this] { return transportCoordinator->playlistId(); };
    sessionSources.selectedCue = [this] { return cueEdit->selectedCue(); };
    sessionSources.showCue = [this](Cue* cue) { cueEdit->showCue(cue); };
    sessionSources.selectCueInTable = [this](Cue* cue) { cueEdit->selectCueInTable(cue); };
    // lastSession must exist before the restore calls at the end of the constructor.
    lastSession = new LastSessionState(sessionParts, sessionSources, this);
    connectPlaylistTree();
    RecordingsImport::Parts recordingParts;
    recordingParts.window = this;
    recordingParts.treeView = ui->playlistGroup;
    recordingParts.list = trackListManager;
    recordingParts.tree = playlistManager;
    recordingParts.status = statusMessages;
    RecordingsImport::Sources recordingSources;
    recordingSources.selectedCue = [this] { return cueEdit->selectedCue(); };
    recordingSources.setSelectedCue = [this](Cue* cue) { cueEdit->setSelectedCue(cue); };
    recordingSources.tableCues = [this] { return transportCoordinator->tableCues(); };
    recordingSources.prefillGains = [this] { loudness->prefillGains(); };
    // inputRouter is made in setupControls through connectDeviceInput, so it is set when this
    // lambda runs.
    recordingSources.passShowKeys = [this](QWidget* window) { inputRouter->passShowKeysFrom(window); };
    recordings = new RecordingsImport(recordingParts, recordingSources, this);

    // buildTransportBar needs the record button and icons from the status-bar controls and the
    // tree's play-mode combo, so it comes after setupControls and the tree.
    buildTransportBar();
    // The strip layout is parented to the window and not kept; it asks the cue editing whether
    // batch mode is on.
    new WaveformStripLayout({this, ui->waveContainer, ui->waveformWidget, ui->waveRightPanel, ui->waveRightPanelLayout},
                            [this] { return cueEdit->batchMode(); }, this);
    // buildLoopControls hands the loop boxes and cue volumes to the cue editing, so it follows
    // setupControls.
    buildLoopControls();
    ShowModeSwitch::Parts showParts;
    showParts.settingsBar = ui->setWidget;
    showParts.view = waveformView();
    showParts.infiniteLoopButton = ui->infiniteLoopBtn;
    showParts.bar = settingsWidget;
    showParts.volumes = cueVolumes;
    showParts.saver = cueEditSaver;
    showParts.panel = playlistPanel;
    showParts.statusControls = statusControls;
    showParts.list = trackListManager;
    showParts.tree = playlistManager;
    showParts.router = inputRouter;
    showParts.settingsButton = settingsButton;
    showParts.recordButton = recordButton;
    showParts.cartButton = cartModeButton;
    showParts.recordIcon = recordIcon;
    showParts.recordIconDimmed = recordIconDimmed;
    showParts.edit = cueEdit;
    showParts.cart = cartView;
    // The switch takes the cart view, panel and cart button from buildTransportBar and the
    // settings widget from buildLoopControls, so it must come after both.
    showModes = new ShowModeSwitch(showParts, this);

    // The window filters its own events and those of the table and the waveform strip; eventFilter
    // acts only on the loop-length label's double click and passes the rest on.
    installEventFilter(this);
    ui->trackList->installEventFilter(this);
    ui->waveformWidget->installEventFilter(this);
    connectWaveformView();
    // Ranges before values: each setValue is clamped to the range just set.
    applyFormRanges();
    cueEdit->releaseSelectedCue();  // nothing to edit until a cue is selected

    connect(transport()->cueVolumeRamp(), &CueVolumeRamp::finished, this, [this] { cueVolumes->onRampFinished(); });

    // The strip's colours are fixed here; waveformView() is null when the form's widget is not a
    // WaveformWidget, and then nothing is styled.
    if (WaveformWidget* view = waveformView()) {
        view->setWaveformColor(QColor(0, 150, 255, 200));
        view->setBackgroundColor(QColor(25, 25, 30));
        view->setGridColor(QColor(50, 50, 60));
        view->setPlayheadColor(QColor(255, 100, 100));
        view->setDisplayMode(0);
        view->setAmplitudeScale(1.0f);
    }

    // The selection is read before the playback restore switches playlists:
    // a switch stores the playlist it shows as the last selected one.
    const LastSessionState::Selection lastSelection = LastSessionState::storedSelection();
    restoreLastPlayback();
    restoreLastSelection(lastSelection.playlistId, lastSelection.cueId);
    // Cues stored without a length (a large M3U8 import) get it in the
    // background, those shown first, the others' after the selected cue's
    // strip. The selection is restored on the next turn: the others are
    // handed over after it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Queued, this runs after the constructor has returned and restoreLastSelection has
            // set the selected cue, so holdLaterFor sees that cue.
            DurationProbeQueue* probes = trackListManager->durationProbeQueue();
            probes->holdLaterFor(cueEdit->selectedCue());
            probes->probeMissingIdsLater(registry()->idsWithoutLength());
        },
        Qt::QueuedConnection);
    // The fonts and the panel's visibility come from the settings applier and panel toggle, both
    // built during setup.
    applyTrackListFontSize();
    applyHeaderFontSize();
    playlistPanel->restoreVisibility();

    // Checking the button goes through its toggled connection from buildTransportBar to
    // setCartMode; without a play-mode combo there is no cart button and cart mode stays off.
    if (QSettings().value(SettingsKeys::kCartMode, SettingsKeys::kCartModeDefault).toBool() && cartModeButton)
        cartModeButton->setChecked(true);
}

MainWindow::~MainWindow()
{
    // Reports of the stop below must not reach a window being taken apart,
    // and the registry must not take the stop for the end of a cue and start
    // the next one.
    registry()->disconnect(this);
    transport()->disconnect(this);
    // The coordinator's connections to both singletons are cut too, or the stop below would still
    // reach it.
    registry()->disconnect(transportCoordinator);
    transport()->disconnect(transportCoordinator);
    // The stop comes after the disconnects, so none of its reports are handled.
    registry()->stopPlaylist();
    if (trackListManager) {
        // Waveform parsing is stopped and its queue emptied before the list is deleted below.
        trackListManager->stopWaveformParsing();
        trackListManager->clearParseQueue();
    }
    // The cues outlive the window: they get their own volume choice back
    // (the database never held the forced one).
    showModes->forcedVolumes().restore();
    // A pending batch edit is dropped, not saved, before saveAllCues writes the cues.
    cueEdit->discardBatch();
    saveAllCues();
    // These four are deleted by hand and set to null, so the lambdas that check them and
    // waveformView() see null rather than a deleted object.
    delete trackListManager;
    trackListManager = nullptr;
    delete playlistManager;
    playlistManager = nullptr;
    delete settingsWidget;
    settingsWidget = nullptr;
    delete ui;
    ui = nullptr;
    // The child widgets go after this destructor, in QWidget's, and still
    // signal on the way (a loop box losing the focus reports an edit):
    // nothing of this window is left to take it.
    for (QObject* child : findChildren<QObject*>()) {
        // The receivers are the window and the helpers whose slots the child widgets feed.
        for (QObject* receiver : std::initializer_list<QObject*>{this, cartView, cueEdit, cueVolumes, mainVolume}) {
            if (receiver)  // a null receiver would cut every connection of the child
                QObject::disconnect(child, nullptr, receiver, nullptr);
        }
    }
}

void MainWindow::removeMenuBar()
{
    // menuBar() makes one on demand; the window has none, not even an empty
    // strip or a global menu on desktops that export it.
    if (QMenuBar* bar = menuBar()) {
        // With the native bar off and a height of zero, nothing of the bar shows anywhere before
        // it is hidden and taken out of the window.
        bar->setNativeMenuBar(false);
        bar->setFixedHeight(0);
        bar->hide();
        setMenuBar(nullptr);
    }
}

void MainWindow::connectTrackList()
{
    TrackListManager* list = trackListManager;
    // cueSelected reaches the window's slot (the cue editing) and then the normalizer, in the
    // order the two are connected.
    connect(list, &TrackListManager::cueSelected, this, &MainWindow::onCueSelected);
    connect(list, &TrackListManager::cueSelected, loudness, &LoudnessNormalizer::onCueSelected);
    connect(list, &TrackListManager::batchModeChanged, this, &MainWindow::onBatchModeChanged);
    connect(list, &TrackListManager::batchSelectionChanged, this, [this] { cueEdit->onBatchSelectionChanged(); });
    connect(list, &TrackListManager::waveformUpdated, this, &MainWindow::onWaveformUpdated);
    // An import may bring cues with stored loudness, whose gains can be added at once.
    connect(list, &TrackListManager::cuesImported, loudness, &LoudnessNormalizer::prefillGains);
    connect(list, &TrackListManager::statusMessage, this, &MainWindow::showStatus);
    connect(list, &TrackListManager::itemClickPlay, this, &MainWindow::onTrackDoubleClicked);
    connect(list, &TrackListManager::waveformParseStatus, this, &MainWindow::showStatus);
}

void MainWindow::connectPlaylistTree()
{
    GroupedPlaylistManager* tree = playlistManager;
    TrackListManager* list = trackListManager;
    connect(tree, &GroupedPlaylistManager::playlistSwitched, this, &MainWindow::onPlaylistSwitched);
    connect(tree, &GroupedPlaylistManager::statusMessage, this, &MainWindow::showStatus);
    // The list's jump-to-playing request leads to the same handler as a click on the playback
    // indicator.
    connect(list, &TrackListManager::jumpToPlayingRequested, this, &MainWindow::onPlaybackIndicatorClicked);
    connect(list, &TrackListManager::cueDragStarted, tree, &GroupedPlaylistManager::onExternalDragStarted);
    connect(list, &TrackListManager::cueDragMoved, tree, &GroupedPlaylistManager::onExternalDragMoved);
    connect(list, &TrackListManager::cueDragEnded, tree, &GroupedPlaylistManager::onExternalDragEnded);
    // A batch operation of the list or the tree marks the cue editing busy, and its end saves
    // every cue.
    connect(list, &TrackListManager::batchOperationStarted, this, [this] { cueEdit->setBatchOperationActive(true); });
    connect(list, &TrackListManager::batchOperationFinished, this, [this] {
        cueEdit->setBatchOperationActive(false);
        saveAllCues();
    });
    connect(tree, &GroupedPlaylistManager::batchOperationStarted, this, [this] { cueEdit->setBatchOperationActive(true); });
    connect(tree, &GroupedPlaylistManager::batchOperationFinished, this, [this] {
        cueEdit->setBatchOperationActive(false);
        saveAllCues();
    });
    // Cues dropped on a playlist are pasted at its end, as onCuesDroppedOnPlaylist shows.
    connect(tree, &GroupedPlaylistManager::cueDroppedOnPlaylist, this, &MainWindow::onCuesDroppedOnPlaylist);
}

void MainWindow::connectWaveformView()
{
    WaveformWidget* view = waveformView();
    if (!view)
        return;
    // A click on the strip goes to the coordinator directly, not through a window slot.
    connect(view, &WaveformWidget::positionClicked, transportCoordinator,
            &TransportCoordinator::onWaveformPositionClicked);
}

void MainWindow::applyFormRanges()
{
    // Both volume bars run 0 to 100 and start at 50; the loop count runs 0 to 99 with 0 shown as
    // the infinity sign and starts at 1; the pre-duration runs 0 to 60 in steps of 1 and starts at
    // 0.
    ui->volumeHorizontalScrollBar->setRange(0, 100);
    ui->volumeHorizontalScrollBar_2->setRange(0, 100);
    ui->volumeHorizontalScrollBar_2->setValue(50);
    ui->loopCountSpinBox->setRange(0, 99);
    ui->loopCountSpinBox->setSpecialValueText(QStringLiteral("∞"));
    ui->loopCountSpinBox->setValue(1);
    ui->preDurationSpinBox->setRange(0, 60);
    ui->preDurationSpinBox->setSingleStep(1);
    ui->preDurationSpinBox->setValue(0);
    ui->volumeHorizontalScrollBar->setValue(50);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Playback and selection are stored first, then all cues; the event is always accepted, so
    // closing is never refused here.
    saveLastPlayback();
    saveLastSelection();
    saveAllCues();
    event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The top row is placed after the base class has handled the resize, so it works from the new
    // width.
    layoutTopRow();
}

void MainWindow::layoutTopRow()
{
    // topRow is null until buildTransportBar makes it, and stays null when the tree has no
    // play-mode combo.
    if (topRow)
        topRow->place();
}

// ---------------------------------------------------------------------------
// Controls

void MainWindow::setupControls()
{
    UiStyleManager::styleLabels(this);
    // The window's additions are appended to its sheet rather than replacing it.
    setStyleSheet(styleSheet() + ControlStyleSheets::windowAdditions());
    UiStyleManager::styleTrackTable(ui->trackList);
    UiStyleManager::stylePlaylistTree(ui->playlistGroup);
    UiStyleManager::applySizes(ui->trackList, ui->playlistGroup, ui->playControlWidget, ui->waveformWidget);

    // The number boxes of the settings bar keep the form's widths: their
    // text gets the largest size at which the widest value fits.
    for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{ui->fadeInSpinBox, ui->fadeOutSpinBox})
        TextFit::fitNumberFont(box, QStringLiteral("20.00"));
    // The caption passed in is the loop-length label, which moves with the boxes when they have to
    // shift inside the window.
    loopBoxes = std::make_unique<LoopRangeBoxes>(ui->loopStartSpinBox, ui->loopDurationSpinBox, ui->loopEndSpinBox,
                                                 ui->loopStartLockBtn, ui->loopDurationLockBtn, ui->loopEndLockBtn,
                                                 ui->loopDurationLabel);
    loopBoxes->style();
    loopBoxes->setUsable(false);  // until a cue is selected

    // Transport buttons share the panel's width.
    const QHBoxLayout* transportLayout = ui->playControlLayout;
    const QMargins margins = transportLayout->contentsMargins();
    // Four buttons and three gaps: a 430 px panel with margins of 5 and 5 and a spacing of 10
    // gives (430 - 10 - 30) / 4 = 97 px each, the division dropping any remainder.
    const int buttonWidth =
        (ui->playControlWidget->width() - margins.left() - margins.right() - 3 * transportLayout->spacing()) / 4;
    for (QPushButton* button : {ui->prevButton, ui->playPasueButton, ui->nextButton, ui->stopButton})
        button->setFixedSize(buttonWidth, 52);

    UiStyleManager::styleScrollBars(ui->volumeHorizontalScrollBar);
    UiStyleManager::styleScrollBars(ui->volumeHorizontalScrollBar_2);
    buildCueVolumeControls();

    styleTransportControls();
    buildStatusBarControls();
    connectDeviceInput();

    // Every plain spin box of the window looks alike; those of the settings
    // bar keep the form's height.
    for (QSpinBox* box : findChildren<QSpinBox*>()) {
        // Only objects of exactly QSpinBox are styled; subclasses keep their own sheets.
        if (box->metaObject() != &QSpinBox::staticMetaObject)
            continue;
        // Spin boxes whose direct parent is the settings bar get its sheet; those nested deeper
        // get the common one.
        box->setStyleSheet(box->parentWidget() == ui->setWidget ? ControlStyleSheets::settingsBarSpinBox()
                                                                : ControlStyleSheets::commonSpinBox());
    }
}

void MainWindow::buildStatusBarControls()
{
    statusControls = new StatusBarControls(ui->statusbar, this);
    StatusBarControls* controls = statusControls;
    mainVolumeBar = controls->mainVolumeBar();
    // The window keeps its own pointers to the buttons and icons the status-bar controls made, to
    // hand on to the cart view and the show-mode switch.
    recordButton = controls->recordButton();
    settingsButton = controls->settingsButton();
    recordIcon = controls->recordIcon();
    recordIconDimmed = controls->recordIconDimmed();
    // The ramp length goes over in ms from the control's seconds, e.g. 1.5 s gives 1500;
    // applyAudioSettings sets it again the same way.
    transport()->setCueVolumeRampMs(qint64(controls->volumeSwitchSeconds() * 1000.0));

    connect(controls, &StatusBarControls::statusMessage, this, &MainWindow::showStatus);
    connect(controls, &StatusBarControls::loudnessSwitched, loudness, &LoudnessNormalizer::onSwitched);
    connect(controls, &StatusBarControls::loudnessTargetChanged, loudness, &LoudnessNormalizer::onTargetChanged);
    // The stored volume is in place before the handler is connected.
    mainVolume = new MainVolumeControl(mainVolumeBar, registry(), statusMessages, this);
    SettingsApplier::Sources settingsSources;
    // After the settings window applies its changes, the shortcuts are rebuilt and the audio
    // settings applied, the ramp length included.
    settingsSources.applyInputAndAudio = [this] {
        inputRouter->setupShortcuts();
        applyAudioSettings();
    };
    // cartView is made later, in buildTransportBar; this lambda dereferences it only when called.
    settingsSources.cart = [this] { return cartView->grid(); };
    settingsSources.clearWaveformCache = [this] {
        if (trackListManager)
            trackListManager->clearWaveformCache();
    };
    settingsSources.passShowKeys = [this](QWidget* window) { inputRouter->passShowKeysFrom(window); };
    settingsApplier = new SettingsApplier({this, ui->trackList, mainVolumeBar}, settingsSources, this);
    // Needs settingsApplier, made just above.
    applyLevelMeterSetting();
    connect(recordButton, &QPushButton::clicked, this, &MainWindow::openRecordingDialog);
    connect(settingsButton, &QPushButton::clicked, this, &MainWindow::onSettingsClicked);
    connect(controls->editModeButton(), &QPushButton::clicked, this, &MainWindow::onEditModeClicked);
    connect(controls->showModeButton(), &QPushButton::clicked, this, &MainWindow::onShowModeClicked);

    // The indicator is placed in the waveform strip by buildTransportBar.
    playbackIndicator = transportCoordinator->makeIndicator(this);
}

void MainWindow::buildCueVolumeControls()
{
    CueVolumeControls::Parts parts;
    parts.barA = ui->volumeHorizontalScrollBar;
    parts.barB = ui->volumeHorizontalScrollBar_2;
    parts.groupLabelA = ui->label_A;
    parts.groupLabelB = ui->label_B;
    parts.status = statusMessages;
    CueVolumeControls::Sources sources;
    sources.selectedCue = [this] { return cueEdit->selectedCue(); };
    sources.showMode = [this] { return inShowMode(); };
    sources.batchMode = [this] { return cueEdit->batchMode(); };
    sources.batchSession = [this] { return cueEdit->batchSession(); };
    sources.batchHasCues = [this] { return trackListManager && !trackListManager->batchCues().isEmpty(); };
    sources.holdForShow = [this](Cue* cue) { showModes->forcedVolumes().hold(cue); };
    sources.refreshCueRow = [this](Cue* cue) {
        if (trackListManager)
            trackListManager->refreshCueRow(cue);
    };
    cueVolumes = new CueVolumeControls(parts, sources, this);
    cueVolumes->setActiveGroup(0);
}

void MainWindow::styleTransportControls()
{
    const QString sheet = ControlStyleSheets::transportButtons();
    for (QPushButton* button : {ui->prevButton, ui->playPasueButton, ui->nextButton, ui->stopButton})
        button->setStyleSheet(sheet);
}

void MainWindow::connectDeviceInput()
{
    // The router is given the action table from inputActions; its lambdas capture the window and
    // run on key or device input.
    inputRouter = new InputActionRouter(this, ui->waveformWidget, inputActions());
    inputRouter->setupShortcuts();
    // The guard reads the router's shortcuts through the lambda each time, so it follows shortcuts
    // rebuilt from the settings.
    new DialogKeyGuard(this, [this] { return inputRouter->shortcuts(); });
    // The notice is told whether a cue is current when the window keeps a show key for itself.
    auto* keptKeys = new ShowKeyNotice(statusMessages, [] { return registry()->getCurrentCue() != nullptr; }, this);
    connect(inputRouter, &InputActionRouter::showKeyKeptByWindow, keptKeys, &ShowKeyNotice::onKeptByWindow);
    HidDeviceManager* input = HidDeviceManager::instance();
    // The device manager is started before its signals are connected; both button presses and
    // global hotkeys count as operator input.
    input->ensureStarted();
    // The operator's act is seen before the router runs what it brings about.
    connect(input, &HidDeviceManager::buttonPressed, statusMessages, &StatusMessages::onOperatorInput);
    connect(input, &HidDeviceManager::globalHotkeyTriggered, statusMessages, &StatusMessages::onOperatorInput);
    inputRouter->followDevices(input);
}

void MainWindow::buildTransportBar()
{
    CartModeView::Parts cartParts;
    cartParts.table = ui->trackList;
    cartParts.layout = ui->horizontalLayout;
    cartParts.gridParent = this;
    cartParts.recordButton = recordButton;
    cartParts.recordIcon = recordIcon;
    cartParts.recordIconDimmed = recordIconDimmed;
    cartParts.list = trackListManager;
    cartParts.transport = transportCoordinator;
    cartParts.saver = cueEditSaver;
    cartParts.edit = cueEdit;
    // The cart view needs the record button and icons, so buildStatusBarControls must have run.
    cartView = new CartModeView(cartParts, [this] { return inShowMode(); }, this);

    connect(ui->prevButton, &QPushButton::clicked, this, &MainWindow::onPrevClicked);
    connect(ui->playPasueButton, &QPushButton::clicked, this, &MainWindow::onPlayPauseClicked);
    connect(ui->nextButton, &QPushButton::clicked, this, &MainWindow::onNextClicked);
    connect(ui->stopButton, &QPushButton::clicked, this, &MainWindow::onStopClicked);

    // Without a play-mode combo the top row and the cart button are never made, and topRow and
    // cartModeButton stay null.
    if (QComboBox* selector = playlistManager ? playlistManager->playModeCombo() : nullptr) {
        connect(selector, &QComboBox::currentIndexChanged, this, &MainWindow::onPlayModeChanged);
        topRow = new WaveformTopRow({ui->topWidget, ui->topWidgetLayout, selector, playbackIndicator, ui->togglePanelBtn},
                                    this);
        cartModeButton = topRow->cartButton();
        cartView->setButton(cartModeButton);
        cartView->updateCartButton();
        // The constructor's restore of the stored cart mode goes through this connection too.
        connect(cartModeButton, &QPushButton::toggled, this, &MainWindow::setCartMode);
        layoutTopRow();
    }

    ui->togglePanelBtn->setText(QStringLiteral("☰"));
    connect(ui->togglePanelBtn, &QPushButton::clicked, this, &MainWindow::onTogglePanelClicked);

    // The panel toggle is made here, before the constructor restores its visibility.
    playlistPanel = new PlaylistPanelToggle(ui->playlistGroup, ui->spacingWidget, this);

    populateOutputDevices();
}

void MainWindow::populateOutputDevices()
{
    statusControls->populateOutputDevices();
}

void MainWindow::applyAudioSettings()
{
    statusControls->applyAudioSettings();
    // Audio settings first, then the ramp time from the same control, as at start-up.
    transport()->setCueVolumeRampMs(qint64(statusControls->volumeSwitchSeconds() * 1000.0));
}

void MainWindow::updateCrossfadeButtonState(bool enabled)
{
    if (statusControls)
        statusControls->updateCrossfadeButtonState(enabled);
}

void MainWindow::onOutputDeviceChanged(int index)
{
    // The list switches the device itself (StatusBarControls).
    Q_UNUSED(index);
}

// ---------------------------------------------------------------------------
// Settings window, playlist panel, fonts

void MainWindow::onSettingsClicked()
{
    settingsApplier->openSettingsWindow();
}

void MainWindow::onTogglePanelClicked()
{
    playlistPanel->toggle();
}

void MainWindow::applyTrackListFontSize()
{
    settingsApplier->applyTrackListFontSize();
}

void MainWindow::applyHeaderFontSize()
{
    settingsApplier->applyHeaderFontSize();
}

void MainWindow::applyLevelMeterSetting()
{
    settingsApplier->applyLevelMeterSetting();
}

// ---------------------------------------------------------------------------
// Transport

void MainWindow::connectCueManagerSignals()
{
    // The coordinator connects the reports itself; the window adds only the save of all cues each
    // time a cue is created.
    transportCoordinator->connectReports();
    connect(registry(), &CueManager::cueCreated, this, [this] { saveAllCues(); });
}

void MainWindow::playPlaylistFrom(int playlistId, int row, qint64 startPosMs)
{
    transportCoordinator->playPlaylistFrom(playlistId, row, startPosMs);
}

void MainWindow::playCueInPlaylist(int playlistId, Cue* cue, qint64 startPosMs)
{
    transportCoordinator->playCueInPlaylist(playlistId, cue, startPosMs);
}

void MainWindow::onPlayPauseClicked()
{
    transportCoordinator->onPlayPauseClicked();
}

void MainWindow::onNextClicked()
{
    transportCoordinator->onNextClicked();
}

void MainWindow::onPrevClicked()
{
    transportCoordinator->onPrevClicked();
}

void MainWindow::onStopClicked()
{
    transportCoordinator->onStopClicked();
}

void MainWindow::onTrackDoubleClicked(QModelIndex index)
{
    transportCoordinator->onTrackDoubleClicked(index);
}

void MainWindow::onPlayModeChanged(int index)
{
    transportCoordinator->onPlayModeChanged(index);
}

void MainWindow::onPlaylistSwitched(int playlistId)
{
    transportCoordinator->onPlaylistSwitched(playlistId);
}

void MainWindow::onCurrentCueChanged(Cue* cue)
{
    transportCoordinator->onCurrentCueChanged(cue);
}

void MainWindow::onPlaybackStateChanged(bool isPlaying)
{
    transportCoordinator->onPlaybackStateChanged(isPlaying);
}

void MainWindow::updatePlayButtonIcon(bool isPlaying)
{
    transportCoordinator->updatePlayButtonIcon(isPlaying);
}

void MainWindow::onPlaylistFinished()
{
    transportCoordinator->onPlaylistFinished();
}

void MainWindow::updatePlaybackIndicator()
{
    transportCoordinator->updatePlaybackIndicator();
}

void MainWindow::onPlaybackIndicatorClicked()
{
    transportCoordinator->onPlaybackIndicatorClicked();
}

// ---------------------------------------------------------------------------
// Loop-position commands

void MainWindow::seekToLoopStart()
{
    transportCoordinator->seekToLoopStart();
}

void MainWindow::seekToLoopEnd()
{
    transportCoordinator->seekToLoopEnd();
}

void MainWindow::setLoopStartAtCurrentPosition()
{
    transportCoordinator->setLoopStartAtCurrentPosition();
}

void MainWindow::setLoopEndAtCurrentPosition()
{
    transportCoordinator->setLoopEndAtCurrentPosition();
}

// ---------------------------------------------------------------------------
// Connections of the constructor

void MainWindow::showStatus(const QString& message, int timeoutMs)
{
    statusMessages->show(message, timeoutMs);
}

void MainWindow::showEngineError(const QString& message)
{
    qWarning() << "[MainWindow] AudioEngine error:" << message;
    statusMessages->showWarning(QStringLiteral("⚠ ") + message, kEngineErrorTimeoutMs);
}

WaveformWidget* MainWindow::waveformView() const
{
    // Null once the destructor has deleted ui, and null when the form's widget is not a
    // WaveformWidget.
    return ui ? qobject_cast<WaveformWidget*>(ui->waveformWidget) : nullptr;
}

void MainWindow::onCuesDroppedOnPlaylist(int playlistId, const QList<Cue*>& cues)
{
    if (!trackListManager)
        return;
    // Pasted at the end of the playlist with no reference cue; the number copied decides whether
    // anything is reported.
    const int copied = trackListManager->pasteCues(cues, playlistId, -1, nullptr);
    if (copied > 0)
        showStatus(QStringLiteral("已复制 %1 个Cue到列表尾部").arg(copied), 2000);
}

// ---------------------------------------------------------------------------
// Cue editing

void MainWindow::buildLoopControls()
{
    ui->fadeInSpinBox->setSuffix(QString());
    ui->fadeOutSpinBox->setSuffix(QString());

    // One filter, a child of the window, serves all seven boxes.
    auto* selectAll = new SelectAllOnFocusFilter(this);
    for (QWidget* box : {static_cast<QWidget*>(ui->fadeInSpinBox), static_cast<QWidget*>(ui->fadeOutSpinBox),
                         static_cast<QWidget*>(ui->loopDurationSpinBox), static_cast<QWidget*>(ui->loopStartSpinBox),
                         static_cast<QWidget*>(ui->loopEndSpinBox), static_cast<QWidget*>(ui->preDurationSpinBox),
                         static_cast<QWidget*>(ui->loopCountSpinBox)})
        box->installEventFilter(selectAll);
    // The label's double click is caught in eventFilter and toggles the strip's loop view.
    ui->loopDurationLabel->installEventFilter(this);

    // Deleted by hand in the destructor, before ui.
    settingsWidget = new SettingsWidget(this);
    settingsWidget->setWidgets(ui->infiniteLoopBtn, ui->loopLabel, ui->loopCountSuffix, ui->loopCountSpinBox,
                               ui->fadeCheckBox, ui->preDurationSpinBox, ui->volumeHorizontalScrollBar,
                               ui->volumeEnvelopeCheckBox, ui->panCheckBox, ui->colorButton, ui->fadeInSpinBox,
                               ui->fadeOutSpinBox, ui->fadeInLabel, ui->fadeOutLabel, ui->loopDurationLabel,
                               ui->label_3, ui->label_5, ui->label_4, ui->panEnvelopeLabel, ui->volumeEnvelopeLabel,
                               ui->volumeHorizontalScrollBar_2);
    // From here the bar's, the loop boxes' and the strip's loop handles'
    // signals reach the cue editing.
    cueEdit->setControls(settingsWidget, loopBoxes.get(), cueVolumes);
    // The timing notes get the table model and two groups of controls, pre-duration and loop
    // count; trackListManager must exist already.
    new CueTimingNotes({trackListManager->model(), {ui->label_3, ui->preDurationSpinBox, ui->label_5},
                        {ui->loopLabel, ui->loopCountSpinBox, ui->loopCountSuffix, ui->infiniteLoopBtn}},
                       registry(), this);
}

void MainWindow::onCueSelected(Cue* cue)
{
    cueEdit->onCueSelected(cue);
}

void MainWindow::onWaveformUpdated(Cue* cue)
{
    cueEdit->onWaveformUpdated(cue);
}

void MainWindow::onBatchModeChanged(bool isBatch)
{
    cueEdit->onBatchModeChanged(isBatch);
}

void MainWindow::saveAllCues()
{
    cueEdit->saveAllCues();
}

void MainWindow::onLoopStartLockClicked()
{
    cueEdit->onLoopStartLockClicked();
}

void MainWindow::onLoopDurationLockClicked()
{
    cueEdit->onLoopDurationLockClicked();
}

void MainWindow::onLoopEndLockClicked()
{
    cueEdit->onLoopEndLockClicked();
}

void MainWindow::onEnvelopePointsChanged(QList<EnvelopePoint> points)
{
    cueEdit->onEnvelopePointsChanged(std::move(points));
}

void MainWindow::onEnvelopeEnabledChanged(bool enabled)
{
    cueEdit->onEnvelopeEnabledChanged(enabled);
}

void MainWindow::onDataSyncNeeded()
{
    // The shown playlist is reloaded when there is a list; the status message is shown either way.
    if (trackListManager)
        trackListManager->reloadCurrentPlaylist();
    showStatus(QStringLiteral("数据同步完成"), 2000);
}

// ---------------------------------------------------------------------------
// Show mode and volumes

void MainWindow::onShowModeClicked()
{
    showModes->onShowModeClicked();
}

void MainWindow::onEditModeClicked()
{
    showModes->onEditModeClicked();
}

void MainWindow::onVolumeSwitchClicked()
{
    cueVolumes->switchPlayingCue();
}

void MainWindow::updateVolumeGroupLabels()
{
    cueVolumes->updateGroupLabels();
}

void MainWindow::updateVolumeValueLabel(int group)
{
    cueVolumes->updateValueLabel(group);
}

void MainWindow::updateVolumeValueLabels()
{
    cueVolumes->updateValueLabels();
}

void MainWindow::updateVolumeBarBStyle(bool gray)
{
    cueVolumes->setBarBGray(gray);
}

void MainWindow::onMainVolumeChanged(int value)
{
    mainVolume->onMainVolumeChanged(value);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The loop boxes' wheel is the cue editing's, the volume bars' and
    // labels' clicks are CueVolumeControls'.
    if (event->type() == QEvent::MouseButtonDblClick && watched == ui->loopDurationLabel) {
        // The double click is consumed even when there is no waveform view.
        if (WaveformWidget* view = waveformView())
            view->toggleLoopView();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::inShowMode() const
{
    // False until showModes is made, so lambdas that ask during construction see edit mode.
    return showModes && showModes->isOn();
}

// ---------------------------------------------------------------------------
// Maintenance

void MainWindow::onFixAllDurations()
{
    maintenance->repairDurations({ui->playPasueButton, ui->prevButton, ui->nextButton, ui->stopButton});
}

void MainWindow::onDurationsRepaired()
{
    // With a playlist shown it is reloaded, so the repaired lengths appear, and the gains of its
    // measured cues are added for the reloaded cues; the selected cue's controls are reloaded
    // either way.
    if (transportCoordinator->playlistId() != -1 && trackListManager) {
        trackListManager->loadPlaylist(transportCoordinator->playlistId());
        loudness->prefillGains();
    }
    if (Cue* selected = cueEdit->selectedCue())
        cueEdit->loadCueControls(selected);
}

void MainWindow::checkAndClearCorruptedWaveformData()
{
    maintenance->clearShiftedWaveforms();
}

// ---------------------------------------------------------------------------
// Shortcuts and device input

QHash<QString, InputActionRouter::Action> MainWindow::inputActions()
{
    // slot wraps a no-argument member of the window in a callable the router can store.
    auto slot = [this](void (MainWindow::*method)()) { return [this, method] { (this->*method)(); }; };
    // The cue table's copy and paste; they change nothing in show mode,
    // like the table's own keys.
    auto tableAction = [this](void (TrackListManager::*method)()) {
        return [this, method] {
            // The check runs at call time, so a change of show mode takes effect without
            // rebuilding the table.
            if (trackListManager && !inShowMode())
                (trackListManager->*method)();
        };
    };
    // The keys are the action names the router looks up; each maps to one window slot or one table
    // action.
    return {
        {QStringLiteral("playPause"), slot(&MainWindow::onPlayPauseClicked)},
        {QStringLiteral("prev"), slot(&MainWindow::onPrevClicked)},
        {QStringLiteral("next"), slot(&MainWindow::onNextClicked)},
        {QStringLiteral("stop"), slot(&MainWindow::onStopClicked)},
        {QStringLiteral("volumeSwitch"), slot(&MainWindow::onVolumeSwitchClicked)},
        {QStringLiteral("setLoopStart"), slot(&MainWindow::setLoopStartAtCurrentPosition)},
        {QStringLiteral("setLoopEnd"), slot(&MainWindow::setLoopEndAtCurrentPosition)},
        {QStringLiteral("audioStart"), slot(&MainWindow::seekToLoopStart)},
        {QStringLiteral("audioEnd"), slot(&MainWindow::seekToLoopEnd)},
        {QStringLiteral("copy"), tableAction(&TrackListManager::onCopySelected)},
        {QStringLiteral("paste"), tableAction(&TrackListManager::onPasteCues)},
    };
}

// ---------------------------------------------------------------------------
// Last state, cart mode and recordings

void MainWindow::saveLastPlayback()
{
    lastSession->savePlayback();
}

void MainWindow::saveLastSelection()
{
    lastSession->saveSelection();
}

void MainWindow::restoreLastPlayback()
{
    lastSession->restorePlayback();
}

void MainWindow::restoreLastSelection(int playlistId, int cueId)
{
    // The two ids are packed into a Selection for the session state.
    lastSession->restoreSelection({playlistId, cueId});
}

void MainWindow::setCartMode(bool on)
{
    cartView->setCartMode(on);
}

void MainWindow::openRecordingDialog()
{
    recordings->openRecordingDialog();
}

void MainWindow::onRecordingsConfirmed(QStringList filePaths)
{
    recordings->importRecordings(filePaths);
}
