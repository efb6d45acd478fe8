/*
 * Builds the status bar's right-hand controls from the stored settings, then keeps the transport,
 * the settings store and the window in step with them. The constructor calls the build steps in
 * the order the widgets appear, because add appends each permanent widget after the previous one.
 * Each build step reads QSettings and shows the stored state before it connects its handlers, so
 * restoring that state writes nothing back. Later, the handlers write each change through
 * SettingsWriter and report what the window must act on through the statusMessage,
 * loudnessSwitched and loudnessTargetChanged signals. The device list stays empty until
 * populateOutputDevices fills it; only after that does a pick switch the transport's output.
 */
#include "app/StatusBarControls.h"

#include "app/AppIcons.h"
#include "app/ComboBoxHoverDelegate.h"
#include "app/ControlStyleSheets.h"
#include "app/OutputDeviceCombo.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"
#include "waveform/LevelMeterScrollBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>

namespace {

// Every engine call in this file goes through this shorthand, so all of them reach the one shared
// instance.
AudioEngine* transport()
{
    return AudioEngine::instance();
}

// The stored curve name as the transport's CrossfadeCurve value.
int crossfadeCurveFromName(const QString& name)
{
    // The comparison is exact and case-sensitive, and anything unmatched falls through to 2, so an
    // odd stored name still gives a curve value. For example, "Linear" gives 1, while "linear" or
    // an empty name gives 2.
    if (name == QLatin1String("EqualPower"))
        return 0;
    if (name == QLatin1String("Linear"))
        return 1;
    return 2;
}

// No control here shows the pause-fade values, so they go straight from the store to the
// transport. Startup and applyAudioSettings both call this with the QSettings they already opened.
void applyPauseFade(const QSettings& settings)
{
    using namespace SettingsKeys;
    transport()->setPauseFadeEnabled(settings.value(kPauseFadeEnabled, kPauseFadeEnabledDefault).toBool());
    transport()->setPauseFadeDuration(settings.value(kPauseFadeDuration, kPauseFadeDurationDefault).toInt());
    transport()->setPauseFadeShowModeOnly(
        settings.value(kPauseFadeShowModeOnly, kPauseFadeShowModeOnlyDefault).toBool());
}

}  // namespace

// The window is the parent, so this object lives as long as the controls it manages. The device
// combo is added between the crossfade controls and the main volume.
StatusBarControls::StatusBarControls(QStatusBar* bar, QWidget* window)
    : QObject(window)
    , m_bar(bar)
    , m_window(window)
{
    // Leaves 24 px free at the bar's right end, after the last permanent widget.
    m_bar->setContentsMargins(0, 0, 24, 0);
    buildLoudness();
    buildCrossfade();

    // The device list is filled once the rest of the window exists, and
    // made current whenever it is opened.
    m_outputDeviceCombo = new OutputDeviceCombo(
        [] {
            // Runs whenever the combo asks for devices. A listing that did not succeed gives an
            // empty list instead of whatever names came back with it.
            bool listed = false;
            const QStringList names = transport()->getAvailableDevices(&listed);
            return listed ? names : QStringList();
        },
        m_window);
    m_outputDeviceCombo->setFixedWidth(180);
    m_outputDeviceCombo->setToolTip(QStringLiteral("选择音频输出设备"));
    add(m_outputDeviceCombo);
    // The engine reports the device that actually sounds, which can differ from the pick.
    // onOutputDeviceSounding shows it in the list without storing it.
    connect(transport(), &AudioEngine::outputDeviceChanged, this, &StatusBarControls::onOutputDeviceSounding);

    buildMainVolume();
    buildButtons();
    buildModeSwitch();
}

void StatusBarControls::add(QWidget* widget)
{
    // Permanent widgets line up from the left at the bar's right end; its
    // left part keeps the status messages.
    m_bar->addPermanentWidget(widget, 0);
}

