#include "app/WaveformTopRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The top row of the waveform strip on bare widgets: what it takes from the
// row's layout, and where it places the four widgets at a row's width.
class WaveformTopRowTest : public QObject {
    Q_OBJECT

private:
    struct Rig {
        QWidget window;
        QWidget* row = new QWidget(&window);
        QHBoxLayout* rowLayout = new QHBoxLayout(row);
        QComboBox* selector = new QComboBox;
        QLabel* indicator = new QLabel(&window);
        QPushButton* toggle = new QPushButton(QStringLiteral("☰"), row);
        std::unique_ptr<WaveformTopRow> topRow;

        Rig()
        {
            selector->addItems({QStringLiteral("单曲循环"), QStringLiteral("列表循环"), QStringLiteral("随机播放"),
                                QStringLiteral("自定义列表循环")});
            indicator->setFixedSize(18, 18);
            toggle->setFixedSize(24, 18);
            rowLayout->addStretch(1);
            rowLayout->addWidget(toggle);
            topRow = std::make_unique<WaveformTopRow>(
                WaveformTopRow::Parts{row, rowLayout, selector, indicator, toggle});
        }
    };

private Q_SLOTS:
    void theRowTakesItsWidgets();
    void theWidgetsAreSpreadOverTheRow_data();
    void theWidgetsAreSpreadOverTheRow();
};

void WaveformTopRowTest::theRowTakesItsWidgets()
{
    Rig rig;
    QCOMPARE(rig.rowLayout->indexOf(rig.selector), 0);
    QCOMPARE(rig.rowLayout->indexOf(rig.toggle), -1);
    QCOMPARE(rig.selector->height(), 18);
    QVERIFY(rig.selector->width() >= 68);
    QCOMPARE(rig.indicator->parentWidget(), rig.row);
    QPushButton* cart = rig.topRow->cartButton();
    QVERIFY(cart);
    QCOMPARE(cart->parentWidget(), rig.row);
    QCOMPARE(cart->text(), QStringLiteral("卡片"));
    QVERIFY(cart->isCheckable());
}

void WaveformTopRowTest::theWidgetsAreSpreadOverTheRow_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("spread");
    QTest::newRow("wide") << 900 << 30 << true;
    QTest::newRow("the form's width") << 420 << 26 << true;
    QTest::newRow("too narrow") << 120 << 30 << false;
}

void WaveformTopRowTest::theWidgetsAreSpreadOverTheRow()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, spread);
    Rig rig;
    rig.row->setFixedSize(width, height);
    rig.topRow->place();
    QPushButton* cart = rig.topRow->cartButton();
    const QList<QWidget*> order = {rig.selector, rig.indicator, cart, rig.toggle};
    QCOMPARE(rig.selector->x(), 6);
    QList<int> gaps;
    for (int i = 0; i < order.size(); ++i) {
        // Each is centred in the row's height.
        QCOMPARE(order[i]->y(), (height - 18) / 2);
        if (i > 0) {
            const int leftWidth = order[i - 1] == cart ? cart->sizeHint().width() : order[i - 1]->width();
            gaps << order[i]->x() - order[i - 1]->x() - leftWidth;
        }
    }
    // The same gap between each two; the last ends 6 px from the right edge
    // (up to the gap's rounding), or at the least gap when there is no room.
    QCOMPARE(gaps, QList<int>(3, gaps.first()));
    if (spread) {
        const int end = rig.toggle->x() + rig.toggle->width();
        QVERIFY2(width - 6 - end >= 0 && width - 6 - end <= 2, qPrintable(QString::number(width - 6 - end)));
    } else {
        QCOMPARE(gaps.first(), 2);
    }
}

QTEST_MAIN(WaveformTopRowTest)
#include "WaveformTopRowTest.moc"
