/*
 * Checks CrossfadePlan::make, which turns a CrossfadeRequest of millisecond lengths, frame
 * positions and flags into a plan: whether the fade is refused, how long it lasts in ms and
 * frames, where the mix starts, where the outgoing cue ends and where the incoming cue begins.
 * Each test fills one request, calls make once and compares the plan's fields with a data row. The
 * helper frames() converts every millisecond figure at 44100 Hz, so the rows and the plan agree to
 * the frame.
 */
#include "playback/CrossfadePlan.h"

#include <QtTest>

namespace {

// Sample rate the plans are checked against; frames() and the 50 ms floor (kRate / 20 = 2205
// frames) both come from it.
constexpr qint64 kRate = 44100;

quint64 frames(qint64 ms)
{
    // Multiplies before dividing and truncates, so 3900 ms gives 171990 frames and 50 ms gives
    // 2205.
    return quint64(kRate * ms / 1000);
}

}  // namespace

class CrossfadePlanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void limitsTheCrossfadeTime_data();
    void limitsTheCrossfadeTime();
    void fitsTheFadeBeforeTheRegionEnd_data();
    void fitsTheFadeBeforeTheRegionEnd();
    void startsTheIncomingCueAtItsLoopStart_data();
    void startsTheIncomingCueAtItsLoopStart();
    void backToBackStartsOnTheFrameAfterTheEnd_data();
    void backToBackStartsOnTheFrameAfterTheEnd();
};

void CrossfadePlanTest::limitsTheCrossfadeTime_data()
{
    QTest::addColumn<qint64>("wanted");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<qint64>("next");
    QTest::addColumn<quint64>("incomingFrames");
    QTest::addColumn<bool>("incomingComplete");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<qint64>("effective");

    QTest::newRow("two 60 s cues") << qint64(3000) << qint64(60000) << qint64(60000) << frames(60000) << true
                                   << false << qint64(3000);
    // Half the next cue, 8000 / 2 = 4000, is more than the wanted 3000, so the wish stands.
    QTest::newRow("next 8 s: allowed, not halved") << qint64(3000) << qint64(60000) << qint64(8000) << frames(8000)
                                                   << true << false << qint64(3000);
    // Both cues need at least wanted + 1000 = 4000 ms; at exactly that the fade becomes half the
    // shorter cue, 4000 / 2 = 2000 ms.
    QTest::newRow("next exactly 4 s: halved to 2 s") << qint64(3000) << qint64(60000) << qint64(4000)
                                                     << frames(4000) << true << false << qint64(2000);
    QTest::newRow("next 3.9 s: too short") << qint64(3000) << qint64(60000) << qint64(3900) << frames(3900) << true
                                           << true << qint64(0);
    QTest::newRow("current too short") << qint64(3000) << qint64(3999) << qint64(60000) << frames(60000) << true
                                       << true << qint64(0);
    // Half the shorter cue, 12000 / 2 = 6000, caps the wanted 10000.
    QTest::newRow("10 s between 12 s and 60 s: 6 s") << qint64(10000) << qint64(12000) << qint64(60000)
                                                     << frames(60000) << true << false << qint64(6000);
    // With nextDurationMs 0, a complete buffer of 171990 frames stands for 3900 ms, so it is
    // refused like the 3.9 s row.
    QTest::newRow("next length from its frames") << qint64(3000) << qint64(60000) << qint64(0) << frames(3900)
                                                 << true << true << qint64(0);
    // With neither a length nor complete frames for the next cue, nothing is refused and half the
    // current cue, 6000 ms, caps the fade.
    QTest::newRow("next length unknown: current decides") << qint64(10000) << qint64(12000) << qint64(0)
                                                          << quint64(0) << true << false << qint64(6000);
    // Half of 150 is 75 ms, raised to a 100 ms floor; the short current cue is not refused because
    // the next length is unknown.
    QTest::newRow("at least 100 ms") << qint64(3000) << qint64(150) << qint64(0) << quint64(0) << true
                                     << false << qint64(100);
    // Half of 30000 is 15000, so the wanted 3000 stands with no next cue.
    QTest::newRow("fade to silence") << qint64(3000) << qint64(30000) << qint64(0) << quint64(0) << true
                                     << false << qint64(3000);
    // Frames of a file still being decoded say nothing about its length.
    QTest::newRow("next still decoding: length unknown") << qint64(3000) << qint64(60000) << qint64(0) << frames(3900)
                                                         << false << false << qint64(3000);
}