void StatusBarControls::buildLoudness()
{
    using namespace SettingsKeys;
    m_loudnessCheckBox = new QCheckBox(QStringLiteral("响度均衡"), m_window);
    m_loudnessCheckBox->setToolTip(QStringLiteral("开启后，自动调整每首曲目的播放响度至目标 LUFS 值"));
    m_loudnessCheckBox->setStyleSheet(QStringLiteral("QCheckBox { color: #bbbbbb; margin-left: 4px; }"));
    add(m_loudnessCheckBox);

    m_loudnessTargetCombo = new QComboBox(m_window);
    m_loudnessTargetCombo->setFixedWidth(70);
    m_loudnessTargetCombo->setToolTip(QStringLiteral("目标响度（LUFS）"));
    // The order of this list fixes the indexes. Index 1 is -14 LUFS, the target shown when no
    // stored value matches an item.
    for (int target : {-10, -14, -16, -20, -23})
        m_loudnessTargetCombo->addItem(QStringLiteral("%1 LUFS").arg(target), target);
    m_loudnessTargetCombo->setCurrentIndex(1);
    m_loudnessTargetCombo->setStyleSheet(ControlStyleSheets::loudnessTargetList());
    m_loudnessTargetCombo->setItemDelegate(new ComboBoxHoverDelegate(m_window));
    // Stays disabled until the stored on state is read below; after that it follows the check box.
    m_loudnessTargetCombo->setEnabled(false);
    add(m_loudnessTargetCombo);
    // An empty label 8 px wide, used only as a gap before the crossfade button.
    auto* spacer = new QLabel(m_window);
    spacer->setFixedWidth(8);
    add(spacer);

    // Showing the stored state runs no handler and writes nothing back: a
    // stored target that is not in the list stays stored.
    const QSettings settings;
    const bool on = settings.value(kLoudnessEnabled, kLoudnessEnabledDefault).toBool();
    m_loudnessCheckBox->setChecked(on);
    m_loudnessTargetCombo->setEnabled(on);
    {
        const QSignalBlocker blocker(m_loudnessTargetCombo);
        // findData compares the stored number with each item's data. A stored -18, for example,
        // gives -1, so the list keeps showing -14.
        const int index = m_loudnessTargetCombo->findData(settings.value(kLoudnessTarget, kLoudnessTargetDefault).toInt());
        if (index >= 0)
            m_loudnessTargetCombo->setCurrentIndex(index);
    }
    connect(m_loudnessCheckBox, &QCheckBox::toggled, this, &StatusBarControls::onLoudnessToggled);
    // Both connections are made only after the stored state is shown, so neither handler runs for
    // it.
    connect(m_loudnessTargetCombo, &QComboBox::currentIndexChanged, this,
            &StatusBarControls::onLoudnessTargetIndexChanged);
}

void StatusBarControls::buildCrossfade()
{
    using namespace SettingsKeys;
    m_crossfadeButton = new QPushButton(m_window);
    m_crossfadeButton->setFlat(true);
    m_crossfadeButton->setIconSize(QSize(16, 16));
    m_crossfadeButton->setFixedSize(24, 24);
    m_crossfadeButton->setToolTip(QStringLiteral("交叉淡入淡出"));
    m_crossfadeButton->setStyleSheet(ControlStyleSheets::crossfadeButton());
    add(m_crossfadeButton);

    m_crossfadeDurationSpinBox = new QSpinBox(m_window);
    m_crossfadeDurationSpinBox->setRange(kCrossfadeDurationMin, kCrossfadeDurationMax);
    // The default is set first, so the box holds a valid value before the stored one arrives
    // below.
    m_crossfadeDurationSpinBox->setValue(kCrossfadeDurationDefault);
    m_crossfadeDurationSpinBox->setFixedSize(30, 24);
    m_crossfadeDurationSpinBox->setToolTip(QStringLiteral("交叉淡入淡出时长（秒）"));
    m_crossfadeDurationSpinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    add(m_crossfadeDurationSpinBox);
    auto* seconds = new QLabel(QStringLiteral("秒"), m_window);
    seconds->setStyleSheet(QStringLiteral("color: #bbbbbb; margin-right: 8px;"));
    add(seconds);

    // The transport is made here, on its first use.
    const QSettings settings;
    const bool on = settings.value(kCrossfadeEnabled, kCrossfadeEnabledDefault).toBool();
    const int duration = settings.value(kCrossfadeDuration, kCrossfadeDurationDefault).toInt();
    const QString curve = settings.value(kCrossfadeCurve, QString::fromLatin1(kCrossfadeCurveDefault)).toString();
    // Set before the valueChanged connection at the end of this method, so this value is not
    // written back to the store.
    m_crossfadeDurationSpinBox->setValue(duration);
    m_crossfadeDurationSpinBox->setEnabled(on);
    // The transport gets the stored values themselves, not values read back from the controls.
    transport()->setCrossfadeEnabled(on);
    transport()->setCrossfadeDuration(duration);
    transport()->setCrossfadeCurve(crossfadeCurveFromName(curve));
    updateCrossfadeButtonState(on);
    applyPauseFade(settings);

    // The button is not checkable. onCrossfadeClicked reads the on state back from the transport
    // on every click.
    connect(m_crossfadeButton, &QPushButton::clicked, this, &StatusBarControls::onCrossfadeClicked);
    connect(m_crossfadeDurationSpinBox, &QSpinBox::valueChanged, this,
            &StatusBarControls::onCrossfadeDurationChanged);
}

