/*
 * Drives a WaveformWidget through a shared WaveformViewFixture: initTestCase sets up a database in
 * a temporary directory once, each test has the fixture build a cue and a view, and cleanup resets
 * both after every test and data row. State tests read the view's accessors, such as view range,
 * playhead, edited points and placed labels. Paint tests grab the view into an RGB32 image and
 * compare sampled pixels with expected colours within a small tolerance. For a 100 s cue in free
 * view, the coordinate rows show 100 ms to a pixel, so 45 s lands on x 450.
 */
#include "WaveformViewFixture.h"

#include "waveform/WaveformLabelLayout.h"
#include "support/HeldThreadPool.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <QSignalSpy>
#include <QtTest>

// The view's binding to a cue, its coordinate maps and view state, and what
// it paints (probed on grab()).
class WaveformWidgetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void coordinateMaps_data();
    void coordinateMaps();

    void envelopePointListTravelsQueued();
    void bindingBuildsDefaultPoints_data();
    void bindingBuildsDefaultPoints();
    void rebindingSameCueKeepsViewAndReloadsPoints();
    void quietStartIsNoFault_data();
    void quietStartIsNoFault();
    void playbackPositionIsClampedAndFiltered();
    void showModeLocksToStoredLoop_data();
    void showModeLocksToStoredLoop();
    void loopViewOfWholeFileShowsWholeFile();
    void amplitudeScaleIsClamped_data();
    void amplitudeScaleIsClamped();
    void envelopeEditModeNeedsBothEnvelopes();
    void cueEnvelopeSwitchesChooseEditedEnvelope();
    void destroyedCueIsHarmless();

    // Paint tests: each either grabs the view and samples pixels or counts the view's redraw work.
    void playheadTickRedrawsOnlyThePlayhead();
    void playheadTickPaintsWithoutThePool();
    void playheadIsDrawnAtItsTime();
    void loopRegionShadesOutside();
    void waveformIsDrawnAroundMiddle();
    void ticksFollowVisibleSpan();
    void showModeDrawsNoTimeAxisOrShading();
    void missingFileIsShown();
    void textsNeverOverlap_data();
    void textsNeverOverlap();

private:
    // Sets cue through the reference, so the caller can report playback for that same cue.
    WaveformWidget* dressedView(Cue*& cue);

    // Shared by every test; holds the current cue and view until cleanup resets them.
    WaveformViewFixture f;
    // Holds the database made in initTestCase; QTemporaryDir removes the directory when the test
    // object is destroyed.
    QTemporaryDir m_dbDir;
};

namespace {

QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Compares only the RGB channels, each within tolerance, and ignores alpha; the default of 3
// leaves room for rounding in blended colours.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// A 2 px line drawn at column x covers x and one neighbour.
bool onColumn(const QImage& image, int x, int y, const QColor& color)
{
    // Matches if any of the three columns around x holds the colour, so the test passes whichever
    // neighbour the 2 px line covers.
    return near(image.pixelColor(x - 1, y), color) || near(image.pixelColor(x, y), color)
        || near(image.pixelColor(x + 1, y), color);
}

QImage shot(QWidget* w)
{
    // grab() renders the widget through its paint code without showing it; converting to RGB32
    // gives opaque colours to compare.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The view's background; shaded and tinted expectations below are overlays blended onto this
// colour.
const QColor kBackground(25, 25, 30);

}  // namespace

void WaveformWidgetTest::initTestCase()
{
    // A failing QVERIFY in initTestCase makes QtTest skip every test function, so a missing
    // database stops the run here.
    QVERIFY(WaveformViewFixture::initDatabase(m_dbDir));
}

void WaveformWidgetTest::cleanupTestCase()
{
    WaveformViewFixture::shutdownRegistry();
}

void WaveformWidgetTest::cleanup()
{
    // The view is reset before the cue, so it is destroyed before the cue it is bound to.
    f.view.reset();
    f.cue.reset();
}

void WaveformWidgetTest::coordinateMaps_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<double>("input");
    QTest::addColumn<double>("expected");

