/*
 * Builds the template tab in code and inserts it into the settings window's tab widget, then moves
 * values between its editors and the "template/" settings keys. The play-count box and the endless
 * button are two views of one value, where 0 means endless; two handlers keep them in step and
 * lastFiniteLoopCount remembers the count to return to. load takes a caller-chosen value source,
 * while save writes directly to the given QSettings.
 */
#include "settings/SettingsTemplateTab.h"

#include "settings/SettingsKeys.h"
#include "ui_SettingsPanel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include <algorithm>

using namespace SettingsKeys;

namespace {

// The button's text while the play count is finite; while it is endless the button shows that
// count as a number instead.
const char kLoopInfiniteText[] = "♾️";

}  // namespace

SettingsTemplateTab::SettingsTemplateTab(Ui_SettingsPanel& ui)
{
    // The page has no parent until insertTab at the end of the constructor, and from then on the
    // tab widget owns it.
    templateTab = new QWidget;
    templateTab->setObjectName(QStringLiteral("templateTab"));
    auto* tabLayout = new QVBoxLayout(templateTab);
    tabLayout->setSpacing(10);

    auto* info = new QLabel(tr("此设置仅针对新建轨道时的初始设置"), templateTab);
    info->setAlignment(Qt::AlignCenter);
    info->setStyleSheet(QStringLiteral(
        "QLabel { color: #aaaaaa; font-size: 12px; font-style: italic; padding: 2px; }"));
    tabLayout->addWidget(info);

    // Each group gets the given layout and is added below the info label, in the order the calls
    // are made.
    auto addGroup = [&](const QString& title, QBoxLayout* layout) {
        auto* box = new QGroupBox(title, templateTab);
        box->setLayout(layout);
        tabLayout->addWidget(box);
    };
    // Makes a seconds box with a range from 0 to the given maximum, the given step and one
    // decimal.
    auto seconds = [this](double maximum, double step, const QString& suffix) {
        auto* spin = new QDoubleSpinBox(templateTab);
        spin->setRange(0.0, maximum);
        spin->setSingleStep(step);
        spin->setDecimals(1);
        spin->setSuffix(suffix);
        return spin;
    };

    fadeEnabledCheck = new QCheckBox(tr("启用淡入淡出"), templateTab);
    fadeInSpin = seconds(20.0, 0.1, QString());
    fadeOutSpin = seconds(20.0, 0.1, QString());
    auto* fadeLayout = new QHBoxLayout;
    fadeLayout->setSpacing(10);
    fadeLayout->addWidget(fadeEnabledCheck);
    fadeLayout->addWidget(new QLabel(tr("入点时间:"), templateTab));
    fadeLayout->addWidget(fadeInSpin);
    fadeLayout->addWidget(new QLabel(tr("出点时间:"), templateTab));
    fadeLayout->addWidget(fadeOutSpin);
    fadeLayout->addStretch();
    addGroup(tr("淡入淡出"), fadeLayout);

    loopCountSpin = new QSpinBox(templateTab);
    // 0 is the endless count, shown as the special value text, so a finite count runs from 1 to
    // 99.
    loopCountSpin->setRange(0, 99);
    loopCountSpin->setValue(0);
    loopCountSpin->setSpecialValueText(QStringLiteral("∞"));
    loopInfiniteButton = new QPushButton(QString::fromUtf8(kLoopInfiniteText), templateTab);
    loopInfiniteButton->setCheckable(true);
    loopInfiniteButton->setFixedWidth(40);
    preWaitSpin = seconds(60.0, 0.5, QStringLiteral(" s"));
    auto* playLayout = new QHBoxLayout;
    playLayout->setSpacing(10);
    playLayout->addWidget(new QLabel(tr("播放次数:"), templateTab));
    playLayout->addWidget(loopCountSpin);
    playLayout->addWidget(loopInfiniteButton);
    playLayout->addSpacing(20);
    playLayout->addWidget(new QLabel(tr("预等待时间:"), templateTab));
    playLayout->addWidget(preWaitSpin);
    playLayout->addStretch();
    addGroup(tr("播放设置"), playLayout);

    panEnvelopeCheck = new QCheckBox(tr("启用声像包络"), templateTab);
    volumeEnvelopeCheck = new QCheckBox(tr("启用音量包络"), templateTab);
    auto* envelopeLayout = new QHBoxLayout;
    envelopeLayout->setSpacing(20);
    envelopeLayout->addWidget(panEnvelopeCheck);
    envelopeLayout->addWidget(volumeEnvelopeCheck);
    envelopeLayout->addStretch();
    addGroup(tr("包络设置"), envelopeLayout);

    volumeASpin = new QSpinBox(templateTab);
    volumeASpin->setRange(0, 100);
    // Both volume boxes start at their defaults until load overwrites them.
    volumeASpin->setValue(kTemplateVolumeADefault);
    volumeBSpin = new QSpinBox(templateTab);
    volumeBSpin->setRange(0, 100);
    volumeBSpin->setValue(kTemplateVolumeBDefault);
    auto* volumeLayout = new QHBoxLayout;
    volumeLayout->setSpacing(10);
    volumeLayout->addWidget(new QLabel(tr("轨道A音量:"), templateTab));
    volumeLayout->addWidget(volumeASpin);
    volumeLayout->addSpacing(10);
    volumeLayout->addWidget(new QLabel(tr("轨道B音量:"), templateTab));
    volumeLayout->addWidget(volumeBSpin);
    volumeLayout->addStretch();
    addGroup(tr("音量设置"), volumeLayout);

    forceVolumeACheck = new QCheckBox(tr("演出模式是否强制初始状态为A音量"), templateTab);
    auto* showLayout = new QVBoxLayout;
    showLayout->setSpacing(8);
    showLayout->addWidget(forceVolumeACheck);
    addGroup(tr("演出模式"), showLayout);
    tabLayout->addStretch();

    const QList<QPair<QWidget*, const char*>> names = {
        {fadeEnabledCheck, "fadeEnabledCheck"},   {fadeInSpin, "fadeInSpin"},
        {fadeOutSpin, "fadeOutSpin"},             {loopCountSpin, "loopCountSpin"},
        {loopInfiniteButton, "loopInfiniteButton"}, {preWaitSpin, "preWaitSpin"},
        {panEnvelopeCheck, "panEnvelopeCheck"},   {volumeEnvelopeCheck, "volumeEnvelopeCheck"},
        {volumeASpin, "volumeASpin"},             {volumeBSpin, "volumeBSpin"},
        {forceVolumeACheck, "forceVolumeACheck"},
    };
    for (const auto& [widget, name] : names)
        widget->setObjectName(QLatin1String(name));
    // indexOf gives -1 when the project export tab is not found, so the page would then go in
    // first, at index 0.
    ui.tabWidget->insertTab(ui.tabWidget->indexOf(ui.projectExportTab) + 1, templateTab, tr("模板"));

    // templateTab is the context of both connections, so they end when the page is destroyed.
    QObject::connect(loopInfiniteButton, &QPushButton::clicked, templateTab, [this] { onLoopInfiniteClicked(); });
    QObject::connect(loopCountSpin, &QSpinBox::valueChanged, templateTab, [this](int value) { onLoopCountChanged(value); });
}

