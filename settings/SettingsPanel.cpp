/*
 * Builds the settings window on top of the generated form, loads every control from QSettings and
 * writes them back when OK is pressed. Tabs with their own logic are helper objects (shortcuts,
 * about, storage, templates). They receive the form and share one message callback, showMessage,
 * which the Seams can replace. The shortcut helper also receives every application event through
 * eventFilter. The crossfade reaches the player through CrossfadeControl: the curve on every
 * change of its selector, the enabled state and duration only in onAccept. loadControls takes its
 * values from a callback, so the same code fills the controls either from the store or from
 * defaults.
 */
#include "settings/SettingsPanel.h"

#include "input/HidDeviceManager.h"
#include "platform/PlatformShell.h"
#include "settings/CrossfadeControl.h"
#include "settings/ScrollingPages.h"
#include "settings/SettingsAboutTab.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsPanelStyle.h"
#include "settings/SettingsSaveFailure.h"
#include "settings/SettingsShortcutTab.h"
#include "settings/SettingsStorageTab.h"
#include "settings/SettingsTemplateTab.h"
#include "settings/SettingsWriter.h"
#include "ui_SettingsPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

using namespace SettingsKeys;

// Shared by every window of the run: the currentChanged handler updates it and the destructor
// stores it. 2 is the tab the first window opens on.
int SettingsPanel::lastTabIndex = 2;
// Cleared by the first constructor, so only that window is forced onto tab 2.
bool SettingsPanel::firstOpen = true;

namespace {

// The crossfade curve of a selector item's data; anything unknown is the default.
int curveFromName(const QString& name)
{
    // Matches the data strings loadControls gives the selector items. SmoothStep matches neither
    // test and gives 2, as does an empty or unknown string.
    if (name == QLatin1String("EqualPower"))
        return 0;
    if (name == QLatin1String("Linear"))
        return 1;
    return 2;
}

}  // namespace

SettingsPanel::SettingsPanel(CrossfadeControl& crossfade, QWidget* parent)
    : SettingsPanel(Seams(), crossfade, parent)
{
}