    // 100 ms per px: 25 s gives 250, -1 s gives -10 (no clamping to the widget), and 250.5 px
    // gives 25050 ms.
    QTest::newRow("time to x") << "timeToX" << 25000.0 << 250.0;
    QTest::newRow("time before view") << "timeToX" << -1000.0 << -10.0;
    QTest::newRow("x to time") << "xToTime" << 250.5 << 25050.0;
    // Gain fills a band from y 10 (gain 1) to y 86 (gain 0), 76 px; gain is clamped, so 2 maps
    // like 1, and y outside the band reads 1 or 0. Half gain: 86 - 38 = 48.
    QTest::newRow("gain 1 at top of band") << "gainToY" << 1.0 << 10.0;
    QTest::newRow("gain 0 at bottom of band") << "gainToY" << 0.0 << 86.0;
    QTest::newRow("gain above 1 stays in band") << "gainToY" << 2.0 << 10.0;
    QTest::newRow("half gain") << "yToGain" << 48.0 << 0.5;
    QTest::newRow("above band reads full") << "yToGain" << 0.0 << 1.0;
    QTest::newRow("below band reads silent") << "yToGain" << 99.0 << 0.0;
    // Pan uses the same band, -1 at the top, 0 at its middle y 48 and 1 at the bottom: y 67 is 19
    // px below the middle, and 19 / 38 = 0.5.
    QTest::newRow("pan left at top") << "panToY" << -1.0 << 10.0;
    QTest::newRow("pan centre") << "panToY" << 0.0 << 48.0;
    QTest::newRow("pan right at bottom") << "panToY" << 1.0 << 86.0;
    QTest::newRow("y to pan half right") << "yToPan" << 67.0 << 0.5;
    QTest::newRow("y to pan clamped") << "yToPan" << 0.0 << -1.0;
    // Loop region 20..80 s: the fade maps measure from its ends.
    QTest::newRow("fade in from x") << "fadeInFromX" << 300.0 << 10000.0;
    // x 300 is 30 s, 10 s after the loop start; x 100 lies before the loop and gives 0, not a
    // negative fade.
    QTest::newRow("fade in before loop") << "fadeInFromX" << 100.0 << 0.0;
    // x 700 is 70 s, 10 s before the loop end at 80 s; past the loop end the fade reads 0.
    QTest::newRow("fade out from x") << "fadeOutFromX" << 700.0 << 10000.0;
    QTest::newRow("fade out past loop end") << "fadeOutFromX" << 900.0 << 0.0;
}

void WaveformWidgetTest::coordinateMaps()
{
    QFETCH(QString, map);
    QFETCH(double, input);
    QFETCH(double, expected);
    // Every row gets a fresh cue with a loop at 20..80 s, so the fade maps have both ends to
    // measure from.
    WaveformWidget* view = f.makeView(f.makeCue(100000, 20000, 80000));
    QVERIFY(view);

    double result = 0;
    // Each input is narrowed to the type its map takes, and each result is widened to double so
    // one tolerance of 0.01 checks every map.
    if (map == "timeToX")
        result = view->timeToX(qint64(input));
    else if (map == "xToTime")
        result = double(view->xToTime(float(input)));
    else if (map == "gainToY")
        result = view->gainToY(float(input));
    else if (map == "yToGain")
        result = view->yToGain(float(input));
    else if (map == "panToY")
        result = view->panToY(input);
    else if (map == "yToPan")
        result = view->yToPan(float(input));
    else if (map == "fadeInFromX")
        result = double(view->fadeInFromX(float(input)));
    else if (map == "fadeOutFromX")
        result = double(view->fadeOutFromX(float(input)));
    QVERIFY2(std::abs(result - expected) < 0.01, qPrintable(QString::number(result)));
}

// The main window takes edited points through a queued slot.
class PointSink : public QObject {
    Q_OBJECT
public:
    // The last list delivered; empty until the queued call runs.
    QList<EnvelopePoint> received;
public Q_SLOTS:
    void onEnvelopePointsChanged(QList<EnvelopePoint> points) { received = points; }
};

void WaveformWidgetTest::envelopePointListTravelsQueued()
{
    WaveformWidget view;
    // A queued call copies its arguments through the metatype system, so the list type must be
    // known by name; the test expects that once a WaveformWidget exists.
    QVERIFY(QMetaType::fromName("QList<EnvelopePoint>").isValid());
    PointSink sink;
    const QList<EnvelopePoint> points{{0, 1.0, false}, {2500, 0.4, true}};
    // invokeMethod only posts the call; QTRY_COMPARE spins the event loop until it is delivered or
    // its timeout passes.
    QVERIFY(QMetaObject::invokeMethod(&sink, "onEnvelopePointsChanged", Qt::QueuedConnection,
                                      Q_ARG(QList<EnvelopePoint>, points)));
    QTRY_COMPARE(sink.received.size(), 2);
    // The second point shows that its time and selected flag survive the queued copy.
    QCOMPARE(sink.received[1].timeMs, qint64(2500));
    QVERIFY(sink.received[1].selected);
}

