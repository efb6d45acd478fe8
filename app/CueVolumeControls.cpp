/*
 * Drives the two cue volume bars and their group labels. The bars' valueChanged, sliderMoved and
 * sliderReleased signals come in as onBarChanged, onBarMoved and onBarReleased. The event filter
 * turns label presses into group choices, bar double clicks into template resets, and bar resizes
 * into value-label moves. selectGroup is where a choice is stored: into the selected cue, or
 * through the batch session into every batch cue, and on to the transport when that cue plays.
 * m_activeGroup is the state the methods share; the Sources callbacks supply the window's modes
 * and the selection.
 */
#include "app/CueVolumeControls.h"

#include "app/BatchEditSession.h"
#include "app/ControlStyleSheets.h"
#include "app/StatusMessages.h"
#include "app/StyleSheetSetter.h"
#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"

#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {

CueManager* registry()
{
    return CueManager::instance();
}

AudioEngine* transport()
{
    return AudioEngine::instance();
}

}  // namespace

CueVolumeControls::CueVolumeControls(const Parts& parts, Sources sources, QObject* parent)
    : QObject(parent)
    , m_barA(parts.barA)
    , m_barB(parts.barB)
    , m_groupLabelA(parts.groupLabelA)
    , m_groupLabelB(parts.groupLabelB)
    , m_valueLabelA(makeValueLabel(parts.barA))
    , m_valueLabelB(makeValueLabel(parts.barB))
    , m_status(parts.status)
    , m_sources(std::move(sources))
{
    // Each lambda captures its own group, so the same handlers serve bar A as 0 and bar B as 1.
    for (int group : {0, 1}) {
        QScrollBar* bar = barOf(group);
        connect(bar, &QScrollBar::valueChanged, this, [this, group] { onBarChanged(group); });
        connect(bar, &QScrollBar::sliderReleased, this, [this, group] { onBarReleased(group); });
        connect(bar, &QScrollBar::sliderMoved, this, [this, group] { onBarMoved(group); });
        // The filter is what brings a bar's double clicks and resizes to eventFilter.
        bar->installEventFilter(this);
    }
    m_groupLabelA->installEventFilter(this);
    m_groupLabelB->installEventFilter(this);
    // Places the value labels on the handles before any bar has moved.
    updateValueLabels();
}

// The label is a child of the bar, so it moves with the bar. It is transparent to the mouse, so
// clicks and drags fall through to the handle under it. It is raised so it draws above the bar's
// own contents.
QLabel* CueVolumeControls::makeValueLabel(QScrollBar* bar)
{
    auto* label = new QLabel(bar);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label->font();
    font.setPixelSize(8);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setStyleSheet(ControlStyleSheets::volumeValueLabel());
    label->raise();
    return label;
}

