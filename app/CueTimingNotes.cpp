#include "app/CueTimingNotes.h"

#include "lists/SongTableModel.h"
#include "playback/CueManager.h"

namespace {

// The name of a play mode that ignores the pre-wait and the loop count, as
// its selector shows it; empty for the custom modes, which use both.
QString ignoringModeName(int playMode)
{
    switch (playMode) {
    case CueManager::SingleLoop:
        return QStringLiteral("单曲循环");
    case CueManager::ListLoop:
        return QStringLiteral("列表循环");
    case CueManager::Random:
        return QStringLiteral("随机播放");
    default:
        return {};
    }
}

// The tip a control had before a note replaced it.
const char kOwnToolTip[] = "ownToolTip";

}  // namespace

CueTimingNotes::CueTimingNotes(const Parts& parts, CueManager* registry, QObject* parent)
    : QObject(parent)
    , m_model(parts.model)
{
    for (QWidget* control : parts.preWaitControls)
        m_preWaitControls.append(control);
    for (QWidget* control : parts.loopCountControls)
        m_loopCountControls.append(control);
    for (const QPointer<QWidget>& control : m_preWaitControls + m_loopCountControls) {
        if (control)
            control->setProperty(kOwnToolTip, control->toolTip());
    }
    connect(registry, &CueManager::playModeChanged, this, [this](CueManager::PlayMode mode) { apply(mode); });
    apply(registry->playMode());
}

QString CueTimingNotes::preWaitNote(int playMode)
{
    const QString mode = ignoringModeName(playMode);
    if (mode.isEmpty())
        return {};
    return QStringLiteral("%1模式不用预等待：Cue 立即开始（预等待只在自定义模式中生效）").arg(mode);
}

QString CueTimingNotes::loopCountNote(int playMode)
{
    const QString mode = ignoringModeName(playMode);
    if (mode.isEmpty())
        return {};
    const QString heard = playMode == CueManager::SingleLoop ? QStringLiteral("Cue 一直重复")
                                                              : QStringLiteral("每个 Cue 播放一次");
    return QStringLiteral("%1模式不用播放次数：%2（播放次数只在自定义模式中生效）").arg(mode, heard);
}

void CueTimingNotes::apply(int playMode)
{
    const QString preWait = preWaitNote(playMode);
    const QString loopCount = loopCountNote(playMode);
    if (m_model)
        m_model->setTimingNotes(preWait, loopCount);
    mark(m_preWaitControls, preWait);
    mark(m_loopCountControls, loopCount);
}

void CueTimingNotes::mark(const QList<QPointer<QWidget>>& controls, const QString& note)
{
    for (const QPointer<QWidget>& control : controls) {
        if (!control)
            continue;
        // A spin box draws its text with its line edit, whose font a style
        // sheet can pin to the strike-out it had when last polished: the
        // mark is set on each widget that draws, not left to inheritance.
        QList<QWidget*> drawing = control->findChildren<QWidget*>();
        drawing.prepend(control);
        for (QWidget* widget : drawing) {
            QFont font = widget->font();
            font.setStrikeOut(!note.isEmpty());
            widget->setFont(font);
        }
        control->setToolTip(note.isEmpty() ? control->property(kOwnToolTip).toString() : note);
    }
}