SettingsPanel::SettingsPanel(const Seams& seams, CrossfadeControl& crossfade, QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_SettingsPanel)
    , m_seams(seams)
    , m_crossfade(crossfade)
{
    // Without an injected input manager the shared instance is used; the shortcut tab is then
    // handed whichever one this is.
    m_input = seams.input ? seams.input : HidDeviceManager::instance();
    ui->setupUi(this);
    // A dialog over its owner, modal to it, gone once closed.
    setWindowFlags(Qt::Dialog);
    setWindowModality(Qt::WindowModal);
    // With WA_DeleteOnClose, each close() (from OK, cancel or Esc) also destroys the window and so
    // runs the destructor.
    setAttribute(Qt::WA_DeleteOnClose);

    // Fixed at 600 x 500; long pages scroll instead of growing the window.
    setFixedSize(600, 500);
    setStyleSheet(settingsPanelStyleSheet());
    // The form's own spin-box sheets would show a disabled box like an
    // enabled one.
    for (QSpinBox* spin : findChildren<QSpinBox*>()) {
        // Only boxes with a sheet of their own get the disabled rule appended; the others are left
        // to the window's sheet.
        if (!spin->styleSheet().isEmpty())
            spin->setStyleSheet(spin->styleSheet() + QLatin1String("\nQSpinBox:disabled {\n    color: #666666;\n}"));
    }

    // Whatever connects the box's accepted and rejected signals to this window is removed first,
    // so each button reaches only the slots connected below, once.
    disconnect(ui->buttonBox, &QDialogButtonBox::accepted, this, nullptr);
    disconnect(ui->buttonBox, &QDialogButtonBox::rejected, this, nullptr);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SettingsPanel::onAccept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &SettingsPanel::onReject);
    // Esc cancels, as 取消 does (a binding being captured takes Esc first).
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &SettingsPanel::onReject);
    // Each button is looked up and null-checked, since the box may not carry it.
    if (QPushButton* restore = ui->buttonBox->button(QDialogButtonBox::RestoreDefaults)) {
        restore->setText(tr("重置为默认"));
        connect(restore, &QPushButton::clicked, this, &SettingsPanel::onRestoreDefaults);
    }
    if (QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok))
        ok->setText(tr("确定"));
    if (QPushButton* cancel = ui->buttonBox->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("取消"));
    // Some desktop styles put icons on these buttons; the dark look has none.
    for (QAbstractButton* button : ui->buttonBox->buttons())
        button->setIcon(QIcon());

    // The duration boxes follow their check boxes. loadControls also sets the same enabled state,
    // since toggled does not fire when the state stays the same.
    connect(ui->crossfadeCheckBox, &QCheckBox::toggled, ui->crossfadeDurationSpin, &QWidget::setEnabled);
    connect(ui->pauseFadeCheckBox, &QCheckBox::toggled, ui->pauseFadeDurationSpin, &QWidget::setEnabled);
    // The curve applies at once, also when the window is then cancelled.
    connect(ui->crossfadeCurveCombo, &QComboBox::currentIndexChanged, this, [this] {
        m_crossfade.setCrossfadeCurve(curveFromName(ui->crossfadeCurveCombo->currentData().toString()));
    });
    connect(ui->preloadSlider, &QSlider::valueChanged, this, &SettingsPanel::onPreloadSliderChanged);

    // One callback for every tab, so an injected showMessage also covers the helpers' boxes.
    const auto ask = [this](QMessageBox::Icon icon, const QString& title, const QString& text,
                            QMessageBox::StandardButtons buttons) { return showMessage(icon, title, text, buttons); };
    // Created before the filter is installed, because eventFilter hands every event straight to
    // the shortcut tab.
    m_shortcutTab = std::make_unique<SettingsShortcutTab>(*this, *ui, *m_input, m_seams.captureTimeoutMs, ask);
    // Installed after the input manager's own filter, so this one sees each
    // event first.
    qApp->installEventFilter(this);
    connect(ui->resetShortcutsBtn, &QPushButton::clicked, this, &SettingsPanel::onResetShortcuts);

    makeAudioTabScrollable();

    // The about helper rebuilds its tab here, before the wheel rule is applied.
    m_aboutTab = std::make_unique<SettingsAboutTab>(*ui, ask);
    connect(ui->checkUpdateBtn, &QPushButton::clicked, this, &SettingsPanel::onCheckUpdate);
    connect(ui->creditsBtn, &QPushButton::clicked, this, &SettingsPanel::onCredits);

    // The storage tab gets the Seams' openFolder along with the message callback.
    m_storageTab = std::make_unique<SettingsStorageTab>(*ui, ask, m_seams.openFolder);
    m_storageTab->updateCacheSizeLabel();
    connect(ui->clearCacheBtn, &QPushButton::clicked, this, &SettingsPanel::onClearCache);
    connect(ui->openDbDirBtn, &QPushButton::clicked, this, &SettingsPanel::onOpenDbDir);
    connect(ui->openLogDirBtn, &QPushButton::clicked, this, &SettingsPanel::onOpenLogDir);
    connect(ui->resetFontBtn, &QPushButton::clicked, this, &SettingsPanel::onResetFont);

    connect(ui->m3u8IncludeAudioCheck, &QCheckBox::toggled, ui->m3u8FullRadio, &QWidget::setEnabled);
    connect(ui->m3u8IncludeAudioCheck, &QCheckBox::toggled, ui->m3u8ClipRadio, &QWidget::setEnabled);

    m_templateTab = std::make_unique<SettingsTemplateTab>(*ui);
    // Loaded only after every helper exists, because loadControls ends by calling into the
    // template and shortcut tabs.
    loadSettings();

    // The first window of a run opens on the shortcut tab, later ones on the
    // tab shown last.
    if (firstOpen) {
        lastTabIndex = 2;
        firstOpen = false;
    }
    // A stored index outside the tab range leaves the form's current tab as it is.
    if (lastTabIndex >= 0 && lastTabIndex < ui->tabWidget->count())
        ui->tabWidget->setCurrentIndex(lastTabIndex);
    // The lambda captures nothing and writes the shared static, so the choice outlives this
    // window.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [](int index) { lastTabIndex = index; });
    // Created last, after the audio and about pages were moved into scroll areas, so its search
    // finds those controls. The window is its parent and deletes it.
    new ScrollingPages(this);
}

SettingsPanel::~SettingsPanel()
{
    // Nothing of the window may run while its parts go away.
    qApp->removeEventFilter(this);
    // Deleting the form removes tabs and changes the current tab. Once disconnected, those changes
    // no longer overwrite lastTabIndex before it is stored.
    ui->tabWidget->disconnect(this);
    // A running capture is stopped before the form it works on is deleted.
    if (m_shortcutTab->isCapturing())
        m_shortcutTab->stopShortcutCapture();
    QSettings().setValue(kSettingsPanelLastTabIndex, lastTabIndex);
    delete ui;
    ui = nullptr;
}

