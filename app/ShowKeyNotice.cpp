/*
 * Explains why a show key did nothing while another window had it. onKeptByWindow composes text()
 * for the action and key. It shows the result as an overlay label at the bottom of that window and
 * as a status-bar warning, each for kShownMs. Nothing is shown while showHasCue returns false. The
 * label and its hide timer are made once per window and found again by name, so repeated presses
 * reuse them.
 */
#include "app/ShowKeyNotice.h"

#include "app/StatusMessages.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

ShowKeyNotice::ShowKeyNotice(StatusMessages* status, std::function<bool()> showHasCue, QObject* parent)
    : QObject(parent)
    , m_status(status)
    , m_showHasCue(std::move(showHasCue))
{
}

QString ShowKeyNotice::text(const QString& actionId, const QString& keyText)
{
    // For Esc the message depends only on whether the action was stop; the key's own use is not
    // mentioned.
    if (keyText == QLatin1String("Esc")) {
        return actionId == QLatin1String("stop")
                   ? QStringLiteral("Esc 关闭了窗口，演出没有停止：窗口关闭后再按 Esc 停止")
                   : QStringLiteral("Esc 关闭了窗口，没有传给演出");
    }
    // "Space" is given its Chinese name; any other key text is used as Qt gives it. Actions other
    // than the four below get the first sentence only.
    const QString key = keyText == QLatin1String("Space") ? QStringLiteral("空格") : keyText;
    QString said = QStringLiteral("%1 键在此窗口中另有用途，没有传给演出").arg(key);
    // The window's own keys of the show are never kept by a window.
    if (actionId == QLatin1String("playPause"))
        said += QStringLiteral("：演出的播放/暂停请按 F5");
    else if (actionId == QLatin1String("next"))
        said += QStringLiteral("：下一首请按 Page Down");
    else if (actionId == QLatin1String("prev"))
        said += QStringLiteral("：上一首请按 Page Up");
    else if (actionId == QLatin1String("volumeSwitch"))
        said += QStringLiteral("：切换 A/B 音量请回到主窗口按 %1，或点击主窗口的 A/B 音量").arg(key);
    return said;
}

void ShowKeyNotice::onKeptByWindow(QWidget* window, const QString& actionId, const QString& keyText)
{
    // An empty callback counts as a show with a cue, so the notice is always shown.
    if (m_showHasCue && !m_showHasCue())
        return;
    const QString said = text(actionId, keyText);
    if (window)
        showOn(window, said);
    if (m_status)
        m_status->showWarning(said, kShownMs);
}

void ShowKeyNotice::showOn(QWidget* window, const QString& text)
{
    auto* label = window->findChild<QLabel*>(QString::fromLatin1(kLabelName), Qt::FindDirectChildrenOnly);
    if (!label) {
        label = new QLabel(window);
        label->setObjectName(QString::fromLatin1(kLabelName));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(30, 30, 30, 235); color: #ffcc66;"
                                            " border: 1px solid #aa8833; border-radius: 4px; padding: 6px 12px;"
                                            " font-size: 13px; }"));
        // The timer is a child of the label and named so the findChild at the end can find it
        // again on later calls.
        auto* timer = new QTimer(label);
        timer->setSingleShot(true);
        timer->setObjectName(QStringLiteral("hideTimer"));
        connect(timer, &QTimer::timeout, label, &QWidget::hide);
    }
    label->setText(text);
    label->adjustSize();
    // Capped to the window's width less 24 px and centred 20 px above its bottom. Example: a label
    // 400 wide on a window 300 wide gets width 276 at x = 12.
    const int width = std::min(label->width(), window->width() - 24);
    label->resize(width, label->height());
    label->move((window->width() - width) / 2, window->height() - label->height() - 20);
    // Raised over sibling widgets created after it, so it is not hidden behind them.
    label->raise();
    label->show();
    // start() restarts a running timer, so each new notice stays the full kShownMs.
    label->findChild<QTimer*>(QStringLiteral("hideTimer"))->start(kShownMs);
}