void WaveformWidgetTest::bindingBuildsDefaultPoints_data()
{
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("lastPointMs");
    QTest::addColumn<qint64>("viewEndMs");

    // With a duration, the two default points span the file and the view shows it; with duration
    // 0, the last point sits at 10 s and the view spans 300 s.
    QTest::newRow("with duration") << qint64(100000) << qint64(100000) << qint64(100000);
    QTest::newRow("without duration") << qint64(0) << qint64(10000) << qint64(300000);
}

void WaveformWidgetTest::bindingBuildsDefaultPoints()
{
    QFETCH(qint64, duration);
    QFETCH(qint64, lastPointMs);
    QFETCH(qint64, viewEndMs);
    WaveformWidget* view = f.makeView(f.makeCue(duration));
    QVERIFY(view);

    // Binding builds flat defaults: volume 1 at both points, pan 0, a free view from 0 and, with
    // no loop region, the playhead at 0.
    const QList<EnvelopePoint> volume = view->editedVolumePoints();
    QCOMPARE(volume.size(), 2);
    QCOMPARE(volume[0].timeMs, qint64(0));
    QCOMPARE(volume[0].value, 1.0);
    QCOMPARE(volume[1].timeMs, lastPointMs);
    QCOMPARE(volume[1].value, 1.0);
    const QList<EnvelopePoint> pan = view->editedPanPoints();
    QCOMPARE(pan.size(), 2);
    QCOMPARE(pan[1].timeMs, lastPointMs);
    QCOMPARE(pan[0].value, 0.0);
    QCOMPARE(view->viewStartMs(), qint64(0));
    QCOMPARE(view->viewEndMs(), viewEndMs);
    QVERIFY(view->hasWaveform());
    QVERIFY(view->isFreeView());
    QCOMPARE(view->playheadMs(), qint64(0));
}

void WaveformWidgetTest::rebindingSameCueKeepsViewAndReloadsPoints()
{
    Cue* cue = f.makeCue(100000, 20000, 80000);
    WaveformWidget* view = f.makeView(cue);
    QVERIFY(view);
    QCOMPARE(view->playheadMs(), qint64(20000));  // a cue that does not play starts at its loop start
    // Zooming by 2 around 50 s halves the 100 s view to 25..75 s; rebinding must keep that range
    // and the 40 s playhead.
    view->zoomAt(2.0f, 50000);
    view->setPosition(40000);
    // Stored points arrive without a change signal, as the loaders write them.
    cue->assignStoredPanEnvelope({0, 30000, 100000}, {0.0, -0.5, 0.0});
    // The view still holds its two loaded points, as nothing told it about the stored ones.
    QCOMPARE(view->editedPanPoints().size(), 2);

    // Binding the same cue again reloads the three stored points without resetting the view range
    // or the playhead.
    view->setCue(cue);
    QCOMPARE(view->viewStartMs(), qint64(25000));
    QCOMPARE(view->viewEndMs(), qint64(75000));
    QCOMPARE(view->playheadMs(), qint64(40000));
    QCOMPARE(view->editedPanPoints().size(), 3);
    QCOMPARE(view->editedPanPoints()[1].value, -0.5);
}

void WaveformWidgetTest::quietStartIsNoFault_data()
{
    QTest::addColumn<QList<float>>("peaks");

    // Files that start with silence have quiet first points: nothing wrong.
    QTest::newRow("two quiet points") << QList<float>{0.0005f, 0.0f, 0.2f, 0.5f};
    QList<float> quiet(150, 0.0f);
    quiet.append(0.5f);
    QTest::newRow("150 quiet points") << quiet;
    QTest::newRow("short and silent") << QList<float>{0.0f, 0.0f, 0.0f};
    QTest::newRow("sound from the start") << QList<float>{0.3f, 0.0f};
    QTest::newRow("empty") << QList<float>{};
}

void WaveformWidgetTest::quietStartIsNoFault()
{
    QFETCH(QList<float>, peaks);
    WaveformWidget* view = f.makeView(f.makeCue());
    QVERIFY(view);
    LogCapture log;
    // LogCapture records any log output made while the peaks load; the test demands none, and an
    // empty list leaves the view without a waveform.
    view->setAudioData(peaks);
    QCOMPARE(view->hasWaveform(), !peaks.isEmpty());
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
}