// --- load and store ----------------------------------------------------------

void SettingsPanel::loadSettings()
{
    QSettings settings;
    // Each key is read with its default, so a key that is missing fills its control with the
    // default.
    loadControls([&settings](const char* key, const QVariant& defaultValue) {
        return settings.value(QLatin1String(key), defaultValue);
    });
}

void SettingsPanel::loadControls(const ValueSource& value)
{
    ui->crossfadeCheckBox->setChecked(value(kCrossfadeEnabled, kCrossfadeEnabledDefault).toBool());
    // The range is set before the value, so a stored duration is clamped to these bounds rather
    // than to the form's.
    ui->crossfadeDurationSpin->setRange(kCrossfadeDurationMin, kCrossfadeDurationMax);
    ui->crossfadeDurationSpin->setValue(value(kCrossfadeDuration, kCrossfadeDurationDefault).toInt());
    ui->crossfadeDurationSpin->setEnabled(ui->crossfadeCheckBox->isChecked());

    // Refilling hands the engine the first curve, selecting the stored one
    // then puts that into effect.
    ui->crossfadeCurveCombo->clear();
    ui->crossfadeCurveCombo->addItem(tr("缓入缓出 (推荐)"), QStringLiteral("SmoothStep"));
    ui->crossfadeCurveCombo->addItem(tr("等功率"), QStringLiteral("EqualPower"));
    ui->crossfadeCurveCombo->addItem(tr("线性"), QStringLiteral("Linear"));
    const int curveIndex =
        ui->crossfadeCurveCombo->findData(value(kCrossfadeCurve, QString::fromLatin1(kCrossfadeCurveDefault)).toString());
    // findData gives -1 for a stored value that is not listed, and max then picks the first item.
    // Setting the index reaches the player through the curve handler.
    ui->crossfadeCurveCombo->setCurrentIndex(std::max(curveIndex, 0));

    const int preload = value(kPreloadBuffer, kPreloadBufferDefault).toInt();
    ui->preloadSlider->setValue(preload);
    // Read back from the slider, so the label shows the value after the slider has clamped it.
    ui->preloadValueLabel->setText(QStringLiteral("%1 ms").arg(ui->preloadSlider->value()));
    ui->waveformCacheSpin->setValue(value(kWaveformCacheMB, kWaveformCacheMBDefault).toInt());
    ui->volumeSwitchDurationSpin->setValue(value(kVolumeSwitchDuration, kVolumeSwitchDurationDefault).toInt());

    ui->pauseFadeCheckBox->setChecked(value(kPauseFadeEnabled, kPauseFadeEnabledDefault).toBool());
    ui->pauseFadeDurationSpin->setRange(0, 2000);
    ui->pauseFadeDurationSpin->setValue(value(kPauseFadeDuration, kPauseFadeDurationDefault).toInt());
    ui->pauseFadeDurationSpin->setEnabled(ui->pauseFadeCheckBox->isChecked());
    ui->showModeOnlyCheckBox->setChecked(value(kPauseFadeShowModeOnly, kPauseFadeShowModeOnlyDefault).toBool());

    ui->exportFormatCombo->clear();
    ui->exportFormatCombo->addItem(QStringLiteral("WAV"), QStringLiteral("WAV"));
    ui->exportFormatCombo->addItem(QStringLiteral("MP3"), QStringLiteral("MP3"));
    const int formatIndex = ui->exportFormatCombo->findData(
        value(kExportFormat, QString::fromLatin1(kExportFormatDefaultWindow)).toString());
    ui->exportFormatCombo->setCurrentIndex(std::max(formatIndex, 0));
    ui->exportSampleRateCombo->clear();
    for (int rate : {44100, 48000, 96000})
        ui->exportSampleRateCombo->addItem(QStringLiteral("%1 Hz").arg(rate), rate);
    const int rateIndex =
        ui->exportSampleRateCombo->findData(value(kExportSampleRate, kExportSampleRateDefault).toInt());
    ui->exportSampleRateCombo->setCurrentIndex(std::max(rateIndex, 0));

    const QString range = value(kExportRange, QString::fromLatin1(kExportRangeDefaultWindow)).toString();
    // A stored value that is neither of the two leaves both radios as they were; the same holds
    // for processing and the m3u8 type.
    if (range == QLatin1String("whole"))
        ui->exportWholeRadio->setChecked(true);
    else if (range == QLatin1String("clip"))
        ui->exportClipRadio->setChecked(true);
    ui->exportSeqCheckBox->setChecked(value(kExportUseSeq, kExportUseSeqDefaultWindow).toBool());
    ui->exportAliasCheckBox->setChecked(value(kExportUseAlias, kExportUseAliasDefaultWindow).toBool());
    ui->exportFilenameCheckBox->setChecked(value(kExportUseFilename, kExportUseFilenameDefaultWindow).toBool());
    const QString processing =
        value(kExportProcessing, QString::fromLatin1(kExportProcessingDefaultWindow)).toString();
    if (processing == QLatin1String("raw"))
        ui->exportRawRadio->setChecked(true);
    else if (processing == QLatin1String("processed"))
        ui->exportProcessedRadio->setChecked(true);

    ui->fontSizeSpin->setValue(value(kFontSize, kFontSizeDefault).toInt());
    ui->headerFontSizeSpin->setValue(value(kHeaderFontSize, kHeaderFontSizeDefault).toInt());
    ui->showSettingsPanelInShowModeCheck->setChecked(
        value(kShowSettingsPanelInShowMode, kShowSettingsPanelInShowModeDefault).toBool());
    ui->showWaveformInShowModeCheck->setChecked(
        value(kShowWaveformInShowMode, kShowWaveformInShowModeDefault).toBool());
    ui->showModeCloseListCheck->setChecked(value(kShowModeCloseList, kShowModeCloseListDefault).toBool());
    ui->cartColumnsSpin->setValue(value(kCartColumns, kCartColumnsDefault).toInt());
    ui->cartHeightSpin->setValue(value(kCartItemHeight, kCartItemHeightDefault).toInt());

    ui->enableLoggingCheck->setChecked(value(kEnableLogging, kEnableLoggingDefault).toBool());
    // The stored level is used directly as a selector index.
    ui->logLevelCombo->setCurrentIndex(value(kLogLevel, kLogLevelDefault).toInt());
    ui->gpuAccelerationCheck->setChecked(value(kGpuAcceleration, kGpuAccelerationDefault).toBool());
    ui->asyncDecodeCheck->setChecked(value(kAsyncDecode, kAsyncDecodeDefault).toBool());

    // The m3u8 radios are enabled here too, because toggled does not fire when the check box keeps
    // its state.
    const bool m3u8Audio = value(kExportM3u8IncludeAudio, kExportM3u8IncludeAudioDefault).toBool();
    ui->m3u8IncludeAudioCheck->setChecked(m3u8Audio);
    ui->m3u8FullRadio->setEnabled(m3u8Audio);
    ui->m3u8ClipRadio->setEnabled(m3u8Audio);
    const QString m3u8Type = value(kExportM3u8Type, QString::fromLatin1(kExportM3u8TypeDefault)).toString();
    if (m3u8Type == QLatin1String("full"))
        ui->m3u8FullRadio->setChecked(true);
    else if (m3u8Type == QLatin1String("clip"))
        ui->m3u8ClipRadio->setChecked(true);
    ui->projectIncludeAudioCheck->setChecked(
        value(kExportProjectIncludeAudio, kExportProjectIncludeAudioDefaultWindow).toBool());

    // The template tab reads through the same source, so restoring defaults covers it too.
    m_templateTab->load(value);

    m_shortcutTab->updateBoundDeviceIdentifiers();
}

