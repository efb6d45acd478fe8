#include "MainWindowFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

// The pre-wait and the loop count in the play modes that ignore them
// (单曲循环, 列表循环, 随机播放): the cue table and the settings bar keep the
// values in view, struck through, with the reason as their tip; in the
// custom modes they show as before.
class CueTimingNotesTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;

    QComboBox* playModeList() const
    {
        for (QComboBox* combo : f.window->findChildren<QComboBox*>()) {
            if (combo->findText(QStringLiteral("单曲循环")) >= 0)
                return combo;
        }
        return nullptr;
    }
    static constexpr const char* kBarControls[] = {"preDurationSpinBox", "label_3", "loopCountSpinBox", "loopLabel",
                                                   "infiniteLoopBtn"};

    // The names of the settings bar's controls not struck through.
    QStringList barControlsNotStruck() const
    {
        QStringList plain;
        for (const char* name : kBarControls) {
            QWidget* control = f.widget(name);
            if (!control || !control->font().strikeOut())
                plain << QLatin1String(name);
            // A box's text is drawn by its line edit, in that one's font.
            else if (auto* edit = control->findChild<QLineEdit*>(); edit && !edit->font().strikeOut())
                plain << QLatin1String(name) + QLatin1String(" text");
        }
        return plain;
    }
    QVariant cell(int column, int role) const
    {
        return f.table()->model()->index(0, column).data(role);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(f.initOnce()); }

    void init()
    {
        f.resetSettings();
        Cue* cue = f.cue(f.firstPlaylist, 0);
        cue->setPreWait(7000);
        cue->setLoopCount(0);
        QVERIFY(cue->saveToDatabase(true));
        f.open();
        f.showPlaylist(f.firstPlaylist);
        QCOMPARE(f.table()->model()->rowCount(), 3);
    }

    void cleanup()
    {
        if (f.window)
            f.close();
    }

    void timingShownAsNotApplyingWhereTheModeIgnoresIt_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("modeName");
        QTest::addColumn<bool>("applies");
        QTest::newRow("单曲循环") << 0 << "单曲循环" << false;
        QTest::newRow("列表循环") << 1 << "列表循环" << false;
        QTest::newRow("随机播放") << 2 << "随机播放" << false;
        QTest::newRow("自定义播放") << 3 << "" << true;
        QTest::newRow("自定义列表循环") << 4 << "" << true;
        QTest::newRow("自定义随机播放") << 5 << "" << true;
    }

    void timingShownAsNotApplyingWhereTheModeIgnoresIt()
    {
        QFETCH(int, mode);
        QFETCH(QString, modeName);
        QFETCH(bool, applies);
        QComboBox* selector = playModeList();
        QVERIFY(selector);
        // From another mode, so that the choice is a change.
        selector->setCurrentIndex(mode == 1 ? 4 : 1);
        selector->setCurrentIndex(mode);
        f.clickRow(0);

        // The values stay in view.
        QCOMPARE(cell(SongTableModel::PreWaitColumn, Qt::DisplayRole).toString(), QStringLiteral("00:07"));
        QCOMPARE(cell(SongTableModel::LoopCountColumn, Qt::DisplayRole).toString(), QStringLiteral("∞"));
        for (int column : {int(SongTableModel::PreWaitColumn), int(SongTableModel::LoopCountColumn)}) {
            const QFont font = cell(column, Qt::FontRole).value<QFont>();
            QCOMPARE(font.strikeOut(), !applies);
            const QString tip = cell(column, Qt::ToolTipRole).toString();
            QCOMPARE(tip.isEmpty(), applies);
            if (!applies)
                QVERIFY2(tip.contains(modeName), qPrintable(tip));
            QCOMPARE(f.table()->model()->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString(), tip);
        }
        // The other columns are left as they were.
        QVERIFY(!cell(SongTableModel::DurationColumn, Qt::FontRole).isValid());

        for (const char* name : {"preDurationSpinBox", "label_3", "loopCountSpinBox", "loopLabel"}) {
            auto* control = f.widget(name);
            QVERIFY(control);
            QCOMPARE(control->font().strikeOut(), !applies);
            if (auto* edit = control->findChild<QLineEdit*>())
                QCOMPARE(edit->font().strikeOut(), !applies);
            if (!applies)
                QVERIFY2(control->toolTip().contains(modeName), name);
        }
        const QString buttonTip = f.widget("infiniteLoopBtn")->toolTip();
        if (applies)
            QCOMPARE(buttonTip, QStringLiteral("点击切换无限循环"));
        else
            QVERIFY2(buttonTip.contains(modeName), qPrintable(buttonTip));
    }

    // The play mode changed back and forth with a row selected, then a
    // selection of several rows and one row again, each restyling the bar:
    // the boxes' texts stay struck through all along.
    void barStaysStruckThroughModeChangesAndABatch()
    {
        QComboBox* selector = playModeList();
        QVERIFY(selector);
        selector->setCurrentIndex(4);
        selector->setCurrentIndex(1);
        f.clickRow(0);
        QCOMPARE(barControlsNotStruck().join(QStringLiteral(", ")), QString());
        selector->setCurrentIndex(4);
        selector->setCurrentIndex(1);
        f.clickRow(0);
        QCOMPARE(barControlsNotStruck().join(QStringLiteral(", ")), QString());

        const QModelIndex second = f.table()->model()->index(1, SongTableModel::DurationColumn);
        QTest::mouseClick(f.table()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          f.table()->visualRect(second).center());
        QCOMPARE(f.table()->selectionModel()->selectedRows().size(), 2);
        QCOMPARE(barControlsNotStruck().join(QStringLiteral(", ")), QString());

        f.clickRow(1);
        QCOMPARE(f.selectedRow(), 1);
        QCOMPARE(barControlsNotStruck().join(QStringLiteral(", ")), QString());
        f.clickRow(0);
        QCOMPARE(f.selectedRow(), 0);
        QCOMPARE(barControlsNotStruck().join(QStringLiteral(", ")), QString());
    }
};

QTEST_MAIN(CueTimingNotesTest)
#include "CueTimingNotesTest.moc"
