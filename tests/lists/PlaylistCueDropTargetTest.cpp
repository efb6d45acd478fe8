/*
 * Drives the drop target through its two callbacks alone, with no widget: init() hands it a
 * locator that turns an x coordinate into a playlist id, and a painter that records each
 * playlist's background in a map. Each test starts a drag, moves, ends it, then checks the map for
 * the hover highlight, the later pulse and the cueDroppedOnPlaylist signal. The pulse runs on
 * timers, so pulse checks wait with QTRY.
 */
#include "lists/PlaylistCueDropTarget.h"
#include "model/Cue.h"

#include <QColor>
#include <QMap>
#include <QSignalSpy>
#include <QtTest>

// Cue rows dragged over the playlist tree, without a tree: playlists stand
// side by side, 100 px each (ids 10, 20, 30 from x = 0); the colours the
// rows are given are kept as the tree would show them.
class PlaylistCueDropTargetTest : public QObject {
    Q_OBJECT

private:
    // Each entry is a playlist with a background; it is removed when the painter is handed a null
    // colour.
    QMap<int, QColor> shown;  // playlist → background; none: cleared
    std::unique_ptr<PlaylistCueDropTarget> target;
    // Never stored or played; only their addresses travel in the drop list and the signal.
    Cue a{-1, "a", "/show/a.wav"};
    Cue b{-1, "b", "/show/b.wav"};

    // The middle of the playlist's 100 px column: id 20 gives 20 / 10 * 100 - 50 = 150, which the
    // locator maps back to (150 / 100 + 1) * 10 = 20.
    static QPoint over(int playlistId) { return QPoint(playlistId / 10 * 100 - 50, 5); }
    // Past the third column, so the locator answers -1.
    static QPoint nowhere() { return QPoint(1000, 5); }

private Q_SLOTS:
    void init();
    void highlightFollowsThePointer();
    void dropIsReportedAndPulsesTwoSeconds();
    void nothingDroppedWithoutCuesOrPlaylist_data();
    void nothingDroppedWithoutCuesOrPlaylist();
    void aSecondDropTakesThePulseOver();
};

void PlaylistCueDropTargetTest::init()
{
    shown.clear();
    // A fresh target for each test, so a drag or pulse begun by the previous test belongs to an
    // object already destroyed.
    target = std::make_unique<PlaylistCueDropTarget>(PlaylistCueDropTarget::Sources{
        [](const QPoint& pos) { return pos.x() >= 0 && pos.x() < 300 ? (pos.x() / 100 + 1) * 10 : -1; },
        [this](int id, const QColor* color) {
            // A negative id names no playlist, so nothing is recorded for it.
            if (id < 0)
                return;
            if (color)
                shown[id] = *color;
            else
                shown.remove(id);
        }});
}

void PlaylistCueDropTargetTest::highlightFollowsThePointer()
{
    const QColor hover(77, 166, 255, 80);
    target->onDragMoved(over(10));  // no drag under way
    QVERIFY(shown.isEmpty());
    target->onDragStarted();
    for (int id : {10, 20, 30}) {
        target->onDragMoved(over(id));
        QCOMPARE(shown, (QMap<int, QColor>{{id, hover}}));
    }
    target->onDragMoved(nowhere());
    QVERIFY(shown.isEmpty());
}

void PlaylistCueDropTargetTest::dropIsReportedAndPulsesTwoSeconds()
{
    QSignalSpy dropped(target.get(), &PlaylistCueDropTarget::cueDroppedOnPlaylist);
    target->onDragStarted();
    target->onDragMoved(over(20));
    QElapsedTimer clock;
    clock.start();
    target->onDragEnded(over(20), {&a, &b});
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.first().at(0).toInt(), 20);
    QCOMPARE(dropped.first().at(1).value<QList<Cue*>>(), (QList<Cue*>{&a, &b}));
    QVERIFY(shown.isEmpty());  // the highlight goes at once

    // The pulse starts after the drop, so the check retries until it appears.
    QTRY_VERIFY(shown.contains(20));
    const QColor pulse = shown.value(20);
    QCOMPARE(pulse.rgb(), QColor(77, 166, 255).rgb());
    QVERIFY(pulse.alpha() >= 24 && pulse.alpha() <= 80);
    QCOMPARE(shown.keys(), QList<int>{20});
    QTRY_VERIFY_WITH_TIMEOUT(shown.isEmpty(), 4000);
    // The clear may come one pulse step before the full pulse length.
    QVERIFY(clock.elapsed() >= PlaylistCueDropTarget::kPulseLengthMs - PlaylistCueDropTarget::kPulseStepMs);
    QTest::qWait(3 * PlaylistCueDropTarget::kPulseStepMs);
    QVERIFY(shown.isEmpty());  // and stays cleared
}

void PlaylistCueDropTargetTest::nothingDroppedWithoutCuesOrPlaylist_data()
{
    QTest::addColumn<bool>("withCues");
    QTest::addColumn<bool>("onPlaylist");
    QTest::newRow("no cues") << false << true;
    QTest::newRow("no playlist under the pointer") << true << false;
}

void PlaylistCueDropTargetTest::nothingDroppedWithoutCuesOrPlaylist()
{
    QFETCH(bool, withCues);
    QFETCH(bool, onPlaylist);
    QSignalSpy dropped(target.get(), &PlaylistCueDropTarget::cueDroppedOnPlaylist);
    target->onDragStarted();
    target->onDragMoved(over(10));
    const QPoint end = onPlaylist ? over(10) : nowhere();
    target->onDragEnded(end, withCues ? QList<Cue*>{&a} : QList<Cue*>{});
    QVERIFY(dropped.isEmpty());
    // Three pulse steps give any pulse the refused drop had started time to paint.
    QTest::qWait(3 * PlaylistCueDropTarget::kPulseStepMs);
    QVERIFY(shown.isEmpty());  // neither highlight nor pulse
    // The drag is over: a move no longer highlights.
    target->onDragMoved(over(20));
    QVERIFY(shown.isEmpty());
}

void PlaylistCueDropTargetTest::aSecondDropTakesThePulseOver()
{
    target->onDragStarted();
    // No onDragMoved here: the release position alone picks the playlist.
    target->onDragEnded(over(10), {&a});
    QTRY_VERIFY(shown.contains(10));
    target->onDragStarted();
    target->onDragEnded(over(30), {&b});
    QVERIFY(!shown.contains(10));  // cleared at once
    QTRY_VERIFY(shown.contains(30));
    QCOMPARE(shown.keys(), QList<int>{30});
}

QTEST_MAIN(PlaylistCueDropTargetTest)
#include "PlaylistCueDropTargetTest.moc"
