#include "app/OpeningFrame.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <utility>

namespace {
// The dark window colour every window of the program opens with, and the
// border of the windows that draw their own frame.
const QColor kWindowColour(0x2b, 0x2b, 0x2b);
const QColor kBorderColour(0x44, 0x44, 0x44);
}  // namespace

OpeningFrame* OpeningFrame::open(QWidget* owner, const QSize& size, const QString& title,
                                 Qt::WindowModality modality, std::function<QWidget*()> build)
{
    Look look;
    look.size = size;
    look.title = title;
    look.modality = modality;
    const QPoint topLeft
        = owner ? owner->geometry().center() - QPoint(size.width() / 2, size.height() / 2) : QPoint();
    return open(owner, look, topLeft, std::move(build));
}

OpeningFrame* OpeningFrame::open(QWidget* owner, const Look& look, const QPoint& topLeft,
                                 std::function<QWidget*()> build)
{
    auto* frame = new OpeningFrame(owner, look, std::move(build));
    if (owner)
        frame->move(topLeft);
    frame->show();
    return frame;
}

OpeningFrame::OpeningFrame(QWidget* owner, const Look& look, std::function<QWidget*()> build)
    : QWidget(owner, look.cornerRadius > 0 ? Qt::Dialog | Qt::FramelessWindowHint : Qt::Dialog)
    , m_build(std::move(build))
    , m_cornerRadius(look.cornerRadius)
{
    setAttribute(Qt::WA_DeleteOnClose);
    if (m_cornerRadius > 0)
        setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(look.modality);
    setWindowTitle(look.title);
    setFixedSize(look.size);
}

void OpeningFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_cornerRadius > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kBorderColour, 1));
        painter.setBrush(kWindowColour);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), m_cornerRadius, m_cornerRadius);
    } else {
        painter.fillRect(rect(), kWindowColour);
    }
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
