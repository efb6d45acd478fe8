#include "settings/ScriptedPrompts.h"

#include "input/HidDeviceManager.h"
#include "settings/SettingsPanel.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QWheelEvent>
#include <QtTest>

// The mouse wheel over the settings window: turned over a box, list or
// slider that the operator has not clicked into, it scrolls the page and
// changes no setting; once the control has the focus, it is the control's.
class SettingsWheelTest : public QObject {
    Q_OBJECT

private:
    HidDeviceManager m_input{QString()};
    ScriptedPrompts m_prompts;
    QPointer<SettingsPanel> m_panel;

    // One notch of a real mouse wheel, delivered as the window system
    // delivers it (focus given by the wheel included) at the middle of widget.
    static void turnWheel(QWidget* widget, int angle)
    {
        const QPointF local = QRectF(widget->rect()).center();
        QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(widget, &wheel);
    }

    static int valueOf(QWidget* control)
    {
        if (auto* combo = qobject_cast<QComboBox*>(control))
            return combo->currentIndex();
        if (auto* spin = qobject_cast<QSpinBox*>(control))
            return spin->value();
        if (auto* slider = qobject_cast<QAbstractSlider*>(control))
            return slider->value();
        return -1;
    }

private Q_SLOTS:
    void init()
    {
        QSettings().clear();
        m_panel = new SettingsPanel(m_prompts.seams(&m_input), m_prompts.crossfade, nullptr);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel));
        m_panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_panel));
        auto* tabs = m_panel->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QVERIFY(tabs);
        tabs->setCurrentWidget(m_panel->findChild<QWidget*>(QStringLiteral("audioTab")));
        tabs->setFocus();
    }

    void cleanup()
    {
        delete m_panel;
    }

    void wheelOverAControlWithoutFocusScrollsThePage_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("采样率") << "sampleRateCombo";
        QTest::newRow("输出设备") << "outputDeviceCombo";
        QTest::newRow("曲线") << "crossfadeCurveCombo";
        QTest::newRow("过渡时长") << "volumeSwitchDurationSpin";
        QTest::newRow("预加载缓冲") << "preloadSlider";
        QTest::newRow("波形缓存") << "waveformCacheSpin";
    }

    void wheelOverAControlWithoutFocusScrollsThePage()
    {
        QFETCH(QString, control);
        auto* widget = m_panel->findChild<QWidget*>(control);
        QVERIFY(widget);
        auto* page = m_panel->findChild<QWidget*>(QStringLiteral("audioTab"))->findChild<QScrollArea*>();
        QVERIFY(page);
        QScrollBar* scroll = page->verticalScrollBar();
        QVERIFY2(scroll->maximum() > 0, "the audio page is longer than the window");
        page->ensureWidgetVisible(widget);
        const int before = valueOf(widget);
        const int scrolledBefore = scroll->value();
        QVERIFY(!widget->hasFocus());

        // Down the page, then back up past it.
        turnWheel(widget, scrolledBefore < scroll->maximum() ? -120 : 120);
        QCOMPARE(valueOf(widget), before);
        QVERIFY(!widget->hasFocus());
        QVERIFY(scroll->value() != scrolledBefore);

        // Clicked into, the control takes the wheel.
        widget->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(widget->hasFocus());
        page->ensureWidgetVisible(widget);
        const int scrolledNow = scroll->value();
        turnWheel(widget, valueOf(widget) > 0 ? 120 : -120);
        QVERIFY(valueOf(widget) != before);
        QCOMPARE(scroll->value(), scrolledNow);
    }
};

QTEST_MAIN(SettingsWheelTest)
#include "SettingsWheelTest.moc"
