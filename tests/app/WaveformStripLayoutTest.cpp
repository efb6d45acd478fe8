/*
 * Drives the real main window through a fixture that is set up once: the first playlist's three
 * cues get fades and volume and pan envelopes and are saved. Each test then opens a fresh window
 * on that playlist and closes it afterwards. One test checks that the strip's height and the play
 * button's position stay fixed when the selection goes from one row to two and back to one. The
 * other checks that the waveform view grows with the window, stays inside the strip above the
 * status bar, and places every label inside itself with at least two time ticks.
 */
#include "MainWindowFixture.h"

#include "waveform/WaveformLabelLayout.h"

#include <QtTest>

// The waveform strip under the settings bar in the real window: a
// multi-selection leaves the strip and the transport buttons where they
// were, and a large window gives the strip the height its texts need.
class WaveformStripLayoutTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;

    QWidget* strip() const { return f.widget("waveContainer"); }
    int playButtonX() const
    {
        QPushButton* play = f.button("playPasueButton");
        // Measured in window coordinates, so a shift of any parent between the button and the
        // window also shows up as a change of x.
        return play->mapTo(f.window.get(), QPoint(0, 0)).x();
    }
    void resizeWindow(const QSize& size)
    {
        f.window->resize(size);
        // Waits until the new size has really been applied, so every measurement after it is taken
        // at the size the row asks for.
        QTRY_COMPARE(f.window->size(), size);
        QTest::qWait(50);  // the layout settles on posted events
        QApplication::processEvents();
    }
    void selectTwoRows()
    {
        f.clickRow(0);
        // The duration cell of the second row; a shift-click there extends the selection from row
        // 0, so exactly two rows are selected.
        const QModelIndex second = f.table()->model()->index(1, SongTableModel::DurationColumn);
        QTest::mouseClick(f.table()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          f.table()->visualRect(second).center());
        QTRY_COMPARE(f.table()->selectionModel()->selectedRows().size(), 2);
        QApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(f.initOnce());
        for (int index = 0; index < 3; ++index) {
            Cue* cue = f.cue(f.firstPlaylist, index);
            cue->setFadeEnabled(true);
            cue->setFadeDurations(800, 1200);
            cue->setVolumeEnvelope({0, 1500, 4000}, {0.8, 0.5, 0.9});
            cue->setPanEnvelope({0, 2000, 4000}, {-0.3, 0.0, 0.4});
            cue->setEnvelopeEnabled(true);
            cue->setPanEnvelopeEnabled(true);
            // Saved to the database, so each window opened in init reads cues that carry fades and
            // both envelopes.
            QVERIFY(cue->saveToDatabase(true));
        }
    }

    void init()
    {
        // Reset before each open, so every test starts from the same stored settings whatever an
        // earlier test changed.
        f.resetSettings();
        f.open();
        f.showPlaylist(f.firstPlaylist);
        QCOMPARE(f.table()->model()->rowCount(), 3);
    }

    void cleanup()
    {
        if (f.window)
            f.close();
    }

    void multiSelectionKeepsTheStripAndTheButtons_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize(1171, 672);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }

    void multiSelectionKeepsTheStripAndTheButtons()
    {
        QFETCH(QSize, size);
        resizeWindow(size);
        f.clickRow(0);
        QApplication::processEvents();
        // Taken with one row selected, as the reference that the two-row selection and the later
        // single click must both match.
        const int height = strip()->height();
        const int x = playButtonX();
        QVERIFY(f.waveform()->isVisible());
        // The buttons stand at the right edge.
        QVERIFY2(x > size.width() / 2, qPrintable(QString::number(x)));

        selectTwoRows();
        QCOMPARE(strip()->height(), height);
        QCOMPARE(playButtonX(), x);
        QVERIFY(strip()->isVisible());

        // A single row again, but a different one: the strip and the buttons must still stand
        // where they stood with row 0.
        f.clickRow(1);
        QCOMPARE(strip()->height(), height);
        QCOMPARE(playButtonX(), x);
    }

    void stripGrowsWithTheWindowAndKeepsItsTimesWhole()
    {
        resizeWindow(QSize(1171, 672));
        f.clickRow(0);
        const int defaultHeight = f.waveform()->height();

        resizeWindow(QSize(1920, 1080));
        // Integer arithmetic, so the bound is truncated: a view of 151 px at the default size must
        // reach at least 226 px at 1920x1080.
        QVERIFY2(f.waveform()->height() >= defaultHeight * 3 / 2,
                 qPrintable(QStringLiteral("%1 px at 1920x1080, %2 px at the default size")
                                .arg(f.waveform()->height())
                                .arg(defaultHeight)));

        // The view is seen whole: inside the strip, above the status bar.
        const QRect inWindow(f.waveform()->mapTo(f.window.get(), QPoint(0, 0)), f.waveform()->size());
        const QRect stripInWindow(strip()->mapTo(f.window.get(), QPoint(0, 0)), strip()->size());
        QVERIFY(stripInWindow.contains(inWindow));
        QVERIFY(inWindow.bottom() < f.window->statusBar()->mapTo(f.window.get(), QPoint(0, 0)).y());

        // Every text drawn lies whole inside the view, and the time axis is
        // there with more than one time.
        const QRect view = f.waveform()->rect();
        // Counts time-axis ticks among the labels the view placed; label rectangles are in the
        // view's own coordinates, the same as rect().
        int times = 0;
        for (const WaveformLabel& label : f.waveform()->placedLabels()) {
            QVERIFY2(view.contains(label.rect), qPrintable(label.text));
            if (label.kind == WaveformLabel::Kind::Tick)
                ++times;
        }
        QVERIFY2(times >= 2, qPrintable(QString::number(times)));
    }
};

QTEST_MAIN(WaveformStripLayoutTest)
#include "WaveformStripLayoutTest.moc"
