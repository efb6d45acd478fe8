/*
 * Slides the panel by animating its maximumWidth between 0 and kPanelWidth. m_visible holds the
 * settled state: a toggle changes it only when its animation finishes, and there the stored
 * visibility is written; the show-mode paths switch it at once and write nothing, so the next
 * start restores the operator's own choice.
 */
#include "app/PlaylistPanelToggle.h"

#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"

#include <QPropertyAnimation>
#include <QSettings>
#include <QWidget>

PlaylistPanelToggle::PlaylistPanelToggle(QWidget* panel, QWidget* spacing, QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_spacing(spacing)
    , m_animation(new QPropertyAnimation(panel, "maximumWidth", this))
{
    m_animation->setDuration(kAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
}

void PlaylistPanelToggle::restoreVisibility()
{
    const bool visible = QSettings().value(SettingsKeys::kLeftPanelVisible, SettingsKeys::kLeftPanelVisibleDefault).toBool();
    // Only a stored hidden state acts, and only while the panel is still shown.
    if (visible || !m_visible)
        return;
    m_panel->hide();
    m_spacing->hide();
    // Width 0, so that a later toggle slides it open from nothing.
    m_panel->setFixedWidth(0);
    m_visible = false;
}

void PlaylistPanelToggle::toggle()
{
    // Each toggle adds a single-shot finished handler; taking a click while one runs would stack a
    // second.
    if (m_animation->state() == QAbstractAnimation::Running)
        return;
    QWidget* tree = m_panel;
    if (m_visible) {
        // The fixed width would hold the panel open while its maximum shrinks.
        tree->setMinimumWidth(0);
        m_animation->setStartValue(kPanelWidth);
        m_animation->setEndValue(0);
        connect(
            m_animation, &QPropertyAnimation::finished, this,
            [this] {
                m_panel->hide();
                m_spacing->hide();
                m_visible = false;
                SettingsWriter::write(SettingsKeys::kLeftPanelVisible, false);
            },
            Qt::SingleShotConnection);
    } else {
        tree->show();
        m_spacing->show();
        tree->setMinimumWidth(0);
        // Shown at width 0, so the slide starts from nothing rather than from its last width.
        tree->setMaximumWidth(0);
        m_animation->setStartValue(0);
        m_animation->setEndValue(kPanelWidth);
        connect(
            m_animation, &QPropertyAnimation::finished, this,
            [this] {
                // Pinned at full width again once its maximum has grown to it.
                m_panel->setFixedWidth(kPanelWidth);
                m_visible = true;
                SettingsWriter::write(SettingsKeys::kLeftPanelVisible, true);
            },
            Qt::SingleShotConnection);
    }
    m_animation->start();
}

void PlaylistPanelToggle::hideForShow()
{
    if (!m_visible)
        return;
    m_panel->hide();
    m_spacing->hide();
    m_visible = false;
    // Marks the hide as the show's, so showAfterShow leaves a panel the operator closed closed.
    m_hiddenByShow = true;
}

void PlaylistPanelToggle::showAfterShow()
{
    if (!m_hiddenByShow)
        return;
    m_panel->show();
    m_spacing->show();
    m_panel->setFixedWidth(kPanelWidth);
    m_visible = true;
    m_hiddenByShow = false;
}