void CrossfadePlanTest::limitsTheCrossfadeTime()
{
    QFETCH(qint64, wanted);
    QFETCH(qint64, current);
    QFETCH(qint64, next);
    QFETCH(quint64, incomingFrames);
    QFETCH(bool, incomingComplete);
    QFETCH(bool, refused);
    QFETCH(qint64, effective);

    CrossfadeRequest request;
    request.wantedMs = wanted;
    request.currentDurationMs = current;
    request.nextDurationMs = next;
    request.incomingFrames = incomingFrames;
    request.incomingComplete = incomingComplete;
    // The region ends at the current cue's full length, so only the durations shape the fade in
    // these rows.
    request.outgoingRegionEndMs = current;
    const CrossfadePlan plan = CrossfadePlan::make(request);
    QCOMPARE(plan.refused, refused);
    if (refused) {
        // A refused plan reports the length each cue would need: wanted plus one second, 4000 ms
        // for a 3000 ms wish.
        QCOMPARE(plan.requiredMs, wanted + 1000);
        return;
    }
    QCOMPARE(plan.effectiveMs, effective);
    // lengthFrames is the effective time in frames but never under 2205 frames (50 ms); 100 ms
    // gives 4410.
    QCOMPARE(plan.lengthFrames, std::max(frames(effective), quint64(kRate / 20)));
}

void CrossfadePlanTest::fitsTheFadeBeforeTheRegionEnd_data()
{
    QTest::addColumn<bool>("atRegionEnd");
    QTest::addColumn<qint64>("regionEnd");
    QTest::addColumn<quint64>("position");
    QTest::addColumn<quint64>("length");
    QTest::addColumn<quint64>("mixStart");

    // 60 s at 44100 Hz is 2646000 frames.
    const quint64 end = frames(60000);
    // At the end of a pass the fade ends at the region end: the outgoing cue
    // plays alone until then.
    QTest::newRow("end of a pass: plenty of time left") << true << qint64(60000) << frames(10000) << frames(3000)
                                                        << frames(57000);
    // Only 1000 ms remain, so the fade shrinks to 44100 frames and starts at the current position.
    QTest::newRow("end of a pass: less than the fade left, shortened")
        << true << qint64(60000) << end - frames(1000) << frames(1000) << end - frames(1000);
    // 50 ms left equals the floor, so the fade is 2205 frames starting at once.
    QTest::newRow("end of a pass: 50 ms left, a 50 ms fade") << true << qint64(60000) << end - frames(50) << frames(50)
                                                            << end - frames(50);
    // The operator's switch fades from where the outgoing cue is, at once;
    // the outgoing cue still fades out by its region end.
    QTest::newRow("switch: plenty of time left") << false << qint64(60000) << frames(10000) << frames(3000)
                                                 << frames(10000);
    // The switch also shrinks to the 1000 ms left before the region end.
    QTest::newRow("switch: less than the fade left, shortened")
        << false << qint64(60000) << end - frames(1000) << frames(1000) << end - frames(1000);
    // With only 50 ms left, the switch keeps the full 3000 ms fade instead of shrinking to the
    // floor.
    QTest::newRow("switch: 50 ms left, the whole fade in") << false << qint64(60000) << end - frames(50)
                                                           << frames(3000) << end - frames(50);
    // Nothing already heard is played again: past its end the outgoing cue is
    // silent while the incoming one fades in over the whole time.
    QTest::newRow("end of a pass: past the end, the whole fade, no jump back")
        << true << qint64(60000) << end + 500 << frames(3000) << end + 500;
    QTest::newRow("switch: past the end, the whole fade") << false << qint64(60000) << end + 500 << frames(3000)
                                                          << end + 500;
    // A zero region end still gets the 50 ms floor, mixed from frame 0.
    QTest::newRow("region end 0: at least 50 ms") << true << qint64(0) << quint64(0) << frames(50) << quint64(0);
}

void CrossfadePlanTest::fitsTheFadeBeforeTheRegionEnd()
{
    QFETCH(bool, atRegionEnd);
    QFETCH(qint64, regionEnd);
    QFETCH(quint64, position);
    QFETCH(quint64, length);
    QFETCH(quint64, mixStart);

    CrossfadeRequest request;
    request.wantedMs = 3000;
    request.currentDurationMs = 60000;
    request.nextDurationMs = 60000;
    request.incomingFrames = frames(60000);
    request.outgoingRegionEndMs = regionEnd;
    request.positionFrames = position;
    request.atRegionEnd = atRegionEnd;
    const CrossfadePlan plan = CrossfadePlan::make(request);
    QVERIFY(!plan.refused);
    QCOMPARE(plan.lengthFrames, length);
    QCOMPARE(plan.mixStartFrames, mixStart);
    // Whatever the position, the outgoing cue's end is the region end in frames.
    QCOMPARE(plan.outgoingEndFrames, frames(regionEnd));
}