void StatusBarControls::buildMainVolume()
{
    using namespace SettingsKeys;
    auto* label = new QLabel(QStringLiteral("主音量:"), m_window);
    label->setStyleSheet(QStringLiteral("color: #bbbbbb; margin-left: 10px;"));
    add(label);

    const QSettings settings;
    m_mainVolumeBar = new LevelMeterScrollBar(Qt::Horizontal, m_window);
    m_mainVolumeBar->setFixedSize(100, 12);
    m_mainVolumeBar->setRange(0, 100);
    // The handle starts at the stored main volume on a 0 to 100 scale.
    m_mainVolumeBar->setValue(settings.value(kMainVolume, kMainVolumeDefault).toInt());
    m_mainVolumeBar->setToolTip(QStringLiteral("主音量（双击恢复默认）"));
    // The same bar also shows the engine's output level; each levelUpdated report goes straight to
    // setLevel.
    connect(transport(), &AudioEngine::levelUpdated, m_mainVolumeBar, &LevelMeterScrollBar::setLevel);
    // The cue registry is made here, on its first use.
    CueManager::instance()->setMainVolume(m_mainVolumeBar->value());
    // Read as a double so fractional seconds survive. It is only kept here for volumeSwitchSeconds
    // to return.
    m_volumeSwitchSeconds = settings.value(kVolumeSwitchDuration, double(kVolumeSwitchDurationDefault)).toDouble();
    add(m_mainVolumeBar);
}

void StatusBarControls::buildButtons()
{
    m_recordButton = new QPushButton(m_window);
    m_recordButton->setFlat(true);
    m_recordButton->setFixedSize(28, 28);
    m_recordButton->setToolTip(QStringLiteral("录音"));
    m_recordButton->setCursor(Qt::PointingHandCursor);
    // Both record icons are rendered once and kept, so callers can swap the button between them
    // without rendering again.
    m_recordIcon = QIcon(AppIcons::renderSvg(AppIcons::recordSvg(QStringLiteral("#aaa"))));
    m_recordIconDimmed = QIcon(AppIcons::renderSvg(AppIcons::recordSvg(QStringLiteral("#555"))));
    m_recordButton->setIcon(m_recordIcon);
    m_recordButton->setIconSize(QSize(20, 20));
    m_recordButton->setStyleSheet(ControlStyleSheets::recordButton());
    add(m_recordButton);

    m_settingsButton = new QPushButton(QStringLiteral("设置"), m_window);
    m_settingsButton->setFlat(true);
    m_settingsButton->setToolTip(QStringLiteral("打开设置"));
    add(m_settingsButton);
    // A message shown without a timeout stays in the bar's left part until another replaces it.
    m_bar->showMessage(QStringLiteral("就绪......"));
}

void StatusBarControls::buildModeSwitch()
{
    m_modeActiveIcon = QIcon(AppIcons::modeDot(QColor(0x00, 0xa4, 0xef)));
    m_modeInactiveIcon = QIcon(AppIcons::modeDot(QColor(0x44, 0x44, 0x44)));
    // Each button carries both of its style sheets as dynamic properties. That lets showMode
    // switch a button's look by property name, whichever button it is.
    auto makeButton = [this](const QString& text, const QString& toolTip) {
        auto* button = new QPushButton(text, m_window);
        button->setToolTip(toolTip);
        button->setFixedSize(54, 28);
        button->setCheckable(true);
        button->setIconSize(QSize(10, 10));
        button->setProperty("activeStyle", ControlStyleSheets::modeButtonActive());
        button->setProperty("inactiveStyle", ControlStyleSheets::modeButtonInactive());
        return button;
    };
    m_editModeButton = makeButton(QStringLiteral("编辑"), QStringLiteral("进入编辑模式"));
    m_showModeButton = makeButton(QStringLiteral("演出"), QStringLiteral("进入演出模式"));
    // Starts in edit mode. This works before the container exists because showMode touches only
    // the two buttons.
    showMode(false);

    // Both buttons go into one widget, so the bar lays them out as a single permanent item with 2
    // px between them.
    auto* container = new QWidget(m_window);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(2);
    layout->addWidget(m_editModeButton);
    layout->addWidget(m_showModeButton);
    add(container);
}