// The endless button shows "♾️" while the count is finite, and the count it
// goes back to while it is endless.
void SettingsTemplateTab::onLoopCountChanged(int value)
{
    // Any non-zero count is remembered. At 0 the button shows the count it will give back, at
    // least 1: going 5 to 0 shows 5 on the checked button.
    if (value != 0) {
        loopInfiniteButton->setChecked(false);
        loopInfiniteButton->setText(QString::fromUtf8(kLoopInfiniteText));
        lastFiniteLoopCount = value;
    } else {
        loopInfiniteButton->setChecked(true);
        loopInfiniteButton->setText(QString::number(std::max(lastFiniteLoopCount, 1)));
    }
}

void SettingsTemplateTab::onLoopInfiniteClicked()
{
    // The clicked signal of a checkable button comes after its state has already toggled, so
    // checked here means the operator has just turned endless on.
    if (loopInfiniteButton->isChecked()) {
        if (loopCountSpin->value() > 0)
            lastFiniteLoopCount = loopCountSpin->value();
        // setValue(0) fires valueChanged, and onLoopCountChanged then checks the button and sets
        // its text; if the box was already 0 no signal comes, and the next line still sets the
        // text.
        loopCountSpin->setValue(0);
        loopInfiniteButton->setText(QString::number(lastFiniteLoopCount));
    } else {
        // Restores the remembered count, never 0; the value change updates the button through
        // onLoopCountChanged, and the next line sets the same text again.
        loopCountSpin->setValue(std::max(lastFiniteLoopCount, 1));
        loopInfiniteButton->setText(QString::fromUtf8(kLoopInfiniteText));
    }
}