void WaveformWidgetTest::playbackPositionIsClampedAndFiltered()
{
    Cue* cue = f.makeCue(100000, 20000, 80000);
    WaveformWidget* view = f.makeView(cue);
    QVERIFY(view);
    Cue other(-1, "other", f.placeholder("other.wav"));

    // Reports are held inside the 20..80 s loop region: 95 s gives 80 s and 5 s gives 20 s.
    view->setPlaybackPosition(cue, 95000);
    QCOMPARE(view->playheadMs(), qint64(80000));  // held at the loop end
    view->setPlaybackPosition(cue, 5000);
    QCOMPARE(view->playheadMs(), qint64(20000));
    view->setPlaybackPosition(cue, 50000);
    view->setPlaybackPosition(&other, 70000);  // another cue plays: not ours
    QCOMPARE(view->playheadMs(), qint64(50000));

    // While the operator seeks, the engine's reports do not move the playhead.
    WaveformViewFixture::press(view, {300, 50});
    // The press at x 300 seeks to 30 s, and from then on reports for the cue are dropped until the
    // release.
    QCOMPARE(view->playheadMs(), qint64(30000));
    view->setPlaybackPosition(cue, 60000);
    QCOMPARE(view->playheadMs(), qint64(30000));
    WaveformViewFixture::release(view, {300, 50});

    // After the release, reports move the playhead again; this one marks the cue as playing, so
    // the stop that follows applies.
    view->setPlaybackPosition(cue, 60000);
    view->setPlaybackPosition(nullptr, 12345);  // playback stopped: back to the loop start
    QCOMPARE(view->playheadMs(), qint64(20000));
    view->setPosition(33000);
    view->setPlaybackPosition(nullptr, 12345);  // nothing was playing: ignored
    QCOMPARE(view->playheadMs(), qint64(33000));
}

void WaveformWidgetTest::showModeLocksToStoredLoop_data()
{
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("loopEnd");
    QTest::addColumn<bool>("freeView");
    QTest::addColumn<qint64>("viewStart");
    QTest::addColumn<qint64>("viewEnd");

    // A stored region locks show mode to 20..80 s; a loop end of 0 means no region, so the view
    // stays free over the whole file.
    QTest::newRow("loop region") << qint64(20000) << qint64(80000) << false << qint64(20000) << qint64(80000);
    QTest::newRow("whole file, loop end 0") << qint64(0) << qint64(0) << true << qint64(0) << qint64(100000);
}

void WaveformWidgetTest::showModeLocksToStoredLoop()
{
    QFETCH(qint64, loopStart);
    QFETCH(qint64, loopEnd);
    QFETCH(bool, freeView);
    QFETCH(qint64, viewStart);
    QFETCH(qint64, viewEnd);
    WaveformWidget* view = f.makeView(f.makeCue(100000, loopStart, loopEnd));
    QVERIFY(view);
    // Zooming by 4 first shows that show mode replaces any zoom, and that leaving it returns to
    // the full 0..100 s free view, not the zoomed range.
    view->zoomAt(4.0f, 50000);

    view->setShowMode(true);
    QVERIFY(view->showMode());
    QCOMPARE(view->isFreeView(), freeView);
    QCOMPARE(view->viewStartMs(), viewStart);
    QCOMPARE(view->viewEndMs(), viewEnd);

    view->setShowMode(false);
    QVERIFY(view->isFreeView());
    QCOMPARE(view->viewStartMs(), qint64(0));
    QCOMPARE(view->viewEndMs(), qint64(100000));
}

void WaveformWidgetTest::loopViewOfWholeFileShowsWholeFile()
{
    // A cue whose loop region was never set stores a loop end of 0.
    Cue* cue = f.makeCue(100000);
    QCOMPARE(cue->loopEndMs(), qint64(0));
    WaveformWidget* view = f.makeView(cue);
    QVERIFY(view);
    view->zoomAt(4.0f, 50000);

    // With no region set, the loop view shows the whole file but still leaves free view; a second
    // toggle frees it again.
    view->toggleLoopView();
    QVERIFY(!view->isFreeView());
    QCOMPARE(view->viewStartMs(), qint64(0));
    QCOMPARE(view->viewEndMs(), qint64(100000));
    view->toggleLoopView();
    QVERIFY(view->isFreeView());
    QCOMPARE(view->viewEndMs(), qint64(100000));

    // Once a region exists, the next toggle shows exactly that region.
    cue->setLoopRange(20000, 80000, false);
    view->toggleLoopView();
    QCOMPARE(view->viewStartMs(), qint64(20000));
    QCOMPARE(view->viewEndMs(), qint64(80000));
    view->showFullRange();  // leaves the range, frees the handles
    QVERIFY(view->isFreeView());
    // showFullRange frees the view but keeps the start at 20 s, so it does not reset the range to
    // 0.
    QCOMPARE(view->viewStartMs(), qint64(20000));
}