void StatusBarControls::showMode(bool showModeOn)
{
    // Exactly one button ends up checked, with the active icon and style. For example,
    // showMode(true) marks the show button and clears the edit button.
    auto look = [this](QPushButton* button, bool active) {
        button->setChecked(active);
        button->setIcon(active ? m_modeActiveIcon : m_modeInactiveIcon);
        button->setStyleSheet(button->property(active ? "activeStyle" : "inactiveStyle").toString());
    };
    look(m_editModeButton, !showModeOn);
    look(m_showModeButton, showModeOn);
}

bool StatusBarControls::loudnessEnabled() const
{
    // Returns false before the check box exists.
    return m_loudnessCheckBox && m_loudnessCheckBox->isChecked();
}

int StatusBarControls::loudnessTarget() const
{
    // Returns the number in the selected item's data, not its text. At startup, when no stored
    // value matched, this is -14.
    return m_loudnessTargetCombo ? m_loudnessTargetCombo->currentData().toInt()
                                 : SettingsKeys::kLoudnessTargetDefault;
}

void StatusBarControls::populateOutputDevices()
{
    // Does nothing if the combo was never built.
    if (!m_outputDeviceCombo)
        return;
    const QString saved =
        QSettings()
            .value(SettingsKeys::kAudioOutputDevice, QString::fromLatin1(SettingsKeys::kAudioOutputDeviceDefault))
            .toString();
    // The server is asked in the background (a server that hangs would hold
    // the window for seconds); until it answers the list offers the default
    // device and the stored one, or what it showed before.
    if (m_outputDeviceCombo->count() == 0) {
        // A stored name equal to the default gives a one-item list; any other stored name gives
        // two items.
        QStringList known{QString::fromLatin1(SettingsKeys::kAudioOutputDeviceDefault)};
        if (!known.contains(saved))
            known.append(saved);
        m_outputDeviceCombo->setDevices(known);
    }
    // Matches the item data exactly and case-sensitively, so a name that differs only in case is
    // not selected.
    const int index = m_outputDeviceCombo->findData(saved, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        // From the second call on, the selection handler is already connected. The blocker keeps
        // this selection from switching the transport and writing the store a second time.
        const QSignalBlocker blocker(m_outputDeviceCombo);
        m_outputDeviceCombo->setCurrentIndex(index);
    }
    // A stored device that is gone: the transport logs it and plays on the
    // default device; the stored choice comes back with the device.
    transport()->setOutputDevice(saved);
    // UniqueConnection keeps repeated calls from adding the handler more than once, so a pick is
    // handled only once.
    connect(m_outputDeviceCombo, &QComboBox::currentIndexChanged, this, &StatusBarControls::onOutputDeviceSelected,
            Qt::UniqueConnection);
    // Asks for the real list last, once the handler is in place, so any pick made after the answer
    // arrives reaches the handler.
    m_outputDeviceCombo->refresh();
}

void StatusBarControls::applyAudioSettings()
{
    using namespace SettingsKeys;
    const QSettings settings;
    const bool on = settings.value(kCrossfadeEnabled, kCrossfadeEnabledDefault).toBool();
    const int duration = settings.value(kCrossfadeDuration, kCrossfadeDurationDefault).toInt();
    {
        // Unlike at startup, the box's handler is connected by now. Blocking it keeps this stored
        // value from being written back and sent to the transport twice.
        const QSignalBlocker blocker(m_crossfadeDurationSpinBox);
        m_crossfadeDurationSpinBox->setValue(duration);
    }
    m_crossfadeDurationSpinBox->setEnabled(on);
    transport()->setCrossfadeEnabled(on);
    transport()->setCrossfadeDuration(duration);
    transport()->setCrossfadeCurve(crossfadeCurveFromName(
        settings.value(kCrossfadeCurve, QString::fromLatin1(kCrossfadeCurveDefault)).toString()));
    updateCrossfadeButtonState(on);
    applyPauseFade(settings);
    // Picks up a ramp time changed in the settings window; volumeSwitchSeconds returns it from now
    // on.
    m_volumeSwitchSeconds = settings.value(kVolumeSwitchDuration, double(kVolumeSwitchDurationDefault)).toDouble();
}

