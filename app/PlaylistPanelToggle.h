#pragma once

#include <QObject>
#include <QPointer>

class QPropertyAnimation;
class QWidget;

// The playlist panel at the window's left: slid in and out by the panel
// button, its visibility stored and restored at the next start, and hidden
// for show mode and shown again after it when the show hid it. GUI thread
// only.
class PlaylistPanelToggle : public QObject {
    Q_OBJECT

public:
    static constexpr int kPanelWidth = 261;
    static constexpr int kAnimationMs = 150;

    // The panel and the gap beside it, which go and come together.
    PlaylistPanelToggle(QWidget* panel, QWidget* spacing, QObject* parent = nullptr);

    bool isShown() const { return m_visible; }
    // Hidden at once when it was hidden at the last close.
    void restoreVisibility();
    // Slides the panel out or in; a click while it moves is not taken.
    void toggle();
    // Show mode hides a shown panel at once...
    void hideForShow();
    // ...and leaving it shows the panel again only when the show hid it.
    void showAfterShow();

private:
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_spacing;
    QPropertyAnimation* m_animation = nullptr;
    bool m_visible = true;
    bool m_hiddenByShow = false;
};