void WaveformWidgetTest::amplitudeScaleIsClamped_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<float>("stored");
    // The stored scale is held within 0.3..2.5: 5 becomes 2.5, 0 becomes 0.3, and 1.7 is kept.
    QTest::newRow("above") << 5.0f << 2.5f;
    QTest::newRow("zero") << 0.0f << 0.3f;
    QTest::newRow("inside") << 1.7f << 1.7f;
}

void WaveformWidgetTest::amplitudeScaleIsClamped()
{
    QFETCH(float, scale);
    QFETCH(float, stored);
    // No cue is needed: the scale belongs to the view itself.
    WaveformWidget view;
    view.setAmplitudeScale(scale);
    QCOMPARE(view.amplitudeScale(), stored);
}

void WaveformWidgetTest::envelopeEditModeNeedsBothEnvelopes()
{
    Cue* cue = f.makeCue();
    cue->setPanEnvelopeEnabled(true);
    WaveformWidget* view = f.makeView(cue);
    QVERIFY(view);
    QVERIFY(view->isEditingPan());  // the only envelope that is on
    // Only the pan envelope is on, so asking for the other edit mode cannot move editing to the
    // volume envelope, which is off.
    view->setEnvelopeEditMode(false);
    QVERIFY(view->isEditingPan());

    cue->setEnvelopeEnabled(true);
    QVERIFY(!view->isEditingPan());  // switching an envelope on edits it
    // With both envelopes on, the edit mode switch takes effect again.
    view->setEnvelopeEditMode(true);
    QVERIFY(view->isEditingPan());
}

void WaveformWidgetTest::cueEnvelopeSwitchesChooseEditedEnvelope()
{
    Cue* cue = f.makeCue();
    cue->setEnvelopeEnabled(true);
    cue->setPanEnvelopeEnabled(true);
    WaveformWidget* view = f.makeView(cue);
    QVERIFY(view);
    QVERIFY(view->isEditingPan());  // both on: starts on pan
    cue->setPanEnvelopeEnabled(false);
    QVERIFY(!view->isEditingPan());
    cue->setPanEnvelopeEnabled(true);
    QVERIFY(view->isEditingPan());
    // Turning volume off leaves pan, the only envelope still on, as the edited one.
    cue->setEnvelopeEnabled(false);
    QVERIFY(view->isEditingPan());
}

void WaveformWidgetTest::destroyedCueIsHarmless()
{
    Cue* cue = f.makeCue(100000, 20000, 80000);
    WaveformWidget* view = f.makeView(cue);
    QVERIFY(view);
    // A loop start drag is under way when the cue goes away and another one
    // is shown: the drag does not carry over to it.
    WaveformViewFixture::press(view, {204, WaveformViewFixture::kHandleY});
    // x 204 is next to the loop start at x 200 (20 s); moving to 260 drags that handle.
    WaveformViewFixture::move(view, {260, WaveformViewFixture::kHandleY});
    f.cue.reset();
    QVERIFY(!view->cue());
    Cue* next = f.makeCue(100000, 20000, 80000);
    view->setCue(next);
    WaveformViewFixture::move(view, {600, WaveformViewFixture::kHandleY});
    WaveformViewFixture::release(view, {600, WaveformViewFixture::kHandleY});
    // The second cue keeps its loop start and stays clean, so the drag ended when the cue changed.
    QCOMPARE(next->loopStartMs(), qint64(20000));
    QVERIFY(!next->isDirty());

    // Every operation on a view whose cue was destroyed does nothing harmful.
    WaveformViewFixture::press(view, {500, 50});
    f.cue.reset();
    QVERIFY(!view->cue());
    view->setPlaybackPosition(nullptr, 0);
    view->setPosition(1000);
    view->setShowMode(true);
    view->setShowMode(false);
    view->toggleLoopView();
    view->showFullRange();
    view->zoomToFit();
    view->zoomAt(2.0f, 500);
    view->setEnvelopeEditMode(true);
    view->setFadeEnabled(true);
    view->setEnvelopeEnabled(true);
    view->updateLoopValid();
    // Without a cue the loop counts as invalid, and volume reads 1 at any time.
    QVERIFY(!view->isLoopValid());
    QCOMPARE(view->volumeAt(500), 1.0);
    WaveformViewFixture::move(view, {300, 50});
    WaveformViewFixture::release(view, {300, 50});
    QVERIFY(!view->isMousePressed());
    WaveformViewFixture::doubleClick(view, {500, 95});
    WaveformViewFixture::wheel(view, {500, 50}, {0, 120});
    QTest::keyClick(view, Qt::Key_I);
    // Painting still yields an image both after the cue died and after unbinding with nullptr.
    QVERIFY(!shot(view).isNull());
    view->setCue(nullptr);
    QVERIFY(!shot(view).isNull());
}

