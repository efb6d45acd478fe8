#include "MainWindowFixture.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QtTest>

#include <algorithm>

// A control looks disabled exactly when it is: the cue settings bar and the
// status bar's boxes on a first start with an empty database, with a cue
// (fades off and on), in show mode and back in edit mode.
class MainWindowLookTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;
    // The brightest channel of the text a control shows, or of all it
    // shows (a check box's mark too).
    static int textBrightness(QWidget* control);
    static int brightness(QWidget* control, const QRect& area);
    // Checks every text-bearing control of the two bars; state names the case.
    void checkLooks(const QString& state);
    QPushButton* buttonWithToolTip(const QString& toolTip) const;

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void firstStartEditsNothing();
    void controlsLookAsTheyAct();
};

int MainWindowLookTest::textBrightness(QWidget* control)
{
    QRect area = control->rect();
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        area = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    return brightness(control, area);
}

int MainWindowLookTest::brightness(QWidget* control, const QRect& area)
{
    const QImage image = control->grab(area).toImage();
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            brightest = std::max({brightest, c.red(), c.green(), c.blue()});
        }
    }
    return brightest;
}

void MainWindowLookTest::checkLooks(const QString& state)
{
    QList<QWidget*> controls;
    for (QWidget* parent : {f.widget<QWidget>("setWidget"), static_cast<QWidget*>(f.window->statusBar())}) {
        for (QWidget* w : parent->findChildren<QWidget*>()) {
            // Check boxes with or without a caption: a disabled one's mark
            // must look disabled too.
            const bool shows = qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)
                || qobject_cast<QCheckBox*>(w);
            if (shows && w->isVisible())
                controls << w;
        }
    }
    // The A and B captions choose the volume group when clicked. In show
    // mode they cannot be clicked but say which volume is heard: the one in
    // use stands out, the other looks as dim as the locked bar.
    auto* labelA = f.widget<QLabel>("label_A");
    auto* labelB = f.widget<QLabel>("label_B");
    if (state.startsWith(QStringLiteral("show")) && !labelA->isEnabled() && !labelB->isEnabled()) {
        const int a = brightness(labelA, labelA->rect());
        const int b = brightness(labelB, labelB->rect());
        QVERIFY2(std::max(a, b) >= 160 && std::min(a, b) <= 140,
                 qPrintable(QStringLiteral("%1: A looks %2, B looks %3; the volume in use must stand out")
                                .arg(state).arg(a).arg(b)));
    } else {
        controls << labelA << labelB;
    }
    for (QWidget* control : std::as_const(controls)) {
        const auto* check = qobject_cast<QCheckBox*>(control);
        // A live check box is known by its caption; its empty mark is dark by design.
        if (control->isEnabled() && check && check->text().isEmpty())
            continue;
        const int shown = control->isEnabled() ? textBrightness(control) : brightness(control, control->rect());
        const QString what = QStringLiteral("%1: %2 %3 (%4)%5 looks %6")
                                 .arg(state, QLatin1String(control->metaObject()->className()), control->objectName(),
                                      control->toolTip(),
                                      check && check->isChecked() ? QStringLiteral(" checked") : QString())
                                 .arg(shown);
        if (control->isEnabled())
            QVERIFY2(shown >= 160, qPrintable(what + QStringLiteral(" but takes input")));
        else
            QVERIFY2(shown <= 140, qPrintable(what + QStringLiteral(" but is disabled")));
    }
}

QPushButton* MainWindowLookTest::buttonWithToolTip(const QString& toolTip) const
{
    for (QPushButton* button : f.window->findChildren<QPushButton*>()) {
        if (button->toolTip() == toolTip)
            return button;
    }
    return nullptr;
}

void MainWindowLookTest::initTestCase()
{
    QVERIFY(f.initEmpty());
    f.resetSettings();
}

void MainWindowLookTest::cleanup()
{
    f.close();
}

void MainWindowLookTest::firstStartEditsNothing()
{
    // An empty database: no playlist, no cue, nothing for the bar to edit.
    f.open();
    QCOMPARE(f.tree()->model()->rowCount(), 0);
    for (const char* name : {"fadeCheckBox", "fadeInSpinBox", "loopCountSpinBox", "infiniteLoopBtn",
                             "preDurationSpinBox", "panCheckBox", "volumeEnvelopeCheckBox", "volumeHorizontalScrollBar",
                             "volumeHorizontalScrollBar_2", "colorButton", "loopStartSpinBox", "loopEndLockBtn"})
        QVERIFY2(!f.widget<QWidget>(name)->isEnabled(), name);
    checkLooks(QStringLiteral("empty first start"));
}

void MainWindowLookTest::controlsLookAsTheyAct()
{
    QVERIFY(f.storePlaylists());
    f.open();
    checkLooks(QStringLiteral("no cue selected"));

    f.showPlaylist(f.firstPlaylist);
    f.clickRow(0);
    auto* fade = f.widget<QCheckBox>("fadeCheckBox");
    QVERIFY(fade->isEnabled());
    for (const bool on : {false, true}) {
        if (fade->isChecked() != on)
            QTest::mouseClick(fade, Qt::LeftButton, {}, QPoint(6, fade->height() / 2));
        QCOMPARE(fade->isChecked(), on);
        QCOMPARE(f.widget<QWidget>("fadeInSpinBox")->isEnabled(), on);
        checkLooks(on ? QStringLiteral("edit, fades on") : QStringLiteral("edit, fades off"));
    }
    QTest::mouseClick(buttonWithToolTip(QStringLiteral("进入演出模式")), Qt::LeftButton);
    QVERIFY(!f.widget<QWidget>("fadeInSpinBox")->isEnabled());
    checkLooks(QStringLiteral("show mode"));
    QTest::mouseClick(buttonWithToolTip(QStringLiteral("进入编辑模式")), Qt::LeftButton);
    QVERIFY(f.widget<QWidget>("fadeInSpinBox")->isEnabled());
    checkLooks(QStringLiteral("edit again"));
}

QTEST_MAIN(MainWindowLookTest)
#include "MainWindowLookTest.moc"
