#include "app/OpeningFrame.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <utility>

namespace {
// The dark window colour every window of the program opens with.
const QColor kWindowColour(0x2b, 0x2b, 0x2b);
}  // namespace

OpeningFrame* OpeningFrame::open(QWidget* owner, const QSize& size, const QString& title,
                                 std::function<QWidget*()> build)
{
    auto* frame = new OpeningFrame(owner, size, title, std::move(build));
    frame->show();
    return frame;
}

OpeningFrame::OpeningFrame(QWidget* owner, const QSize& size, const QString& title,
                           std::function<QWidget*()> build)
    : QWidget(owner, Qt::Dialog)
    , m_build(std::move(build))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setFixedSize(size);
    if (owner)
        move(owner->geometry().center() - QPoint(size.width() / 2, size.height() / 2));
}

void OpeningFrame::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), kWindowColour);
    // Built at the next turn, so that this paint reaches the screen first.
    if (!std::exchange(m_painted, true))
        QTimer::singleShot(0, this, &OpeningFrame::buildWindow);
}

void OpeningFrame::buildWindow()
{
    const std::function<QWidget*()> build = std::exchange(m_build, {});
    m_window = build ? build() : nullptr;
    if (!m_window) {
        close();
        return;
    }
    // The window stands where the frame was, and the frame goes once the
    // window is painted over it.
    m_window->move(pos());
    m_window->installEventFilter(this);
    m_window->show();
}

bool OpeningFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && (event->type() == QEvent::Paint || event->type() == QEvent::Hide)) {
        m_window->removeEventFilter(this);
        QTimer::singleShot(0, this, &QWidget::close);
    }
    return QWidget::eventFilter(watched, event);
}