// A cue with a loop region, fades and both envelopes, in a shown view.
WaveformWidget* WaveformWidgetTest::dressedView(Cue*& cue)
{
    cue = f.makeCue(100000, 20000, 80000);
    cue->setFadeEnabled(true);
    cue->setEnvelopeEnabled(true);
    cue->setPanEnvelopeEnabled(true);
    return f.makeView(cue);
}

void WaveformWidgetTest::playheadTickRedrawsOnlyThePlayhead()
{
    Cue* cue = nullptr;
    WaveformWidget* view = dressedView(cue);
    QVERIFY(view);
    // The first repaint builds the static layers; the counts taken after it are the baseline.
    view->repaint();
    const int backgrounds = view->backgroundRebuildCount();
    const int placements = view->playheadPlacementCount();
    QVERIFY(backgrounds >= 1);

    // Twenty ticks inside the loop must each place the playhead once and rebuild no background.
    for (int i = 1; i <= 20; ++i) {
        view->setPlaybackPosition(cue, 20000 + i * 1000);
        view->repaint();
    }
    QCOMPARE(view->backgroundRebuildCount(), backgrounds);
    QCOMPARE(view->playheadPlacementCount(), placements + 20);

    view->setAmplitudeScale(1.5f);  // a change of the static layers redraws them once
    view->repaint();
    // The second repaint with no change shows that the rebuild happens once, not on every paint.
    view->repaint();
    QCOMPARE(view->backgroundRebuildCount(), backgrounds + 1);
}

// Qt's raster engine hands a drawing of many spans (a line the view's height,
// a layer's fill) to the global pool in parts and waits for them. The pool
// also runs the waveform analyses, and on a busy or virtual machine each
// hand-over costs a wake-up of another core: a playhead tick, ten times a
// second while a cue plays, must not go through it.
void WaveformWidgetTest::playheadTickPaintsWithoutThePool()
{
    Cue* cue = nullptr;
    WaveformWidget* view = dressedView(cue);
    QVERIFY(view);
    // The static layers are built before the timer starts, so only the three ticks are measured.
    view->repaint();

    constexpr int kHeldMs = 500;
    HeldThreadPool held(kHeldMs);
    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i <= 3; ++i) {
        view->setPlaybackPosition(cue, 20000 + i * 1000);
        view->repaint();
    }
    const qint64 paintMs = timer.elapsed();
    // Releasing before the check lets the held pool finish even when the assertion fails and
    // returns early.
    held.release();
    // The limit is half the hold, 500 / 2 = 250 ms, scaled by TestTiming::kSlowdown. Ticks that
    // paint on their own stay below it, and ticks that wait for the held pool do not.
    QVERIFY2(paintMs < kHeldMs / 2 * TestTiming::kSlowdown, qPrintable(QStringLiteral("three playhead ticks took %1 ms, waiting for the pool")
                                                    .arg(paintMs)));
}

void WaveformWidgetTest::playheadIsDrawnAtItsTime()
{
    WaveformWidget* view = f.makeView(f.makeCue());
    QVERIFY(view);
    // 45 s in a 100 s view is x 450; 10 px to either side must not carry the default playhead
    // colour.
    view->setPosition(45000);
    const QImage image = shot(view);
    const QColor playhead(255, 100, 100);
    QVERIFY(onColumn(image, 450, 50, playhead));
    QVERIFY(!near(pixel(image, 460, 50), playhead));
    QVERIFY(!near(pixel(image, 440, 50), playhead));

    // A new colour is used on the next paint, and the old position no longer shows the old colour.
    view->setPlayheadColor(QColor(0, 255, 0));
    view->setPosition(70000);
    const QImage moved = shot(view);
    QVERIFY(onColumn(moved, 700, 50, QColor(0, 255, 0)));
    QVERIFY(!near(pixel(moved, 450, 50), playhead));
}

void WaveformWidgetTest::loopRegionShadesOutside()
{
    WaveformWidget* view = f.makeView(f.makeCue(100000, 20000, 80000));
    QVERIFY(view);
    const QImage image = shot(view);
    // Above the waveform, away from ticks, labels and the playhead.
    const QColor shaded = pixel(image, 150, 15);
    const QColor inside = pixel(image, 450, 15);
    QVERIFY2(near(inside, kBackground), qPrintable(inside.name()));
    // 25 × (1 − 80/255) ≈ 17 and 30 × 0.69 ≈ 21.
    QVERIFY2(near(shaded, QColor(17, 17, 21)), qPrintable(shaded.name()));  // black at alpha 80 over it
    QVERIFY(near(pixel(image, 830, 15), QColor(17, 17, 21)));
    // The loop lines.
    const QColor line(255, 200, 80);
    // The loop end line stands at x 800 (80 s); at x 200 the playhead, placed at the loop start of
    // a cue that is not playing, covers the start line.
    QVERIFY(onColumn(image, 800, 40, line));
    QVERIFY(onColumn(image, 200, 40, QColor(255, 100, 100)));  // the playhead stands on the start line
}