void StatusBarControls::updateCrossfadeButtonState(bool enabled)
{
    // Does nothing before the button exists; otherwise it renders the icon again on each call.
    if (m_crossfadeButton)
        m_crossfadeButton->setIcon(QIcon(AppIcons::renderSvg(AppIcons::crossfadeSvg(enabled))));
}

void StatusBarControls::onLoudnessToggled(bool on)
{
    m_loudnessTargetCombo->setEnabled(on);
    // The target is stored together with the switch, so the store holds whatever the list shows.
    // For example, a stored target that is not in the list is replaced by -14 at the first toggle.
    const int target = loudnessTarget();
    SettingsWriter::write(SettingsKeys::kLoudnessEnabled, on);
    SettingsWriter::write(SettingsKeys::kLoudnessTarget, target);
    Q_EMIT statusMessage(on ? QStringLiteral("响度均衡已开启（目标: %1 LUFS）").arg(target)
                            : QStringLiteral("响度均衡已关闭"),
                         2000);
    // The window receives both the new state and the target in force, so turning normalisation on
    // needs no second query.
    Q_EMIT loudnessSwitched(on, target);
}

void StatusBarControls::onLoudnessTargetIndexChanged(int index)
{
    const int target = m_loudnessTargetCombo->itemData(index).toInt();
    // Stores the target first, then reports it only when the check box is on. With normalisation
    // off, no one else hears of the change.
    SettingsWriter::write(SettingsKeys::kLoudnessTarget, target);
    if (!m_loudnessCheckBox->isChecked())
        return;
    Q_EMIT statusMessage(QStringLiteral("响度均衡目标: %1 LUFS").arg(target), 2000);
    Q_EMIT loudnessTargetChanged(target);
}

void StatusBarControls::onCrossfadeClicked()
{
    // The transport owns the switch; the button, the time box and the store
    // follow it.
    const bool on = !transport()->isCrossfadeEnabled();
    transport()->setCrossfadeEnabled(on);
    // The time box is usable only while crossfade is on, as it is at startup.
    m_crossfadeDurationSpinBox->setEnabled(on);
    updateCrossfadeButtonState(on);
    SettingsWriter::write(SettingsKeys::kCrossfadeEnabled, on);
    Q_EMIT statusMessage(on ? QStringLiteral("交叉淡入淡出已开启") : QStringLiteral("交叉淡入淡出已关闭"), 2000);
}

void StatusBarControls::onCrossfadeDurationChanged(int seconds)
{
    // Runs on every change the box accepts, so each edit reaches the transport and the store at
    // once.
    transport()->setCrossfadeDuration(seconds);
    SettingsWriter::write(SettingsKeys::kCrossfadeDuration, seconds);
}

void StatusBarControls::onOutputDeviceSelected(int index)
{
    // The device name passed on comes from the item data, not from the shown text.
    const QString name = m_outputDeviceCombo->itemData(index).toString();
    transport()->setOutputDevice(name);
    SettingsWriter::write(SettingsKeys::kAudioOutputDevice, name);
}

void StatusBarControls::onOutputDeviceSounding(const QString& name)
{
    // The list names the device that sounds (the default one when a chosen
    // device could not be found); the stored choice stays.
    const int index = m_outputDeviceCombo->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Does nothing when the sounding device is not in the list or is already shown.
    if (index < 0 || index == m_outputDeviceCombo->currentIndex())
        return;
    // Blocked so that showing the engine's choice never reaches onOutputDeviceSelected and so
    // never overwrites the stored pick.
    const QSignalBlocker blocker(m_outputDeviceCombo);
    m_outputDeviceCombo->setCurrentIndex(index);
}