bool CueVolumeControls::eventFilter(QObject* watched, QEvent* event)
{
    // Any watched object other than bar B or label B counts as group 0.
    const int group = watched == m_barB || watched == m_groupLabelB ? 1 : 0;
    const bool onBar = watched == m_barA || watched == m_barB;
    const bool onLabel = watched == m_groupLabelA || watched == m_groupLabelB;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The press is consumed, so the label does nothing else with it.
        if (onLabel) {
            onGroupLabelClicked(group);
            return true;
        }
        break;
    case QEvent::MouseButtonDblClick:
        // The double click is consumed, so the bar does not also handle it.
        if (onBar) {
            onBarDoubleClicked(group);
            return true;
        }
        break;
    case QEvent::Resize:
        // The handle's rectangle depends on the bar's size, so the label is placed again. The
        // resize is still passed on.
        if (onBar)
            updateValueLabel(group);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CueVolumeControls::setActiveGroup(int group)
{
    m_activeGroup = group;
    updateGroupLabels();
}

void CueVolumeControls::loadCue(Cue* cue)
{
    // Expects a non-null cue. The cue's stored choice becomes the group in use.
    m_activeGroup = cue->volumeChoose();
    updateGroupLabels();
    {
        // Blocked because onBarChanged makes the last bar set active: setting B would mark group 1
        // whatever the cue chose. Any other receiver of valueChanged is also kept from treating
        // the load as an edit.
        const QSignalBlocker blockA(m_barA);
        const QSignalBlocker blockB(m_barB);
        m_barA->setValue(cue->volumeA());
        m_barB->setValue(cue->volumeB());
    }
    // The labels are updated by hand because the blocked signals skipped onBarChanged.
    updateValueLabel(0);
    updateValueLabel(1);
}

void CueVolumeControls::onGroupLabelClicked(int group)
{
    if (m_sources.showMode())  // the choice is the cue's, stored: not changed in a show
        return;
    m_activeGroup = group;
    updateGroupLabels();
    selectGroup(m_activeGroup);
}

void CueVolumeControls::onBarDoubleClicked(int group)
{
    resetToTemplate(group);
    // The reset may have written one value across the batch, so uniformity for that group is
    // checked again before the label shows a number or ∅.
    if (m_sources.batchMode() && m_sources.batchSession() && m_sources.batchHasCues()) {
        m_sources.batchSession()->recheckVolumeUniform(group);
        updateValueLabel(group);
    }
}

void CueVolumeControls::onBarChanged(int group)
{
    // Moving a bar marks its group as the one in use at once, but nothing is stored until release
    // or selectGroup.
    if (m_activeGroup != group) {
        m_activeGroup = group;
        updateGroupLabels();
    }
    updateValueLabel(group);
}

void CueVolumeControls::onBarMoved(int group)
{
    if (!m_sources.batchMode() || !m_sources.batchSession())
        return;
    // Dragged over the selection: every cue gets this value.
    m_sources.batchSession()->setVolumeUniform(group, true);
    updateValueLabel(group);
}

void CueVolumeControls::onBarReleased(int group)
{
    // The bar's value and its group become the selected cue's, or in batch
    // mode the choice of every cue of the batch.
    selectGroup(group);
    if (!m_sources.batchMode() || !m_sources.batchSession() || !m_sources.batchHasCues())
        return;
    m_sources.batchSession()->recheckVolumeUniform(group);
    updateValueLabel(group);
}

void CueVolumeControls::showVolumesOf(Cue* cue, int group)
{
    // Unlike loadCue, the group shown comes from the caller, not from the cue's stored choice.
    m_activeGroup = group;
    {
        const QSignalBlocker blockA(m_barA);
        const QSignalBlocker blockB(m_barB);
        m_barA->setValue(cue->volumeA());
        m_barB->setValue(cue->volumeB());
    }
    updateValueLabels();
    updateGroupLabels();
    // The level goes to the transport only when this cue is the registry's current cue.
    if (registry()->getCurrentCue() == cue)
        transport()->setCueVolume(group == 1 ? cue->volumeB() : cue->volumeA());
}

void CueVolumeControls::switchPlayingCue()
{
    Cue* cue = registry()->getCurrentCue();
    if (!cue) {
        m_status->show(QStringLiteral("没有正在播放或暂停的Cue"), 2000);
        return;
    }
    // Flips the choice, 0 to 1 or 1 to 0. For example, with choice 0 and volumeB 70, the target is
    // 70, the output ramps to 70, and the status reports B at 70.
    const int choice = 1 - cue->volumeChoose();
    const int target = choice == 1 ? cue->volumeB() : cue->volumeA();
    // The sound first: the output moves the level from where it is, whatever
    // this thread does next. The save after it may wait for the database
    // (another connection writing, a busy disk) for as long as that takes.
    transport()->rampCueVolume(target);
    if (m_sources.showMode())  // heard at once, stored never
        m_sources.holdForShow(cue);
    cue->setVolumeChoose(choice);
    cue->saveToDatabase(false);
    // The bar follows only when the playing cue is the one shown in the bar. Its signals are
    // blocked so this move is not taken as an edit; group and labels are then set directly.
    if (cue == m_sources.selectedCue()) {
        m_activeGroup = choice;
        QScrollBar* bar = barOf(choice);
        const QSignalBlocker blocker(bar);
        bar->setValue(target);
    }
    updateValueLabels();
    updateGroupLabels();
    m_status->show(
        QStringLiteral("已切换到%1音量: %2").arg(choice == 1 ? QStringLiteral("B") : QStringLiteral("A")).arg(target),
        2000);
}

QScrollBar* CueVolumeControls::barOf(int group) const
{
    return group == 1 ? m_barB : m_barA;
}

void CueVolumeControls::onRampFinished()
{
    if (Cue* selected = m_sources.selectedCue())
        selected->saveToDatabase(false);
}

void CueVolumeControls::selectGroup(int group)
{
    if (m_sources.showMode())  // a show changes no stored choice
        return;
    if (m_sources.batchMode()) {
        // The choice reaches every cue of the batch, never the single cue
        // that was selected before.
        if (!m_sources.batchSession())
            return;
        // Stores the choice in every batch cue. The output follows only if the registry's current
        // cue is one of them.
        m_sources.batchSession()->chooseVolumeGroup(group);
        Cue* current = registry()->getCurrentCue();
        if (current && m_sources.batchSession()->cues().contains(current))
            transport()->rampCueVolume(group == 1 ? current->volumeB() : current->volumeA());
        return;
    }
    Cue* selected = m_sources.selectedCue();
    if (!selected)
        return;
    const int value = barOf(group)->value();
    const int oldChoice = selected->volumeChoose();
    {
        // Blocked so the cue's change signals do not fire for each of the three setters. The row
        // is refreshed explicitly after saving.
        const QSignalBlocker blocker(selected);
        if (group == 1)
            selected->setVolumeB(value);
        else
            selected->setVolumeA(value);
        selected->setVolumeChoose(group);
    }
    selected->saveToDatabase(false);
    m_sources.refreshCueRow(selected);

    // The transport's ramp belongs to the cue it plays (a new cue ends it).
    if (transport()->getCurrentCue() != selected)
        return;
    // For example, with oldChoice 0, moving bar A to 60 calls retargetCueVolume(60), while
    // choosing B calls rampCueVolume with B's bar value.
    if (group == oldChoice)
        transport()->retargetCueVolume(value);
    else
        transport()->rampCueVolume(value);
}

void CueVolumeControls::resetToTemplate(int group)
{
    // Nothing is reset in show mode, or when there is neither a selected cue nor a batch session
    // in batch mode.
    if (m_sources.showMode() || (!m_sources.selectedCue() && !(m_sources.batchMode() && m_sources.batchSession())))
        return;
    const QSettings settings;
    const int value = group == 1
        ? settings.value(SettingsKeys::kTemplateVolumeB, SettingsKeys::kTemplateVolumeBDefault).toInt()
        : settings.value(SettingsKeys::kTemplateVolumeA, SettingsKeys::kTemplateVolumeADefault).toInt();
    // With its signals on, so the settings bar writes it into the cue or the batch.
    barOf(group)->setValue(value);
    // Stores the reset bar's group as the chosen one, not only its value.
    selectGroup(group);
    m_status->show(QStringLiteral("%1音量已恢复模板默认值: %2")
                       .arg(group == 1 ? QStringLiteral("B") : QStringLiteral("A"))
                       .arg(value),
                   2000);
}

void CueVolumeControls::updateGroupLabels()
{
    // Each std::function is tested before it is called, so an empty Sources entry counts as false.
    if (m_sources.showMode && m_sources.showMode()) {
        // The show locks the bar, yet the volume heard must stay in view:
        // the group in use keeps its colour, on its label and its handle.
        // Without a cue or a batch in the bar no volume is in use.
        const bool shown = (m_sources.batchMode && m_sources.batchMode())
                           || (m_sources.selectedCue && m_sources.selectedCue());
        for (int group : {0, 1}) {
            const bool inUse = shown && group == m_activeGroup;
            StyleSheetSetter::apply(group == 1 ? m_groupLabelB : m_groupLabelA,
                                    inUse ? ControlStyleSheets::volumeGroupInUseLabel()
                                          : ControlStyleSheets::inactiveVolumeGroupLabel());
            // In show mode the bars are restyled too: only the group in use keeps its colour.
            StyleSheetSetter::apply(barOf(group), ControlStyleSheets::cueVolumeBar(!inUse));
        }
        updateValueLabels();
        return;
    }
    // Outside show mode only the labels change; the bars keep the style set elsewhere, such as by
    // setBarBGray.
    StyleSheetSetter::apply(m_groupLabelA, m_activeGroup == 0 ? ControlStyleSheets::activeVolumeGroupLabel()
                                                              : ControlStyleSheets::inactiveVolumeGroupLabel());
    StyleSheetSetter::apply(m_groupLabelB, m_activeGroup == 1 ? ControlStyleSheets::activeVolumeGroupLabel()
                                                              : ControlStyleSheets::inactiveVolumeGroupLabel());
}

bool CueVolumeControls::isBatchVolumeUniform(int group) const
{
    // Outside batch mode, or without a session, the result is true, so the label shows the bar's
    // number.
    return !m_sources.batchMode() || !m_sources.batchSession() || m_sources.batchSession()->isVolumeUniform(group);
}

void CueVolumeControls::updateValueLabel(int group)
{
    QScrollBar* bar = group == 0 ? m_barA : m_barB;
    QLabel* label = group == 0 ? m_valueLabelA : m_valueLabelB;
    if (!bar || !label)
        return;
    // The style option mirrors the bar so the style returns the same handle rectangle it draws.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.orientation = Qt::Horizontal;
    // The bars' style sheet is for horizontal bars: without this state the
    // style measures a handle of another size than the one drawn.
    option.state |= QStyle::State_Horizontal;
    option.subControls = QStyle::SC_All;
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    // With no valid handle rectangle, for example for a bar without size, the label is hidden
    // rather than misplaced.
    if (!handle.isValid()) {
        label->hide();
        return;
    }
    label->setGeometry(handle);
    // ∅ marks a batch whose cues hold different values for this group.
    label->setText(isBatchVolumeUniform(group) ? QString::number(bar->value()) : QStringLiteral("∅"));
    label->show();
    label->raise();
}

void CueVolumeControls::updateValueLabels()
{
    updateValueLabel(0);
    updateValueLabel(1);
}

void CueVolumeControls::setBarBGray(bool gray)
{
    m_barB->setEnabled(!gray);
    StyleSheetSetter::apply(m_barB, ControlStyleSheets::cueVolumeBar(gray));
    updateValueLabel(1);
    // In show mode, updateGroupLabels applies the in-use styling to both bars again, over the
    // style just set here.
    if (m_sources.showMode && m_sources.showMode())
        updateGroupLabels();
}