void SettingsPanel::saveSettings()
{
    // The status bar hands some of these keys to the writer's thread; what
    // it still holds must not land over what is saved here.
    SettingsWriter::flush();
    QSettings settings;
    settings.setValue(kCrossfadeEnabled, ui->crossfadeCheckBox->isChecked());
    settings.setValue(kCrossfadeDuration, ui->crossfadeDurationSpin->value());
    // The item's data string is stored, which is the same string loadControls looks up with
    // findData.
    settings.setValue(kCrossfadeCurve, ui->crossfadeCurveCombo->currentData().toString());

    settings.setValue(kPreloadBuffer, ui->preloadSlider->value());
    settings.setValue(kWaveformCacheMB, ui->waveformCacheSpin->value());
    settings.setValue(kVolumeSwitchDuration, ui->volumeSwitchDurationSpin->value());
    settings.setValue(kPauseFadeEnabled, ui->pauseFadeCheckBox->isChecked());
    settings.setValue(kPauseFadeDuration, ui->pauseFadeDurationSpin->value());
    settings.setValue(kPauseFadeShowModeOnly, ui->showModeOnlyCheckBox->isChecked());

    settings.setValue(kExportFormat, ui->exportFormatCombo->currentData().toString());
    settings.setValue(kExportSampleRate, ui->exportSampleRateCombo->currentData().toInt());
    // Anything other than whole stores clip; the processing and m3u8 radios fall back the same way
    // to their second value.
    settings.setValue(kExportRange, ui->exportWholeRadio->isChecked() ? QStringLiteral("whole")
                                                                      : QStringLiteral("clip"));
    settings.setValue(kExportUseSeq, ui->exportSeqCheckBox->isChecked());
    settings.setValue(kExportUseAlias, ui->exportAliasCheckBox->isChecked());
    settings.setValue(kExportUseFilename, ui->exportFilenameCheckBox->isChecked());
    settings.setValue(kExportProcessing, ui->exportRawRadio->isChecked() ? QStringLiteral("raw")
                                                                         : QStringLiteral("processed"));

    settings.setValue(kFontSize, ui->fontSizeSpin->value());
    settings.setValue(kHeaderFontSize, ui->headerFontSizeSpin->value());
    settings.setValue(kShowSettingsPanelInShowMode, ui->showSettingsPanelInShowModeCheck->isChecked());
    settings.setValue(kShowWaveformInShowMode, ui->showWaveformInShowModeCheck->isChecked());
    settings.setValue(kShowModeCloseList, ui->showModeCloseListCheck->isChecked());
    settings.setValue(kCartColumns, ui->cartColumnsSpin->value());
    settings.setValue(kCartItemHeight, ui->cartHeightSpin->value());

    // The shortcut tab writes its keys into the same QSettings object, so they are part of the
    // sync below.
    m_shortcutTab->save(settings);

    settings.setValue(kEnableLogging, ui->enableLoggingCheck->isChecked());
    settings.setValue(kLogLevel, ui->logLevelCombo->currentIndex());
    settings.setValue(kGpuAcceleration, ui->gpuAccelerationCheck->isChecked());
    settings.setValue(kAsyncDecode, ui->asyncDecodeCheck->isChecked());

    settings.setValue(kExportM3u8IncludeAudio, ui->m3u8IncludeAudioCheck->isChecked());
    settings.setValue(kExportM3u8Type, ui->m3u8FullRadio->isChecked() ? QStringLiteral("full")
                                                                      : QStringLiteral("clip"));
    settings.setValue(kExportProjectIncludeAudio, ui->projectIncludeAudioCheck->isChecked());

    m_templateTab->save(settings);

    // The current tab is stored here as well as by the destructor.
    settings.setValue(kSettingsPanelLastTabIndex, ui->tabWidget->currentIndex());
    // sync() writes the store before SettingsSaveFailure reads it; an empty description means
    // everything was saved.
    settings.sync();
    if (const QString failure = SettingsSaveFailure::describe(settings); !failure.isEmpty())
        showMessage(QMessageBox::Warning, tr("设置未能保存"), failure, QMessageBox::Ok);
    m_shortcutTab->updateBoundDeviceIdentifiers();
}

