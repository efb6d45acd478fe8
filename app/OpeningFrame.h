#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

// Opens a window that takes long to build (the settings window's form takes
// a good part of a second the first time, the recording window's first
// showing a fifth of one): a frame of the window's size, title, shape and
// colour is shown at once, where the window will stand; once the frame is on
// the screen the window is built and shown over it, and the frame goes when
// the window has painted. The operator sees the window open at once and then
// filled.
class OpeningFrame : public QWidget {
    Q_OBJECT

public:
    // How the window will look, so that the frame looks the same.
    struct Look {
        QSize size;
        QString title;
        // Above 0: a window without the system's frame that draws itself as a
        // rounded panel with a 1 px border (the recording window).
        int cornerRadius = 0;
        // The window's own: the frame blocks the same windows from the click
        // on, so that nothing reaches them while the window is being built.
        Qt::WindowModality modality = Qt::NonModal;
    };

    // build makes the window, not yet shown, and returns it; it is called
    // after the frame's first paint, and the frame shows it. The frame stands
    // centred on the owner.
    static OpeningFrame* open(QWidget* owner, const QSize& size, const QString& title,
                              Qt::WindowModality modality, std::function<QWidget*()> build);
    // The same with the window's look and its place (top-left corner, in the
    // owner's parent's coordinates as the owner's geometry).
    static OpeningFrame* open(QWidget* owner, const Look& look, const QPoint& topLeft,
                              std::function<QWidget*()> build);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OpeningFrame(QWidget* owner, const Look& look, std::function<QWidget*()> build);
    void buildWindow();

    std::function<QWidget*()> m_build;
    QPointer<QWidget> m_window;
    int m_cornerRadius = 0;
    bool m_painted = false;
};