void WaveformWidgetTest::waveformIsDrawnAroundMiddle()
{
    WaveformWidget* view = f.makeView(f.makeCue());
    QVERIFY(view);
    const QImage image = shot(view);
    // Peaks of 0.5 reach 25 px above and below the middle row (y 50).
    const QColor outline = pixel(image, 420, 25);
    // y 25 is 25 px above the middle, where 0.5 peaks end, so the outline there is blue.
    QVERIFY2(outline.blue() > 150 && outline.red() < 40, qPrintable(outline.name()));
    const QColor filled = pixel(image, 420, 40);
    QVERIFY2(filled.blue() > kBackground.blue() + 10 && !near(filled, kBackground), qPrintable(filled.name()));
    // y 15 and y 80 lie beyond the peaks and show plain background.
    QVERIFY(near(pixel(image, 420, 15), kBackground));
    QVERIFY(near(pixel(image, 420, 80), kBackground));

    // Doubling the scale makes 0.5 peaks reach 50 px from the middle, so y 15 is now drawn on,
    // while each channel stays within 100 of the background.
    view->setAmplitudeScale(2.0f);
    const QImage taller = shot(view);
    QVERIFY(near(pixel(taller, 420, 15), kBackground, 100) && !near(pixel(taller, 420, 15), kBackground));
}

void WaveformWidgetTest::ticksFollowVisibleSpan()
{
    // A 4 s view from 7.3 s: a tick every second, the first at 8 s.
    Cue* cue = f.makeCue(100000, 7300, 11300);
    WaveformWidget* view = f.makeView(cue);
    QVERIFY(view);
    view->toggleLoopView();
    // 4000 ms over 1000 px is 4 ms per px: ticks at 8, 9 and 10 s land at (8000 − 7300) / 4 = 175,
    // then 425 and 675.
    QCOMPARE(view->viewStartMs(), qint64(7300));
    const QImage image = shot(view);
    const QColor grid(50, 50, 60);
    for (int x : {175, 425, 675})
        QVERIFY2(near(pixel(image, x, 15), grid), qPrintable(QString::number(x)));
    // x 300 lies between ticks, and x 100 (7.7 s) lies before the first one.
    QVERIFY(near(pixel(image, 300, 15), kBackground));
    QVERIFY(near(pixel(image, 100, 15), kBackground));
}

void WaveformWidgetTest::showModeDrawsNoTimeAxisOrShading()
{
    WaveformWidget* view = f.makeView(f.makeCue(100000));
    QVERIFY(view);
    const QColor grid(50, 50, 60);
    QVERIFY(near(pixel(shot(view), 300, 15), grid));  // the 30 s tick
    // Once show mode is on, the same pixel must show plain background.
    view->setShowMode(true);
    const QImage image = shot(view);
    QVERIFY(near(pixel(image, 300, 15), kBackground));
}

void WaveformWidgetTest::missingFileIsShown()
{
    WaveformWidget* view = f.makeView(f.makeCue(100000, 0, 0, false));
    QVERIFY(view);
    const QImage image = shot(view);
    // rgba(80, 30, 30, 150) over the background, and no waveform.
    QVERIFY2(near(pixel(image, 950, 40), QColor(57, 28, 30)), qPrintable(pixel(image, 950, 40).name()));
    // At y 25, where the outline of 0.5 peaks would be, only the tint shows.
    QVERIFY(near(pixel(image, 420, 25), QColor(57, 28, 30)));
}


// The strip is 78 px high in the window. Whatever the loop, the fades, the
// edited envelope and the playhead, no text covers another ("S:0:00" under
// "0:24.64", "中:0%" over "0:00.00" and "音频总长"), none leaves the view, and
// the live times and the loop marks are always shown.
void WaveformWidgetTest::textsNeverOverlap_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("loopEnd");
    QTest::addColumn<bool>("pan");
    QTest::addColumn<double>("playheadShare");  // of the loop region
    // 2 widths × 8 playhead shares × 3 cases give 48 rows; shares from 0.9 to 1.0 bring the
    // playhead up to the loop end.
    for (const int width : {1000, 1339}) {
        for (const double share : {0.0, 0.02, 0.5, 0.9, 0.95, 0.97, 0.99, 1.0}) {
            const QByteArray at = QByteArray::number(width) + " px, playhead at " + QByteArray::number(share);
            QTest::newRow("whole short file, pan edited, " + at) << width << qint64(24640) << qint64(0)
                                                                  << qint64(24640) << true << share;
            QTest::newRow("region inside, volume edited, " + at) << width << qint64(40000) << qint64(5000)
                                                                   << qint64(30000) << false << share;
            // The narrow case is a 3 s region deep inside a 300 s file.
            QTest::newRow("narrow region, " + at) << width << qint64(300000) << qint64(100000) << qint64(103000)
                                                  << true << share;
        }
    }
}

