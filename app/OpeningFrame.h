#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

// Opens a window that takes long to build (the settings window's form takes
// a good part of a second the first time): a frame of the window's size,
// title and colour is shown at once, where the window will stand; once the
// frame is on the screen the window is built and shown over it, and the
// frame goes when the window has painted. The operator sees the window open
// at once and then filled.
class OpeningFrame : public QWidget {
    Q_OBJECT

public:
    // build makes the window, not yet shown, and returns it; it is called
    // after the frame's first paint, and the frame shows it.
    static OpeningFrame* open(QWidget* owner, const QSize& size, const QString& title,
                              std::function<QWidget*()> build);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OpeningFrame(QWidget* owner, const QSize& size, const QString& title, std::function<QWidget*()> build);
    void buildWindow();

    std::function<QWidget*()> m_build;
    QPointer<QWidget> m_window;
    bool m_painted = false;
};