void CrossfadePlanTest::startsTheIncomingCueAtItsLoopStart_data()
{
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<quint64>("startFrame");
    QTest::addColumn<bool>("reset");
    QTest::newRow("no loop start") << qint64(0) << true << quint64(0) << false;
    // 2500 ms is 110250 frames.
    QTest::newRow("loop start 2.5 s") << qint64(2500) << true << frames(2500) << false;
    // The complete buffer holds 60 s, so a 70 s loop start is past its data: the plan starts at
    // frame 0 and sets loopStartReset.
    QTest::newRow("loop start beyond the data") << qint64(70000) << true << quint64(0) << true;
    // While decoding, the buffer's size proves nothing, so the loop start is kept as 3087000
    // frames with no reset.
    QTest::newRow("beyond the data decoded so far") << qint64(70000) << false << frames(70000) << false;
}

void CrossfadePlanTest::startsTheIncomingCueAtItsLoopStart()
{
    QFETCH(qint64, loopStart);
    QFETCH(bool, complete);
    QFETCH(quint64, startFrame);
    QFETCH(bool, reset);
    CrossfadeRequest request;
    request.currentDurationMs = 60000;
    request.nextDurationMs = 60000;
    request.incomingFrames = frames(60000);
    request.incomingComplete = complete;
    request.nextLoopStartMs = loopStart;
    request.outgoingRegionEndMs = 60000;
    const CrossfadePlan plan = CrossfadePlan::make(request);
    QCOMPARE(plan.incomingStartFrames, startFrame);
    QCOMPARE(plan.loopStartReset, reset);
}

void CrossfadePlanTest::backToBackStartsOnTheFrameAfterTheEnd_data()
{
    QTest::addColumn<bool>("atRegionEnd");
    QTest::addColumn<qint64>("currentMs");
    QTest::addColumn<quint64>("endFrames");  // the data's own end, 0: from the ms
    QTest::addColumn<quint64>("position");
    QTest::addColumn<quint64>("mixStart");
    // Without a fade no length is too short: nothing is refused.
    QTest::newRow("short cues follow at the region end") << true << qint64(2500) << quint64(0) << frames(1500)
                                                         << frames(2500);
    // A nonzero outgoingRegionEndFrames is used as it is, 110250 + 30, instead of the frame
    // derived from the ms.
    QTest::newRow("data decoded to its end: its last frame, not a whole ms")
        << true << qint64(2500) << frames(2500) + 30 << frames(1500) << frames(2500) + 30;
    // A position already past the region end mixes from that position, never back at the end.
    QTest::newRow("past the end: at once") << true << qint64(2500) << quint64(0) << frames(2500) + 700
                                           << frames(2500) + 700;
    // A switch starts the next cue at the current position, not at the region end.
    QTest::newRow("an operator's switch: at once") << false << qint64(60000) << quint64(0) << frames(1500)
                                                   << frames(1500);
}

void CrossfadePlanTest::backToBackStartsOnTheFrameAfterTheEnd()
{
    QFETCH(bool, atRegionEnd);
    QFETCH(qint64, currentMs);
    QFETCH(quint64, endFrames);
    QFETCH(quint64, position);
    QFETCH(quint64, mixStart);
    CrossfadeRequest request;
    request.wantedMs = 3000;
    request.currentDurationMs = currentMs;
    request.nextDurationMs = 2000;
    request.incomingFrames = frames(2000);
    request.outgoingRegionEndMs = currentMs;
    request.outgoingRegionEndFrames = endFrames;
    request.positionFrames = position;
    request.atRegionEnd = atRegionEnd;
    // With fade off, the 2000 ms next cue, under the 4000 ms a 3000 ms fade would need, is still
    // accepted with zero length.
    request.fade = false;
    const CrossfadePlan plan = CrossfadePlan::make(request);
    QVERIFY(!plan.refused);
    QCOMPARE(plan.effectiveMs, qint64(0));
    QCOMPARE(plan.lengthFrames, quint64(0));
    QCOMPARE(plan.mixStartFrames, mixStart);
}

QTEST_GUILESS_MAIN(CrossfadePlanTest)
#include "CrossfadePlanTest.moc"