void SettingsPanel::onAccept()
{
    // Saves first, then hands the player the crossfade values, the curve again although its
    // selector already set it. close() then deletes the window.
    saveSettings();
    m_crossfade.setCrossfadeEnabled(ui->crossfadeCheckBox->isChecked());
    m_crossfade.setCrossfadeDuration(ui->crossfadeDurationSpin->value());
    m_crossfade.setCrossfadeCurve(curveFromName(ui->crossfadeCurveCombo->currentData().toString()));
    emit settingsChanged();
    close();
}

void SettingsPanel::onReject()
{
    close();
}

void SettingsPanel::onRestoreDefaults()
{
    if (showMessage(QMessageBox::Question, tr("恢复默认设置"), tr("确定要恢复所有设置为默认值吗？\n快捷键也会被重置。"),
                    QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Only the controls: the store keeps everything until OK, and keys the
    // window does not show (volume, device, last state, recording) are never
    // touched.
    m_shortcutTab->resetShortcutEditors();
    // The source ignores the key and returns the default, so every control gets its default.
    // Changing the curve selector also sets the player's curve at once, even if the window is then
    // cancelled.
    loadControls([](const char*, const QVariant& defaultValue) { return defaultValue; });
    showMessage(QMessageBox::Information, tr("已恢复默认"),
                tr("所有设置已恢复为默认值。\n点击“确定”保存，点击“取消”则保留原有设置。"), QMessageBox::Ok);
}

void SettingsPanel::onResetFont()
{
    // Both sizes go back to 16, in the boxes only; they reach the store on OK.
    ui->fontSizeSpin->setValue(16);
    ui->headerFontSizeSpin->setValue(16);
}

void SettingsPanel::onPreloadSliderChanged(int value)
{
    ui->preloadValueLabel->setText(QStringLiteral("%1 ms").arg(value));
}

void SettingsPanel::closeEvent(QCloseEvent* event)
{
    // A capture left running would swallow the next key or presenter press.
    if (m_shortcutTab->isCapturing())
        m_shortcutTab->stopShortcutCapture();
    // Always accepted, so closing is never refused, and WA_DeleteOnClose then deletes the window.
    event->accept();
}

void SettingsPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Called on every show, after the base class has handled the event.
    PlatformShell::colorWindowCaption(this);
}

// --- tabs built or reworked in code -------------------------------------------

void SettingsPanel::makeAudioTabScrollable()
{
    // The audio tab's widgets move into a new content widget. The form layout is then deleted and
    // the form's pointer to it nulled, so makeScrollable can give the tab its own layout.
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setSpacing(10);
    contentLayout->setContentsMargins(9, 9, 9, 9);
    QLayout* formLayout = ui->audioTab->layout();
    ScrollingPages::moveWidgets(formLayout, contentLayout);
    delete formLayout;
    ui->audioTabLayout = nullptr;
    ScrollingPages::makeScrollable(ui->audioTab, content);
}

// --- storage and about actions ----------------------------------------------

QString SettingsPanel::databasePath() const
{
    return SettingsStorageTab::databasePath();
}

void SettingsPanel::onClearCache()
{
    // When clearCache returns false, nothing is emitted and the label is left as it was.
    if (!m_storageTab->clearCache())
        return;
    emit cacheCleared();
    m_storageTab->updateCacheSizeLabel();
}

void SettingsPanel::onOpenDbDir()
{
    m_storageTab->openDatabaseFolder();
}

void SettingsPanel::onOpenLogDir()
{
    m_storageTab->openLogFolder();
}

void SettingsPanel::onCheckUpdate()
{
    m_aboutTab->showUpdateNotice();
}

void SettingsPanel::onCredits()
{
    m_aboutTab->showCredits();
}

QMessageBox::StandardButton SettingsPanel::showMessage(QMessageBox::Icon icon, const QString& title,
                                                      const QString& text, QMessageBox::StandardButtons buttons)
{
    // An injected showMessage replaces the box entirely, and its answer is returned.
    if (m_seams.showMessage)
        return m_seams.showMessage(this, icon, title, text, buttons);
    QMessageBox box(icon, title, text, buttons, this);
    // Only Yes, No and OK are relabelled, each looked up because a box carries only the buttons
    // asked for.
    const QList<QPair<QMessageBox::StandardButton, QString>> texts = {
        {QMessageBox::Yes, tr("是")}, {QMessageBox::No, tr("否")}, {QMessageBox::Ok, tr("确定")}};
    for (const auto& [which, buttonText] : texts) {
        if (QAbstractButton* button = box.button(which)) {
            button->setText(buttonText);
            button->setIcon(QIcon());
        }
    }
    // exec() returns the pressed standard button, cast back to its type.
    return QMessageBox::StandardButton(box.exec());
}

// --- shortcut table and key capture -------------------------------------------

bool SettingsPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the application passes here; what the shortcut tab returns decides whether
    // the event is stopped.
    return m_shortcutTab->filterEvent(watched, event);
}

void SettingsPanel::onResetShortcuts()
{
    // Only the shortcut editors are reset; the store changes only when OK saves.
    if (showMessage(QMessageBox::Question, tr("恢复默认快捷键"), tr("确定要恢复所有快捷键为默认值吗？"),
                    QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes)
        m_shortcutTab->resetShortcutEditors();
}
