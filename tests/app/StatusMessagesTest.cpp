#include "app/StatusMessages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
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
    void longNameGivesWayToTheMessage();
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

void StatusMessagesTest::longNameGivesWayToTheMessage()
{
    // Controls at the bar's right leave the message a narrow room, as the
    // window's do at its size.
    QStatusBar bar;
    auto* controls = new QLabel(QStringLiteral("controls"));
    controls->setFixedWidth(250);
    bar.addPermanentWidget(controls);
    bar.resize(600, 30);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    StatusMessages messages(&bar);
    const QString name = QStringLiteral("新人入场 · 卡农 D 大调（钢琴版）现场演奏混音");
    const QString said = QStringLiteral("仅 2.5 秒，需 4 秒");
    for (const bool warning : {false, true}) {
        const QString message = QStringLiteral("无交叉淡化：“") + name + QStringLiteral("”") + said;
        if (warning)
            messages.showWarning(message);
        else
            messages.show(message, 3000);
        // What it says of the cue stays whole; the name is shortened.
        const QString shown = bar.currentMessage();
        const int width = QFontMetrics(bar.font()).horizontalAdvance(shown);
        QVERIFY2(shown.startsWith(QStringLiteral("无交叉淡化：“新人入场")) && shown.endsWith(said)
                     && width <= messages.messageRoom(),
                 qPrintable(QString("%1: %2 px of text, %3 px of room").arg(shown).arg(width).arg(messages.messageRoom())));
        messages.onOperatorInput();
    }
    // A message that fits is shown as it is.
    messages.show(QStringLiteral("无交叉淡化：“A”仅 2.5 秒，需 4 秒"), 3000);
    QCOMPARE(bar.currentMessage(), QStringLiteral("无交叉淡化：“A”仅 2.5 秒，需 4 秒"));
}

QTEST_MAIN(StatusMessagesTest)
#include "StatusMessagesTest.moc"