void SettingsTemplateTab::load(const ValueSource& value)
{
    fadeEnabledCheck->setChecked(value(kTemplateFadeEnabled, kTemplateFadeEnabledDefault).toBool());
    fadeInSpin->setValue(value(kTemplateFadeInSec, kTemplateFadeInSecDefault).toDouble());
    fadeOutSpin->setValue(value(kTemplateFadeOutSec, kTemplateFadeOutSecDefault).toDouble());
    // lastFiniteLoopCount is set before the box is, so a loaded 0 shows the right count on the
    // button. The explicit call covers a value equal to the box's current one, for which setValue
    // emits nothing. The box's clamped value is passed: a stored 150 becomes 99, and 99 is
    // remembered.
    const int loopCount = value(kTemplateLoopCount, kTemplateLoopCountDefault).toInt();
    lastFiniteLoopCount = loopCount > 0 ? loopCount : 1;
    loopCountSpin->setValue(loopCount);
    onLoopCountChanged(loopCountSpin->value());
    preWaitSpin->setValue(value(kTemplatePreWaitSec, kTemplatePreWaitSecDefault).toDouble());
    panEnvelopeCheck->setChecked(value(kTemplatePanEnvelopeEnabled, kTemplatePanEnvelopeEnabledDefault).toBool());
    volumeEnvelopeCheck->setChecked(value(kTemplateEnvelopeEnabled, kTemplateEnvelopeEnabledDefault).toBool());
    volumeASpin->setValue(value(kTemplateVolumeA, kTemplateVolumeADefault).toInt());
    volumeBSpin->setValue(value(kTemplateVolumeB, kTemplateVolumeBDefault).toInt());
    forceVolumeACheck->setChecked(value(kTemplateForceVolumeA, kTemplateForceVolumeADefault).toBool());
}

// Writes the editors as they stand, endless as a play count of 0, with the same keys that load
// reads.
void SettingsTemplateTab::save(QSettings& settings) const
{
    settings.setValue(kTemplateFadeEnabled, fadeEnabledCheck->isChecked());
    settings.setValue(kTemplateFadeInSec, fadeInSpin->value());
    settings.setValue(kTemplateFadeOutSec, fadeOutSpin->value());
    settings.setValue(kTemplateLoopCount, loopCountSpin->value());
    settings.setValue(kTemplatePreWaitSec, preWaitSpin->value());
    settings.setValue(kTemplatePanEnvelopeEnabled, panEnvelopeCheck->isChecked());
    settings.setValue(kTemplateEnvelopeEnabled, volumeEnvelopeCheck->isChecked());
    settings.setValue(kTemplateVolumeA, volumeASpin->value());
    settings.setValue(kTemplateVolumeB, volumeBSpin->value());
    settings.setValue(kTemplateForceVolumeA, forceVolumeACheck->isChecked());
}
