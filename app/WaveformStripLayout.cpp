/*
 * Holds the waveform strip, the view and the right panel at one fixed height that follows the
 * window's height, and lays a note over the hidden view during a multi-selection. The constructor
 * installs this object as event filter on both the window and the view. A window resize refits the
 * height, and a hide, show, resize or move of the view re-places the note.
 */
#include "app/WaveformStripLayout.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>

#include <algorithm>
#include <utility>

WaveformStripLayout::WaveformStripLayout(const Parts& parts, std::function<bool()> batchMode, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_batchMode(std::move(batchMode))
{
    // Retaining the size while hidden keeps the view's slot in the layout, so its geometry stays
    // valid for the note.
    QSizePolicy policy = m_parts.view->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_parts.view->setSizePolicy(policy);
    // A taller panel keeps its buttons at the top, beside the waveform.
    if (m_parts.rightPanelLayout)
        m_parts.rightPanelLayout->addStretch(1);

    m_batchNote = new QLabel(QStringLiteral("已选中多个 Cue：批量编辑，不显示波形"), m_parts.strip);
    m_batchNote->setObjectName(QStringLiteral("waveformBatchNote"));
    m_batchNote->setAlignment(Qt::AlignCenter);
    m_batchNote->setStyleSheet(QStringLiteral("QLabel { color: #8a8a8a; background-color: #292c2d; }"));
    m_batchNote->hide();

    m_parts.window->installEventFilter(this);
    m_parts.view->installEventFilter(this);
    fitHeight();
}

int WaveformStripLayout::heightFor(int windowHeight)
{
    // A quarter of the extra window height is added, then clamped. For example, 872 gives 78 +
    // 200/4 = 128, 1200 gives 210 and is clamped to 160, and anything up to 672 stays at 78.
    return std::clamp(kFormHeight + (windowHeight - kFormWindowHeight) / 4, kFormHeight, kMaxHeight);
}

bool WaveformStripLayout::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_parts.window && type == QEvent::Resize) {
        fitHeight();
    } else if (watched == m_parts.view) {
        if (type == QEvent::Hide || type == QEvent::Show || type == QEvent::Resize || type == QEvent::Move)
            placeNote();
    }
    return QObject::eventFilter(watched, event);
}

void WaveformStripLayout::fitHeight()
{
    const int height = heightFor(m_parts.window->height());
    // Returning when both heights already match avoids setting fixed heights again on every
    // resize.
    if (m_parts.strip->height() == height && m_parts.view->height() == height)
        return;
    m_parts.strip->setFixedHeight(height);
    m_parts.view->setFixedHeight(height);
    if (m_parts.rightPanel)
        m_parts.rightPanel->setFixedHeight(height);
}

void WaveformStripLayout::placeNote()
{
    if (!m_batchNote)
        return;
    // The note shows only while the view is hidden and a set batchMode returns true.
    const bool shown = m_parts.view->isHidden() && m_batchMode && m_batchMode();
    m_batchNote->setGeometry(m_parts.view->geometry());
    m_batchNote->setVisible(shown);
    if (shown)
        m_batchNote->raise();
}
