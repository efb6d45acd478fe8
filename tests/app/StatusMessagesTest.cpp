#include "app/StatusMessages.h"

#include <QApplication>
#include <QStatusBar>
#include <QtTest>

#include <functional>

namespace {

// Runs an action on a key before the widget gets it, as the window's key
// routing does: a filter installed on the application after the messages.
class KeyAction : public QObject {
public:
    explicit KeyAction(std::function<void()> action)
        : m_action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~KeyAction() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The first event of a key, whichever it is.
        if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) && !m_done) {
            m_done = true;
            m_action();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
    bool m_done = false;
};

}  // namespace

// The status bar's messages: a warning stays readable against what the
// program says on its own, until the operator acts or its time is over.
class StatusMessagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void warningHoldsAgainstTheProgramsOwnMessages();
    void operatorActReleasesTheWarning_data();
    void operatorActReleasesTheWarning();
    void actSeenBeforeTheKeyRoutingRunsIt();
    void holdEndsAfterItsTime();
};

void StatusMessagesTest::warningHoldsAgainstTheProgramsOwnMessages()
{
    QStatusBar bar;
    StatusMessages messages(&bar);
    messages.show(QStringLiteral("正在播放: A"), 3000);
    QCOMPARE(bar.currentMessage(), QStringLiteral("正在播放: A"));
    messages.showWarning(QStringLiteral("⚠ 无法播放「B」：文件损坏或格式不支持"));
    messages.show(QStringLiteral("正在播放: C"), 3000);
    messages.show(QStringLiteral("波形解析完成"), 3000);
    QCOMPARE(bar.currentMessage(), QStringLiteral("⚠ 无法播放「B」：文件损坏或格式不支持"));
    // A later warning is news too.
    messages.showWarning(QStringLiteral("⚠ 播放列表中没有可以播放的音频，已停止播放"));
    QCOMPARE(bar.currentMessage(), QStringLiteral("⚠ 播放列表中没有可以播放的音频，已停止播放"));
}

void StatusMessagesTest::operatorActReleasesTheWarning_data()
{
    QTest::addColumn<QString>("act");
    QTest::newRow("key") << "key";
    QTest::newRow("click") << "click";
    QTest::newRow("wheel") << "wheel";
    QTest::newRow("device button") << "device";
}

void StatusMessagesTest::operatorActReleasesTheWarning()
{
    QFETCH(QString, act);
    QWidget window;
    auto* bar = new QStatusBar(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StatusMessages messages(bar);
    messages.showWarning(QStringLiteral("⚠ 无法播放「B」：找不到音频文件"));
    if (act == "key") {
        QTest::keyClick(&window, Qt::Key_Down);
    } else if (act == "click") {
        QTest::mouseClick(&window, Qt::LeftButton);
    } else if (act == "wheel") {
        QWheelEvent wheel(QPointF(5, 5), window.mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&window, &wheel);
    } else {
        messages.onOperatorInput();
    }
    QVERIFY(!messages.isHolding());
    messages.show(QStringLiteral("主音量: 60"), 2000);
    QCOMPARE(bar->currentMessage(), QStringLiteral("主音量: 60"));
}

void StatusMessagesTest::actSeenBeforeTheKeyRoutingRunsIt()
{
    QWidget window;
    auto* bar = new QStatusBar(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StatusMessages messages(bar);
    KeyAction next([&] { messages.show(QStringLiteral("正在播放: C"), 3000); });
    messages.showWarning(QStringLiteral("⚠ 无法播放「B」：找不到音频文件"));
    QTest::keyClick(&window, Qt::Key_Down);
    QCOMPARE(bar->currentMessage(), QStringLiteral("正在播放: C"));
}

void StatusMessagesTest::holdEndsAfterItsTime()
{
    QStatusBar bar;
    StatusMessages messages(&bar, nullptr, 300);
    messages.showWarning(QStringLiteral("⚠ 音频输出中断，正在重试"), 0);
    messages.show(QStringLiteral("正在播放: C"), 3000);
    QCOMPARE(bar.currentMessage(), QStringLiteral("⚠ 音频输出中断，正在重试"));
    QTest::qWait(350);
    messages.show(QStringLiteral("正在播放: C"), 3000);
    QCOMPARE(bar.currentMessage(), QStringLiteral("正在播放: C"));
}

QTEST_MAIN(StatusMessagesTest)
#include "StatusMessagesTest.moc"