void WaveformWidgetTest::textsNeverOverlap()
{
    QFETCH(int, width);
    QFETCH(qint64, duration);
    QFETCH(qint64, loopStart);
    QFETCH(qint64, loopEnd);
    QFETCH(bool, pan);
    QFETCH(double, playheadShare);
    Cue* cue = f.makeCue(duration, loopStart, loopEnd);
    cue->setFadeEnabled(true);
    // Fades are on so that their labels are among those placed.
    cue->setFadeDurations(1000, 1500);
    if (pan) {
        cue->setPanEnvelope({0, duration / 2, duration}, {0.0, -0.5, 0.0});
        cue->setPanEnvelopeEnabled(true);
    } else {
        cue->setVolumeEnvelope({0, duration / 3, duration}, {1.0, 0.6, 1.0});
        cue->setEnvelopeEnabled(true);
    }
    WaveformWidget* view = f.makeView(cue);
    QVERIFY(view);
    // processEvents lets posted events run after the resize and before the playhead is placed.
    view->setFixedSize(width, 78);
    QCoreApplication::processEvents();
    // For the 5..30 s loop at share 0.5, the playhead is at 5 + 25 × 0.5 = 17.5 s.
    view->setPosition(loopStart + qint64(double(loopEnd - loopStart) * playheadShare));

    const QList<WaveformLabel> labels = view->placedLabels();
    QStringList texts;
    for (int i = 0; i < labels.size(); ++i) {
        texts << labels[i].text;
        QVERIFY2(view->rect().contains(labels[i].rect), qPrintable(labels[i].text));
        // The whole text fits its box.
        const QFontMetrics metrics(labels[i].font);
        // The box must hold the whole advance; its height may be up to 2 px less than the font's
        // line height.
        QVERIFY2(metrics.horizontalAdvance(labels[i].text) <= labels[i].rect.width(), qPrintable(labels[i].text));
        QVERIFY2(metrics.height() <= labels[i].rect.height() + 2, qPrintable(labels[i].text));
        // Each pair is compared once, since j starts after i.
        for (int j = i + 1; j < labels.size(); ++j) {
            QVERIFY2(!labels[i].rect.intersects(labels[j].rect),
                     qPrintable(QStringLiteral("\"%1\" and \"%2\" overlap").arg(labels[i].text, labels[j].text)));
        }
    }
    auto shown = [&](const QString& prefix) {
        return std::any_of(texts.cbegin(), texts.cend(), [&](const QString& t) { return t.startsWith(prefix); });
    };
    // Two labels of the playhead kind must be placed at every share, including 0 and 1, where the
    // playhead sits on a loop end.
    QCOMPARE(std::count_if(labels.cbegin(), labels.cend(),
                           [](const WaveformLabel& l) { return l.kind == WaveformLabel::Kind::Playhead; }),
             2);
    QVERIFY2(shown(QStringLiteral("S:")), qPrintable(texts.join(" | ")));
    QVERIFY2(shown(QStringLiteral("E:")), qPrintable(texts.join(" | ")));
    QVERIFY2(shown(QStringLiteral("in ")), qPrintable(texts.join(" | ")));
    // The file's length too, light on a dark box over the waveform.
    const auto total = std::find_if(labels.cbegin(), labels.cend(),
                                    [](const WaveformLabel& l) { return l.kind == WaveformLabel::Kind::Total; });
    QVERIFY2(total != labels.cend(), qPrintable(texts.join(" | ")));
    QVERIFY(total->text.startsWith(QStringLiteral("音频总长: ")));
    QVERIFY2(total->textColour.lightness() >= 170, qPrintable(total->textColour.name()));
    QVERIFY(total->fill.isValid() && total->fill.alpha() >= 100 && total->fill.lightness() <= 40);
}

// QTEST_MAIN creates the application object and runs the private slots in declaration order, each
// _data slot feeding the test of the same name.
QTEST_MAIN(WaveformWidgetTest)
#include "WaveformWidgetTest.moc"
