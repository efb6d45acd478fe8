/*
 * Tests SettingsApplier on a Rig of a window holding a table view and a horizontal
 * LevelMeterScrollBar, with no cart grid until a test creates one. The applier's callbacks report
 * into the Rig: one logs the table's style sheet as it is when it runs, one returns the current
 * cart pointer, and one logs a cache entry. Each test writes settings through store, calls a
 * single apply method or applyChangedSettings, and then reads the style sheets, the meter's active
 * state or the cart's column count.
 */
#include "app/SettingsApplier.h"
#include "app/Startup.h"
#include "lists/CartWidget.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"
#include "waveform/LevelMeterScrollBar.h"

#include <QHeaderView>
#include <QSettings>
#include <QTableView>
#include <QtTest>

// The stored settings applied to a bare table, level meter and cart grid,
// without the window.
class SettingsApplierTest : public QObject {
    Q_OBJECT

private:
    struct Rig {
        QWidget window;
        // Children of window, so deleting the window deletes them too.
        QTableView* table = new QTableView(&window);
        LevelMeterScrollBar* meter = new LevelMeterScrollBar(Qt::Horizontal, &window);
        CartWidget* cart = nullptr;
        QStringList calls;
        // Built after the members it reads, because members initialize in declaration order; the
        // lambdas capture this and read table, cart and calls only when called.
        SettingsApplier applier{{&window, table, meter},
                                {[this] { calls << QStringLiteral("input and audio ") + table->styleSheet(); },
                                 [this] { return cart; },
                                 [this] { calls << QStringLiteral("cache"); }}};
    };

    // SettingsWriter is flushed before each direct QSettings write, as it is before clear in init,
    // so its writes and the test's own are not interleaved.
    static void store(const QString& key, const QVariant& value)
    {
        SettingsWriter::flush();
        QSettings().setValue(key, value);
    }

private Q_SLOTS:
    void initTestCase() { Startup::setApplicationNames(); }
    // Settings are cleared before every test, which is what the "not stored" row of the level
    // meter test relies on.
    void init()
    {
        SettingsWriter::flush();
        QSettings().clear();
    }
    void aFontSizeReplacesTheEarlierOneAndKeepsTheRestOfTheSheet_data();
    void aFontSizeReplacesTheEarlierOneAndKeepsTheRestOfTheSheet();
    void theLevelMeterFollowsItsSetting_data();
    void theLevelMeterFollowsItsSetting();
    void aChangeInTheSettingsWindowReachesEveryPart();
};

void SettingsApplierTest::aFontSizeReplacesTheEarlierOneAndKeepsTheRestOfTheSheet_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("larger") << 12 << 18;
    QTest::newRow("smaller") << 16 << 10;
    // Applying an equal size twice must still leave one declaration per rule, not two.
    QTest::newRow("same") << 14 << 14;
}

void SettingsApplierTest::aFontSizeReplacesTheEarlierOneAndKeepsTheRestOfTheSheet()
{
    QFETCH(int, first);
    QFETCH(int, second);
    Rig rig;
    const QString own = QStringLiteral("QTableView { color: #abcdef; font-size: 9px; }");
    rig.table->setStyleSheet(own);
    rig.table->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView { color: #123456; font-size: 7px; }"));
    // The second pass must replace what the first pass wrote. The header size is one above the
    // list size, so the "larger" row ends with 18px items and 19px sections.
    for (int size : {first, second}) {
        store(SettingsKeys::kFontSize, size);
        store(SettingsKeys::kHeaderFontSize, size + 1);
        rig.applier.applyTrackListFontSize();
        rig.applier.applyHeaderFontSize();
    }
    const QString sheet = rig.table->styleSheet();
    QVERIFY(sheet.contains(QStringLiteral("color: #abcdef;")));
    // The table's own 9px is replaced rather than kept, and a #trackList::item rule is added: two
    // declarations, both at the second size.
    QCOMPARE(sheet.count(QStringLiteral("font-size:")), 2);
    QCOMPARE(sheet.count(QStringLiteral("font-size: %1px;").arg(second)), 2);
    QVERIFY(sheet.contains(QStringLiteral("#trackList::item { font-size: %1px; }").arg(second)));
    // Each header gets one section rule; the horizontal header's own 7px is replaced while its
    // color stays.
    for (QHeaderView* header : {rig.table->horizontalHeader(), rig.table->verticalHeader()}) {
        const QString headerSheet = header->styleSheet();
        QCOMPARE(headerSheet.count(QStringLiteral("font-size:")), 1);
        QVERIFY(headerSheet.contains(QStringLiteral("QHeaderView::section { font-size: %1px; }").arg(second + 1)));
    }
    QVERIFY(rig.table->horizontalHeader()->styleSheet().contains(QStringLiteral("color: #123456;")));
}

void SettingsApplierTest::theLevelMeterFollowsItsSetting_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("active");
    QTest::newRow("not stored") << QVariant() << SettingsKeys::kShowLevelMeterDefault;
    QTest::newRow("on") << QVariant(true) << true;
    QTest::newRow("off") << QVariant(false) << false;
}

void SettingsApplierTest::theLevelMeterFollowsItsSetting()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, active);
    if (stored.isValid())
        store(SettingsKeys::kShowLevelMeter, stored);
    Rig rig;
    // The meter starts in the opposite state, so the comparison shows that the apply set it.
    rig.meter->setActive(!active);
    rig.applier.applyLevelMeterSetting();
    QCOMPARE(rig.meter->isActive(), active);
}

void SettingsApplierTest::aChangeInTheSettingsWindowReachesEveryPart()
{
    Rig rig;
    // No grid yet: nothing to lay out.
    rig.applier.applyChangedSettings();
    // Without a grid, one call adds a single entry to the log.
    QCOMPARE(rig.calls.size(), 1);

    // Parented to window, so the window deletes it; from here the cart callback returns it and the
    // 6 stored columns can reach it.
    rig.cart = new CartWidget(&rig.window);
    store(SettingsKeys::kFontSize, 21);
    store(SettingsKeys::kShowLevelMeter, false);
    store(SettingsKeys::kCartColumns, 6);
    // Set active so that the stored false must switch it off.
    rig.meter->setActive(true);
    rig.applier.applyChangedSettings();
    // The shortcuts and the audio come first, then the window's own parts.
    QCOMPARE(rig.calls.size(), 2);
    QVERIFY(!rig.calls.last().contains(QStringLiteral("font-size: 21px;")));
    QVERIFY(rig.table->styleSheet().contains(QStringLiteral("font-size: 21px;")));
    QVERIFY(!rig.meter->isActive());
    QCOMPARE(rig.cart->columnCount(), 6);
}

QTEST_MAIN(SettingsApplierTest)
#include "SettingsApplierTest.moc"
