/*
 * Switches the main window between show mode and edit mode. The first onShowModeClicked stores
 * waiting edits, forces volume A on all cues when the template setting asks, applies the show
 * appearance, registers the show's global hotkeys and puts the device manager in global mode.
 * onEditModeClicked gives back forced volumes, applies the edit appearance, drops the hotkeys and
 * sets global mode from its setting. applyModeAppearance sets the widgets' locks and visibility
 * and passes the mode on to the list, tree, cart grid, status controls, CueManager and
 * AudioEngine. m_on and m_forcedVolumes are the only state kept between calls.
 */
#include "app/ShowModeSwitch.h"

#include "app/CartModeView.h"
#include "app/CueEditSaver.h"
#include "app/CueEditSync.h"
#include "app/CueVolumeControls.h"
#include "app/InputActionRouter.h"
#include "app/PlaylistPanelToggle.h"
#include "app/SettingsWidget.h"
#include "app/StatusBarControls.h"
#include "input/HidDeviceManager.h"
#include "lists/CartWidget.h"
#include "lists/GroupedPlaylistManager.h"
#include "lists/TrackListManager.h"
#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"
#include "waveform/WaveformWidget.h"

#include <QPushButton>
#include <QSettings>
#include <QTableView>

ShowModeSwitch::ShowModeSwitch(const Parts& parts, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
{
}

CartWidget* ShowModeSwitch::cartGrid() const
{
    return m_parts.cart ? m_parts.cart->grid() : nullptr;
}

void ShowModeSwitch::onShowModeClicked()
{
    // Repeated clicks only reapply the look. The stored edits, forced volumes and hotkeys from the
    // first click are left as they are.
    if (m_on) {
        // A second click keeps the choices held since the show began.
        applyModeAppearance(true);
        return;
    }
    m_on = true;
    // Nothing edited before the show waits for a moment of the show.
    m_parts.saver->storeNow();
    if (QSettings().value(SettingsKeys::kTemplateForceVolumeA, SettingsKeys::kTemplateForceVolumeADefault).toBool()) {
        m_forcedVolumes.force(CueManager::instance()->allCues());
        // The controls are redrawn for the selected cue with choice 0; the cue's own choice is
        // kept in m_forcedVolumes.
        if (Cue* selected = m_parts.edit->selectedCue())
            m_parts.volumes->showVolumesOf(selected, 0);
    }
    applyModeAppearance(true);
    if (m_parts.router)
        m_parts.router->registerShowModeGlobalHotkeys();
    HidDeviceManager::instance()->setGlobalMode(true);
}

void ShowModeSwitch::onEditModeClicked()
{
    // Cleared unconditionally, so edit mode is fully applied even when show mode was never on.
    m_on = false;
    // Given back whenever cues were forced, also if the setting changed since.
    if (m_forcedVolumes.isActive()) {
        m_forcedVolumes.restore();
        // After restoring, the controls show the selected cue's own volume choice again.
        if (Cue* selected = m_parts.edit->selectedCue())
            m_parts.volumes->showVolumesOf(selected, selected->volumeChoose());
    }
    applyModeAppearance(false);
    HidDeviceManager* input = HidDeviceManager::instance();
    // Every hotkey is dropped, then global mode goes back to the user's device setting rather than
    // staying on.
    input->unregisterAllHotkeys();
    input->setGlobalMode(
        QSettings().value(SettingsKeys::kDeviceGlobalEnabled, SettingsKeys::kDeviceGlobalEnabledDefault).toBool());
}

void ShowModeSwitch::applyModeAppearance(bool show)
{
    // Settings are read once per call, so a change in the settings window shows at the next switch
    // or repeated click.
    const QSettings settings;
    WaveformWidget* view = m_parts.view;
    QPushButton* settingsButton = m_parts.settingsButton;
    QPushButton* recordButton = m_parts.recordButton;
    const bool batchMode = m_parts.edit->batchMode();
    if (show) {
        m_parts.settingsBar->setVisible(
            settings.value(SettingsKeys::kShowSettingsPanelInShowMode, SettingsKeys::kShowSettingsPanelInShowModeDefault)
                .toBool());
        m_parts.settingsBar->setEnabled(false);
        // In batch mode the waveform stays hidden whatever the show-mode setting says.
        view->setVisible(
            !batchMode
            && settings.value(SettingsKeys::kShowWaveformInShowMode, SettingsKeys::kShowWaveformInShowModeDefault).toBool());
        view->setEnabled(false);
        m_parts.bar->setReadOnly(true);
        m_parts.volumes->setBarBGray(true);
        m_parts.edit->setLoopBoxesUsable(false);
        settingsButton->setStyleSheet(QStringLiteral("QPushButton { color: #666; }"));
        settingsButton->setEnabled(false);
        recordButton->setEnabled(false);
        recordButton->setIcon(m_parts.recordIconDimmed);
        m_parts.infiniteLoopButton->hide();
        // The list panel is hidden only when kShowModeCloseList is false; edit mode always shows
        // it again.
        if (!settings.value(SettingsKeys::kShowModeCloseList, SettingsKeys::kShowModeCloseListDefault).toBool())
            m_parts.panel->hideForShow();
    } else {
        // A multi-selection is edited through the batch, one cue directly.
        Cue* selected = m_parts.edit->selectedCue();
        // Editable with a batch or a single selected cue. With neither, the settings bar is
        // disabled, the bar read-only and volume bar B grey.
        const bool editable = batchMode || selected;
        const bool cartShown = m_parts.cart && m_parts.cart->isOn();
        m_parts.settingsBar->show();
        m_parts.settingsBar->setEnabled(editable);
        view->setVisible(!batchMode);
        view->setEnabled(!batchMode);
        m_parts.bar->setReadOnly(!editable);
        m_parts.volumes->setBarBGray(!editable);
        // Loop boxes are usable only for one selected cue outside batch mode.
        m_parts.edit->setLoopBoxesUsable(selected && !batchMode);
        settingsButton->setStyleSheet(QString());
        settingsButton->setEnabled(true);
        // While the cart is shown, recording stays disabled with the dimmed icon, as in show mode.
        recordButton->setEnabled(!cartShown);
        recordButton->setIcon(cartShown ? m_parts.recordIconDimmed : m_parts.recordIcon);
        m_parts.infiniteLoopButton->show();
        m_parts.panel->showAfterShow();
        // Only shown here; show mode leaves the cart button's visibility as it was.
        if (m_parts.cartButton)
            m_parts.cartButton->show();
    }
    // The volume in use is marked over the locked or unlocked bars.
    m_parts.volumes->updateGroupLabels();
    if (view)
        view->setShowMode(show);
    if (m_parts.statusControls)
        m_parts.statusControls->showMode(show);
    if (m_parts.list)
        m_parts.list->setShowMode(show);
    if (CartWidget* cart = cartGrid())
        cart->setShowMode(show);
    if (m_parts.tree)
        m_parts.tree->setShowMode(show);
    // The singletons are told last, after every widget has its mode.
    CueManager::instance()->setShowMode(show);
    AudioEngine::instance()->setShowMode(show);
}
