/*
 * Runs AudioEngine against the scripted engine that TransportFixture holds in f.fake. That engine
 * records what the transport asks of it (loads, plays, pauses, seeks, gains, gain moves, reinits)
 * and reports what each test scripts (position, decode state, stalls, failures), and tests can
 * emit its signals directly. Tests move polling and pause fades on themselves with f.tick and
 * f.fadeStep. Pre-wait, output retries and the level meter run on real time, so those tests wait
 * with QTRY_ or qWait. init resets the fixture before every test and data row, so no scripted flag
 * or counter carries over.
 */
#include "TransportFixture.h"
#include "playback/WaveformParseRequester.h"
#include "support/LogCapture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

// The transport on a scripted engine: where a cue starts, pre-wait, the
// pause fade, the volume law, stall recovery, the stored length, queued cues
// and failed starts.
class AudioEngineTest : public QObject {
    Q_OBJECT

private:
    // Shared by every test function; its reset in init rebuilds the state each test relies on, and
    // initTestCase opens its database once in f.dir.
    TransportFixture f;
    // Borrowed pointer; the fixture keeps ownership, and a test that calls f.reset midway gets a
    // new transport from the same fixture.
    AudioEngine* transport() { return f.transport.get(); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void startsInsideTheLoopRegion_data();
    void startsInsideTheLoopRegion();
    void preWaitDelaysOnlyTheSound();
    void pauseDuringPreWaitAbandonsIt();
    void pauseFadeSteps_data();
    void pauseFadeSteps();
    void secondPauseDuringAFadeIsImmediate();
    void resumeFadesIn();
    void playCancelsARunningPauseFade();
    void volumeLaw_data();
    void volumeLaw();
    void loudnessGainIsSetBeforeTheFirstBlock();
    void cueVolumeWithoutACueIsIgnored();
    void aVolumeSwitchIsOneMoveOfTheOutput();
    void stallRecovery_data();
    void stallRecovery();
    void stallJudgedByTheServer_data();
    void stallJudgedByTheServer();
    void failedStallRecoveryKeepsTheCue();
    void outputRetriesBackOff();
    void pauseWhileTheOutputIsAwayKeepsThePosition();
    void storedLengthFollowsOnlyACompleteDecode_data();
    void storedLengthFollowsOnlyACompleteDecode();
    void queuedCueKeepsItsStopAtEndRule();
    void stopDropsTheQueuedCue();
    void failedStartTellsTheOperator_data();
    void failedStartTellsTheOperator();
    void positionBeforeTheLoopStartJumpsToIt();
    void cueWithoutPeaksAsksForThem();
    void outputDeviceSwitch_data();
    void outputDeviceSwitch();
    void outputDeviceThatFailsIsRetried();
    void everyStartChecksTheDevice_data();
    void everyStartChecksTheDevice();
    void crossfadeSwitchedOffWhilePreparedRestartsTheCue();
    void preparedCrossfadeRefusedStartsTheCueAlone_data();
    void preparedCrossfadeRefusedStartsTheCueAlone();
    void endOfDataWithNothingToRepeat_data();
    void endOfDataWithNothingToRepeat();
    void preparedCrossfadeGoesOnAfterAPause();
    void levelTicksOnlyWhileACuePlays();
};

namespace {

// Keeps every waveform parse request as a (cue, priority) pair rather than parsing anything, so a
// test can read which cues the transport asked peaks for and at which priority.
class RecordingParseQueue : public WaveformParseRequester {
public:
    QList<QPair<Cue*, bool>> requests;
    void enqueueWaveformParse(Cue* cue, bool priority) override { requests.append({cue, priority}); }
};

}  // namespace

// Runs once before all tests; if the database cannot be set up the whole run fails here instead of
// in each test.
void AudioEngineTest::initTestCase()
{
    QVERIFY(TransportFixture::initDatabase(f.dir));
}

// QtTest calls init before each test function and again before each data row, so every row starts
// on a clean transport.
void AudioEngineTest::init()
{
    f.reset();
}

// Rows for a 90000 ms cue: startPos -1 asks for no position, so the cue starts at the loop start;
// asked positions are clamped into the loop region, and an unset region (0, 0) clamps to the whole
// file, so 95000 becomes 90000.
void AudioEngineTest::startsInsideTheLoopRegion_data()
{
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("loopEnd");
    QTest::addColumn<bool>("finishAtEnd");
    QTest::addColumn<qint64>("startPos");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("loop start by default") << qint64(30000) << qint64(60000) << true << qint64(-1) << qint64(30000);
    QTest::newRow("before the region") << qint64(30000) << qint64(60000) << true << qint64(10000) << qint64(30000);
    QTest::newRow("inside") << qint64(30000) << qint64(60000) << false << qint64(45000) << qint64(45000);
    QTest::newRow("beyond the region") << qint64(30000) << qint64(60000) << true << qint64(70000) << qint64(60000);
    QTest::newRow("unset loop, inside") << qint64(0) << qint64(0) << true << qint64(10000) << qint64(10000);
    QTest::newRow("unset loop, default") << qint64(0) << qint64(0) << false << qint64(-1) << qint64(0);
    QTest::newRow("unset loop, beyond the file") << qint64(0) << qint64(0) << true << qint64(95000) << qint64(90000);
}

void AudioEngineTest::startsInsideTheLoopRegion()
{
    QFETCH(qint64, loopStart);
    QFETCH(qint64, loopEnd);
    QFETCH(bool, finishAtEnd);
    QFETCH(qint64, startPos);
    QFETCH(qint64, expected);
    Cue* cue = f.makeCue("bounds", 90000, loopStart, loopEnd);
    // play's third argument is the asked start; the transport seeks before playing, so the last
    // seek is where the cue begins, and playCalls of 1 shows it started exactly once.
    QVERIFY(transport()->play(cue, finishAtEnd, startPos));
    QCOMPARE(f.fake->seeks.last(), expected);
    QCOMPARE(f.fake->playCalls, 1);
}

// A pre-wait holds back only the output's play call: state and current cue are announced at once,
// and the cue becomes Playing only when the wait ends.
void AudioEngineTest::preWaitDelaysOnlyTheSound()
{
    Cue* cue = f.makeCue("prewait", 60000);
    cue->setPreWait(150);
    QSignalSpy states(transport(), &AudioEngine::stateChanged);
    QSignalSpy current(transport(), &AudioEngine::currentCueChanged);

    // finishAtEnd false is the mode the pre-wait applies to; the row at the end shows a one-pass
    // start skipping it.
    QVERIFY(transport()->play(cue, false));
    QCOMPARE(states.count(), 1);
    QCOMPARE(current.count(), 1);
    QVERIFY(transport()->isPreWaitActive());
    QCOMPARE(f.fake->playCalls, 0);
    // QTRY_COMPARE polls while the event loop runs, letting the 150 ms pre-wait timer fire.
    QTRY_COMPARE(f.fake->playCalls, 1);
    QVERIFY(!transport()->isPreWaitActive());
    QCOMPARE(transport()->getState(), AudioEngine::Playing);

    // The play modes that end after one pass start at once.
    f.reset();
    QVERIFY(f.transport->play(cue, true));
    QCOMPARE(f.fake->playCalls, 1);
}

// Pausing inside a pre-wait drops the wait rather than suspending it, so resume calls play
// straight away with no second wait.
void AudioEngineTest::pauseDuringPreWaitAbandonsIt()
{
    Cue* cue = f.makeCue("abandon", 60000);
    cue->setPreWait(3000);
    // Without a pause fade the pause takes effect at once, so the state can be checked right after
    // the call.
    transport()->setPauseFadeEnabled(false);
    QVERIFY(transport()->play(cue, false));
    transport()->pause();
    QCOMPARE(transport()->getState(), AudioEngine::Paused);
    QVERIFY(!transport()->isPreWaitActive());
    transport()->resume();
    QCOMPARE(f.fake->playCalls, 1);
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
}

// The rows fit a fade step of 10 ms: 1000 ms gives 100 steps, 25 ms gives 2 (the remainder
// dropped), and 5 ms still gives one step. A fade limited to show mode does not fade at all in
// edit mode, so the pause is immediate.
void AudioEngineTest::pauseFadeSteps_data()
{
    QTest::addColumn<int>("fadeMs");
    QTest::addColumn<bool>("showModeOnly");
    QTest::addColumn<bool>("showMode");
    QTest::addColumn<int>("steps");  // 0: no fade, pauses at once
    QTest::newRow("1000 ms") << 1000 << false << false << 100;
    QTest::newRow("25 ms") << 25 << false << false << 2;
    QTest::newRow("5 ms gives one step") << 5 << false << false << 1;
    QTest::newRow("0 ms") << 0 << false << false << 0;
    QTest::newRow("show mode only, in show mode") << 200 << true << true << 20;
    QTest::newRow("show mode only, in edit mode") << 200 << true << false << 0;
}

void AudioEngineTest::pauseFadeSteps()
{
    QFETCH(int, fadeMs);
    QFETCH(bool, showModeOnly);
    QFETCH(bool, showMode);
    QFETCH(int, steps);
    Cue* cue = f.makeCue("fade", 60000);
    cue->setVolumeA(100);
    transport()->setMainVolume(100);
    transport()->setPauseFadeDuration(fadeMs);
    transport()->setPauseFadeShowModeOnly(showModeOnly);
    transport()->setShowMode(showMode);
    QVERIFY(transport()->play(cue, true));
    // Main volume 100 and cue volume 100 give a gain of exactly 1.0 under the volume law, so the
    // fade targets below are plain fractions.
    QCOMPARE(f.fake->volume, 1.0f);
    QSignalSpy states(transport(), &AudioEngine::stateChanged);

    QElapsedTimer clock;
    clock.start();
    transport()->pause();
    if (steps == 0) {
        QCOMPARE(transport()->getState(), AudioEngine::Paused);
        QCOMPARE(f.fake->pauseCalls, 1);
        return;
    }
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
    // One move of the output's gain down to the last step's, over the fade
    // but that step.
    QCOMPARE(f.fake->volume, 1.0f / float(steps));
    QCOMPARE(f.fake->rampLengths.last(), qint64(steps - 1) * 441);
    // The output holds the cue silent where the last step ends.
    QCOMPARE(f.fake->fadeEnds.last(), qint64(steps) * 441);
    // The steps count the fade out, by its clock: where the move reaches
    // no gain it pauses, nothing plays unheard.
    int ticks = 0;
    // Bounded at steps + 1 ticks so a fade that never ends fails the comparison below instead of
    // looping forever; each tick checks that no pause happened before the fade was done.
    while (transport()->getState() == AudioEngine::Playing && ticks <= steps) {
        QCOMPARE(f.fake->pauseCalls, 0);
        f.fadeStep();
        ++ticks;
    }
    // The fade follows its own clock, so on a slow run it can finish in fewer ticks; only when the
    // test ran faster than the fade's length must every tick count as one step.
    if (clock.elapsed() < qint64(steps - 1) * AudioEngine::kPauseFadeStepMs)
        QCOMPARE(ticks, steps);  // ticks in time: each one a step
    QVERIFY(ticks >= 1 && ticks <= steps);
    QCOMPARE(transport()->getState(), AudioEngine::Paused);
    QCOMPARE(f.fake->pauseCalls, 1);
    // One stateChanged for the whole fade: the state stays Playing through the steps and changes
    // only at the final pause.
    QCOMPARE(states.count(), 1);
    QCOMPARE(f.fake->volume, 1.0f);  // full gain again while paused
}

// A pause while a fade runs cuts the fade short and pauses at once; pauseCalls of 1 shows the fade
// does not pause a second time afterwards.
void AudioEngineTest::secondPauseDuringAFadeIsImmediate()
{
    Cue* cue = f.makeCue("twice", 60000);
    QVERIFY(transport()->play(cue, true));
    transport()->pause();
    f.fadeStep();
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
    transport()->pause();
    QCOMPARE(transport()->getState(), AudioEngine::Paused);
    QCOMPARE(f.fake->pauseCalls, 1);
}

// A 40 ms fade is four steps of 10 ms, so the first step's gain is 1/4 and the move up to full
// gain spans the remaining three steps, 3 * 441 frames.
void AudioEngineTest::resumeFadesIn()
{
    Cue* cue = f.makeCue("resume", 60000);
    cue->setVolumeA(100);
    transport()->setMainVolume(100);
    transport()->setPauseFadeDuration(40);
    QVERIFY(transport()->play(cue, true));
    // The pause itself is taken without a fade, so only the resume is faded.
    transport()->setPauseFadeEnabled(false);
    transport()->pause();
    transport()->setPauseFadeEnabled(true);

    QList<float> volumesAtPlay;
    QList<qint64> rampsAtPlay;
    // onPlay snapshots the gain history at the moment the output is told to play, which proves the
    // gain was set before any sound started.
    f.fake->onPlay = [&] {
        volumesAtPlay = f.fake->volumes;
        rampsAtPlay = f.fake->rampLengths;
    };
    transport()->resume();
    f.fake->onPlay = nullptr;
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
    // Before the sound starts, it is set at the first step (nothing plays
    // unheard at no gain), then one move of the output's gain up over the
    // rest of the fade: the start's first write already rises.
    QVERIFY(volumesAtPlay.size() >= 2);
    QCOMPARE(volumesAtPlay.mid(volumesAtPlay.size() - 2), (QList<float>{0.25f, 1.0f}));
    QCOMPARE(rampsAtPlay.mid(rampsAtPlay.size() - 2), (QList<qint64>{0, qint64(3) * 441}));
    QCOMPARE(f.fake->volume, 1.0f);
    // Four steps finish the 40 ms fade; afterwards the gain sits at 1.0 with no move running, and
    // the only pause call is still the earlier one.
    for (int k = 0; k < 4; ++k)
        f.fadeStep();
    QCOMPARE(f.fake->volume, 1.0f);
    QCOMPARE(f.fake->rampLengths.last(), qint64(0));  // the fade is over
    QCOMPARE(f.fake->pauseCalls, 1);
}

// The first cue is partway into its pause fade when the second starts; the new play must stop that
// fade, or later steps would pause or quieten the new cue.
void AudioEngineTest::playCancelsARunningPauseFade()
{
    Cue* first = f.makeCue("outgoing", 60000);
    Cue* second = f.makeCue("incoming", 60000);
    second->setVolumeA(100);
    transport()->setMainVolume(100);
    QVERIFY(transport()->play(first, true));
    transport()->pause();
    for (int i = 0; i < 10; ++i)
        f.fadeStep();

    QVERIFY(transport()->play(second, true));
    // Far more steps than the fade had left, so any fade still running would have reached its
    // pause.
    for (int i = 0; i < 200; ++i)
        f.fadeStep();
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
    QCOMPARE(transport()->getCurrentCue(), second);
    QCOMPARE(f.fake->pauseCalls, 0);
    QVERIFY(f.fake->playing);
    QCOMPARE(f.fake->volume, 1.0f);
}

// The law the rows follow: (main/100)^1.5 * (cue/100)^1.5 * 10^(dB/20), with main clamped to
// 0..100 and the result capped at 2.0. Worked: 80 and 90 give 0.7155 * 0.8538 = 0.611; +8 dB gives
// 2.51, capped to 2.0; -15 dB gives 0.178.
void AudioEngineTest::volumeLaw_data()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<bool>("withCue");
    QTest::addColumn<int>("mainVolume");
    QTest::addColumn<int>("cueVolume");
    QTest::addColumn<double>("lufsDb");
    QTest::addColumn<double>("expected");
    QTest::newRow("80 x 90, 0 dB") << true << 80 << 90 << 0.0 << std::pow(0.8, 1.5) * std::pow(0.9, 1.5);
    QTest::newRow("+8 dB clamps to 2.0") << true << 100 << 100 << 8.0 << 2.0;
    QTest::newRow("-15 dB") << true << 100 << 100 << -15.0 << std::pow(10.0, -0.75);
    QTest::newRow("main above 100 is 100") << true << 150 << 100 << 0.0 << 1.0;
    QTest::newRow("main below 0 is silent") << true << -5 << 100 << 0.0 << 0.0;
    QTest::newRow("negative cue volume is silent") << true << 100 << -10 << 0.0 << 0.0;
    // A NaN loudness gain, a negative main volume or a negative cue volume each give silence
    // rather than passing through the law.
    QTest::newRow("NaN dB is silent") << true << 100 << 100 << nan << 0.0;
    // With no cue playing the loudness gain is left out, so +8 dB has no effect and only 0.8^1.5 =
    // 0.716 applies.
    QTest::newRow("without a cue only the main volume") << false << 80 << 100 << 8.0 << std::pow(0.8, 1.5);
}

void AudioEngineTest::volumeLaw()
{
    QFETCH(bool, withCue);
    QFETCH(int, mainVolume);
    QFETCH(int, cueVolume);
    QFETCH(double, lufsDb);
    QFETCH(double, expected);
    // The cue volume is set after play, because play sets the cue's own level and would replace an
    // earlier value.
    if (withCue) {
        Cue* cue = f.makeCue("gain", 60000);
        QVERIFY(transport()->play(cue, true));
        transport()->setCueVolume(cueVolume);
    }
    transport()->setLufsGain(lufsDb);
    // Main volume is set last so the gain read below is the one after every input has been
    // applied.
    transport()->setMainVolume(mainVolume);
    // Compared within 1e-5 because the output holds a float while the expected value is a double.
    QVERIFY2(std::abs(double(f.fake->volume) - expected) < 1e-5,
             qPrintable(QString::number(f.fake->volume) + " != " + QString::number(expected)));
}

void AudioEngineTest::aVolumeSwitchIsOneMoveOfTheOutput()
{
    // The output moves the gain itself, in one move to the new level over
    // the switch time. A main volume change on the way heads for the same
    // end in the time left, a pause fades from the level reached, and the
    // next cue plays at its own level at once.
    constexpr qint64 kMoveMs = 60000;  // never over while the test runs
    // 60000 ms at 44100 Hz is 2646000 frames, the full length of one switch move.
    constexpr qint64 kMoveFrames = kMoveMs * 44100 / 1000;
    const auto law = [](int main, int cue) { return float(std::pow(main / 100.0, 1.5) * std::pow(cue / 100.0, 1.5)); };
    transport()->setMainVolume(100);
    transport()->setCueVolumeRampMs(kMoveMs);
    transport()->setPauseFadeEnabled(true);
    transport()->setPauseFadeDuration(1000);
    Cue* cue = f.makeCue("switched", 600000);
    cue->setVolumeA(80);
    cue->setVolumeB(20);
    Cue* next = f.makeCue("next", 600000);
    next->setVolumeA(50);
    QVERIFY(transport()->play(cue, true));
    // A plain start applies its gain with no move.
    QCOMPARE(f.fake->rampLengths.last(), qint64(0));

    // The output is handed the end gain at once, law(100, 20) = 0.089, and moves there itself; the
    // move is the full switch length less the little time already gone, so it lies within one
    // second (44100 frames) of kMoveFrames.
    transport()->rampCueVolume(20);
    QCOMPARE(f.fake->volume, law(100, 20));
    QVERIFY(f.fake->rampLengths.last() > kMoveFrames - 44100 && f.fake->rampLengths.last() <= kMoveFrames);
    // cueVolume reports the level heard partway through the move, still close to the starting 80.
    QVERIFY(transport()->cueVolume() <= 80 && transport()->cueVolume() > 70);

    const qint64 before = f.fake->rampLengths.last();
    // A main volume change during the switch keeps the same end cue level, 20, so the target
    // becomes law(50, 20) and the move only has the time left, never more than before.
    transport()->setMainVolume(50);
    QCOMPARE(f.fake->volume, law(50, 20));
    QVERIFY(f.fake->rampLengths.last() > 0 && f.fake->rampLengths.last() <= before);

    // The fade is one move of the output from the gain it is heard at
    // (halfway through the switch) down to its last step.
    transport()->pause();
    // The pause fade's last step is a hundredth of the gain heard now (1000 ms, 100 steps); with
    // the heard cue level still above 70 that lies above 0.9 * law(50, 70) / 100.
    QVERIFY2(f.fake->volume > 0.9f * law(50, 70) / 100.0f,
             qPrintable(QStringLiteral("the fade ends at %1").arg(f.fake->volume)));
    QCOMPARE(f.fake->rampLengths.last(), qint64(99) * 441);

    // The next cue starts at its own level 50 with no move, and the running switch does not carry
    // over to it.
    QVERIFY(transport()->play(next, true));
    QCOMPARE(transport()->cueVolume(), 50);
    QCOMPARE(f.fake->volume, law(50, 50));
    QCOMPARE(f.fake->rampLengths.last(), qint64(0));
}

void AudioEngineTest::loudnessGainIsSetBeforeTheFirstBlock()
{
    // The previous cue played 8 dB up; the next one must not start there.
    transport()->setMainVolume(100);
    Cue* loud = f.makeCue("loud", 60000);
    Cue* quiet = f.makeCue("quiet", 60000);
    loud->setVolumeA(100);
    quiet->setVolumeA(100);
    // The loudness gain is set by a cueStarting handler, +8 dB for the loud cue and -12 dB for the
    // quiet one, so the check shows the new gain reaches the output before play.
    connect(transport(), &AudioEngine::cueStarting, this,
            [this, quiet](Cue* cue) { transport()->setLufsGain(cue == quiet ? -12.0 : 8.0); });
    QVERIFY(transport()->play(loud, true));
    QVERIFY(transport()->play(quiet, true));
    // Expected 10^(-12/20) = 0.251 with main and cue at 100; a gain left from the loud cue would
    // be the 2.0 cap.
    QVERIFY2(std::abs(double(f.fake->volumeAtPlay) - std::pow(10.0, -12.0 / 20.0)) < 1e-5,
             qPrintable(QString::number(f.fake->volumeAtPlay)));
}

// setCueVolume before any cue plays is dropped; the cue then plays at its own chosen level.
void AudioEngineTest::cueVolumeWithoutACueIsIgnored()
{
    transport()->setMainVolume(100);
    transport()->setCueVolume(70);
    Cue* cue = f.makeCue("choice", 60000);
    cue->setVolumeA(30);
    cue->setVolumeB(90);
    // setVolumeChoose(1) selects volume B, 90, so the gain is 0.9^1.5 = 0.854 and neither 70 nor
    // volume A's 30 shows up.
    cue->setVolumeChoose(1);
    QVERIFY(transport()->play(cue, true));
    QCOMPARE(f.fake->volume, std::pow(0.9f, 1.5f));
}

// Recovery comes after 40 ticks of a silent device; sink ticks do not count, so 40 sink ticks plus
// 39 silent ones (79) recover nothing while 80 recover once. 70 silent ticks recover once, since
// the 30 ticks after the recovery are below the limit again.
void AudioEngineTest::stallRecovery_data()
{
    // The position stands still in every row; what counts is whether the
    // output device still asks for blocks. sinkTicks: how many of the first
    // ticks the started output waits for its sink to play out what the sink
    // had queued ahead (an idle null sink: up to 2 s, 40 ticks).
    QTest::addColumn<qint64>("position");
    QTest::addColumn<bool>("deviceStalled");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("sinkTicks");
    QTest::addColumn<int>("recoveries");
    QTest::newRow("device silent for 39 ticks") << qint64(5000) << true << 39 << 0 << 0;
    QTest::newRow("device silent for 2 s") << qint64(5000) << true << 40 << 0 << 1;
    QTest::newRow("still silent a while later") << qint64(5000) << true << 70 << 0 << 1;
    QTest::newRow("silent at 0") << qint64(0) << true << 40 << 0 << 1;
    // A position standing still while the device still asks for blocks is a wait for data, not a
    // stall, however long it lasts.
    QTest::newRow("waiting for the decoder") << qint64(5000) << false << 200 << 0 << 0;
    QTest::newRow("standing at 0, nothing decoded yet") << qint64(0) << false << 200 << 0 << 0;
    QTest::newRow("at the end of the file") << qint64(60000) << false << 200 << 0 << 0;
    QTest::newRow("behind the sink's 2 s queue") << qint64(0) << true << 79 << 40 << 0;
    QTest::newRow("silent for 2 s after the sink's queue") << qint64(0) << true << 80 << 40 << 1;
}

void AudioEngineTest::stallRecovery()
{
    QFETCH(qint64, position);
    QFETCH(bool, deviceStalled);
    QFETCH(int, ticks);
    QFETCH(int, sinkTicks);
    QFETCH(int, recoveries);
    Cue* cue = f.makeCue("stall", 60000);
    QVERIFY(transport()->play(cue, true));
    f.fake->position = position;
    // endReported and the cleared seeks make the first seek after a recovery the position the cue
    // is put back to.
    f.fake->endReported = true;
    f.fake->seeks.clear();
    LogCapture log;
    // One tick with the device running, so the silence counts from here.
    f.tick();  // the device runs up to here
    f.fake->deviceStalled = deviceStalled;
    for (int i = 0; i < ticks; ++i) {
        f.fake->waitingForSink = i < sinkTicks;
        f.tick();
    }
    QCOMPARE(f.fake->reinitCalls, recoveries);
    // LogCapture counts the transport's log lines, so each recovery must both reopen the output
    // and log it.
    QCOMPARE(log.count("Device stuck detected"), recoveries);
    if (recoveries > 0) {
        // The reopened output is sent back to the position the cue stood at, including 0.
        QCOMPARE(f.fake->seeks.first(), position);
        QCOMPARE(transport()->getState(), AudioEngine::Playing);
    }
}

// The rows place the threshold at 2000 ms of server silence: 1950 ms recovers nothing, 2000 ms
// recovers once.
void AudioEngineTest::stallJudgedByTheServer_data()
{
    // The output asks for no block in every row (its thread may be kept
    // waiting); what counts is how long its server has played nothing while
    // the thread listened.
    QTest::addColumn<int>("serverSilentMs");
    QTest::addColumn<int>("recoveries");
    QTest::newRow("thread kept waiting, the server plays on") << 0 << 0;
    QTest::newRow("server silent 1.95 s") << 1950 << 0;
    QTest::newRow("server silent 2 s") << 2000 << 1;
}

void AudioEngineTest::stallJudgedByTheServer()
{
    QFETCH(int, serverSilentMs);
    QFETCH(int, recoveries);
    Cue* cue = f.makeCue("stall", 60000);
    QVERIFY(transport()->play(cue, true));
    f.fake->position = 5000;
    f.fake->endReported = true;
    LogCapture log;
    f.tick();
    f.fake->deviceStalled = true;
    f.fake->serverSilentMs = serverSilentMs;
    // 80 ticks is twice the 40-tick limit from the rows above, so only the server's silence
    // decides whether it recovers.
    for (int i = 0; i < 80; ++i)
        f.tick();
    QCOMPARE(f.fake->reinitCalls, recoveries);
    QCOMPARE(log.count("Device stuck detected"), recoveries);
}

void AudioEngineTest::failedStallRecoveryKeepsTheCue()
{
    Cue* cue = f.makeCue("dead", 60000);
    QVERIFY(transport()->play(cue, true));
    f.fake->position = 1234;
    f.fake->reinitSucceeds = false;
    QSignalSpy notices(transport(), &AudioEngine::outputStatusChanged);
    QSignalSpy finished(transport(), &AudioEngine::playbackFinished);
    QSignalSpy states(transport(), &AudioEngine::stateChanged);
    f.tick();
    f.fake->deviceStalled = true;
    // 41 ticks: one past the stall limit, enough for exactly one detection.
    for (int i = 0; i < 41; ++i)
        f.tick();
    // Meant to play, at its place, the output tried again in the background.
    QCOMPARE(notices.count(), 1);
    // The first notice reports the output interrupted and retrying; its second argument stays true
    // while the output is away.
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("音频输出中断，正在重试…"));
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
    QCOMPARE(transport()->getCurrentCue(), cue);
    QVERIFY(transport()->hasOutputFailed());
    // No playbackFinished and no stateChanged: the cue is kept as playing while the output is
    // retried.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(states.count(), 0);
    // With retry delays of 100, 200, 400 and 800 ms the fourth retry is due about 1.5 s on, well
    // inside 3 s.
    QTRY_VERIFY_WITH_TIMEOUT(f.fake->reinitCalls >= 4, 3000);
    QVERIFY(notices.last().at(1).toBool());

    // Back: the cue goes on where it was.
    f.fake->reinitSucceeds = true;
    f.fake->deviceStalled = false;
    // The engine now reports position 0, but the transport seeks back to the 1234 it held, shown
    // by the last seek.
    f.fake->position = 0;
    QTRY_VERIFY_WITH_TIMEOUT(!transport()->hasOutputFailed(), 2000);
    QVERIFY(f.fake->playing);
    QCOMPARE(f.fake->seeks.last(), qint64(1234));
    // The final notice reports the output back, with its second argument false.
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("音频输出已恢复"));
    QCOMPARE(notices.last().at(1).toBool(), false);
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
}

void AudioEngineTest::outputRetriesBackOff()
{
    // Quick at first, then once a second for as long as it takes.
    QList<int> delays;
    // Worked: the delay doubles from 100 ms per failure, so failed = 3 gives 800 ms, and from
    // failed = 4 it would be 1600 but is held at 1000.
    for (int failed = 0; failed < 8; ++failed)
        delays << AudioEngine::outputRetryDelayMs(failed);
    QCOMPARE(delays, (QList<int>{100, 200, 400, 800, 1000, 1000, 1000, 1000}));
}

void AudioEngineTest::pauseWhileTheOutputIsAwayKeepsThePosition()
{
    // The operator's F5 while the output is away pauses the cue where it
    // stands; the next F5 resumes it there once the output is back.
    Cue* cue = f.makeCue("away", 60000);
    QVERIFY(transport()->play(cue, true));
    f.fake->position = 10000;
    f.fake->playSucceeds = false;
    f.fake->reinitSucceeds = false;
    f.fake->playing = false;
    // Losing the output keeps the cue Playing with the failure flagged, as after a failed stall
    // recovery.
    Q_EMIT f.fake->outputLost();
    QVERIFY(transport()->hasOutputFailed());
    QCOMPARE(transport()->getState(), AudioEngine::Playing);

    transport()->pause();
    QCOMPARE(transport()->getState(), AudioEngine::Paused);
    const int attempts = f.fake->reinitCalls;
    // 400 ms is long enough for the first retries (100 and 200 ms) to have fired had they been
    // scheduled; a paused cue schedules none.
    QTest::qWait(400);
    QCOMPARE(f.fake->reinitCalls, attempts);  // not meant to play: no retries

    f.fake->playSucceeds = true;
    f.fake->reinitSucceeds = true;
    QSignalSpy notices(transport(), &AudioEngine::outputStatusChanged);
    // Resume reopens the output itself at once, with no retry wait, and keeps the 10000 ms
    // position.
    transport()->resume();
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
    QVERIFY(f.fake->playing);
    QCOMPARE(f.fake->position, qint64(10000));
    QVERIFY(!transport()->hasOutputFailed());
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("音频输出已恢复"));
}

// A cue stored as 10000 ms with loop region 0..10000. The rows put the threshold between 150 and
// 350 ms: a longer decode of 350 ms rewrites both the length and the loop end, while 150 ms leaves
// them.
void AudioEngineTest::storedLengthFollowsOnlyACompleteDecode_data()
{
    QTest::addColumn<qint64>("decoded");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("badFile");
    QTest::addColumn<qint64>("expectedDuration");
    QTest::addColumn<qint64>("expectedLoopEnd");
    QTest::addColumn<bool>("expectedBadFile");
    // Stored: 10000 ms with the loop region 0..10000.
    QTest::newRow("350 ms longer") << qint64(10350) << true << false << qint64(10350) << qint64(10350) << false;
    QTest::newRow("150 ms longer") << qint64(10150) << true << false << qint64(10000) << qint64(10000) << false;
    QTest::newRow("shorter, whole file decoded")
        << qint64(6000) << true << false << qint64(6000) << qint64(6000) << false;
    // A shorter length counts only when the whole file decoded; a read error that cut it short
    // leaves the stored 10000.
    QTest::newRow("shorter, cut by a read error")
        << qint64(6000) << false << false << qint64(10000) << qint64(10000) << false;
    // A file marked bad is not believed while it decodes; once the whole of
    // it has decoded, it is a good file again and its length counts.
    QTest::newRow("bad file, decoding") << qint64(10350) << false << true << qint64(10000) << qint64(10000) << true;
    QTest::newRow("bad file, decoded") << qint64(10350) << true << true << qint64(10350) << qint64(10350) << false;
}

void AudioEngineTest::storedLengthFollowsOnlyACompleteDecode()
{
    QFETCH(qint64, decoded);
    QFETCH(bool, complete);
    QFETCH(bool, badFile);
    QFETCH(qint64, expectedDuration);
    QFETCH(qint64, expectedLoopEnd);
    QFETCH(bool, expectedBadFile);
    Cue* cue = f.makeCue("length", 10000, 0, 10000);
    cue->setBadFile(badFile);
    // Saved first so the stored values are the base the decode is compared against.
    cue->saveToDatabase(false);
    QVERIFY(transport()->play(cue, true));
    f.fake->duration = decoded;
    f.fake->decodeComplete = complete;
    f.fake->decodedLength = complete ? -2 : -1;  // the data's length is known once it is whole
    f.fake->position = 1000;
    // One tick is where the transport compares the decoded length with the stored one.
    f.tick();
    QCOMPARE(cue->durationMs(), expectedDuration);
    QCOMPARE(cue->loopEndMs(), expectedLoopEnd);
    QCOMPARE(cue->isBadFile(), expectedBadFile);
}

void AudioEngineTest::queuedCueKeepsItsStopAtEndRule()
{
    Cue* a = f.makeCue("qa", 60000);
    Cue* b = f.makeCue("qb", 60000);
    // The fifth makeCue argument 0 gives the play mode under which this cue would not end on its
    // own.
    Cue* c = f.makeCue("qc", 60000, 0, 0, 0);  // endless in the custom modes
    f.fake->crossfadeEnabled = true;
    QVERIFY(transport()->play(a, true));
    // With crossfade on, starting b while a plays mixes into b rather than loading it.
    QVERIFY(transport()->play(b, true));  // crossfades
    QVERIFY(f.fake->crossfading);
    f.tick();
    // play returns false while the mix runs: c waits in the queue, and the current cue stays b.
    QVERIFY(!transport()->play(c, true));  // queued behind the mix
    QCOMPARE(transport()->getCurrentCue(), b);

    f.fake->crossfading = false;
    f.fake->loaded = b;
    // Once the mix is over and b is loaded, the next tick starts c.
    f.tick();
    QCOMPARE(transport()->getCurrentCue(), c);
    // c starts with the finishAtEnd it was queued with (true), not with its endless mode.
    QVERIFY(transport()->finishAtEnd);
}

void AudioEngineTest::stopDropsTheQueuedCue()
{
    Cue* a = f.makeCue("sa", 60000);
    Cue* b = f.makeCue("sb", 60000);
    Cue* c = f.makeCue("sc", 60000);
    Cue* d = f.makeCue("sd", 60000);
    f.fake->crossfadeEnabled = true;
    QVERIFY(transport()->play(a, true));
    QVERIFY(transport()->play(b, true));
    f.tick();
    // c is queued behind the a-to-b mix, then stop clears that queue.
    QVERIFY(!transport()->play(c, true));
    transport()->stop();

    QVERIFY(transport()->play(d, true));
    f.tick();
    QCOMPARE(transport()->getCurrentCue(), d);
    // The next mix ends: nothing queued before the stop may come in now.
    Cue* e = f.makeCue("se", 60000);
    QVERIFY(transport()->play(e, true));
    f.tick();
    f.fake->crossfading = false;
    f.fake->loaded = e;
    f.tick();
    QCOMPARE(transport()->getCurrentCue(), e);
    QVERIFY(!f.fake->crossfadeRequests.contains(c));
    // Only a and d were loaded; b and e came in through crossfade requests, and c appears in
    // neither list.
    QCOMPARE(f.fake->loadCalls, 2);  // a and d, never c
}

void AudioEngineTest::failedStartTellsTheOperator_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QString>("message");
    // The messages differ by cause: a missing file names the file with its .wav extension, a load
    // the engine refuses names the cue.
    QTest::newRow("missing file") << false << QStringLiteral("文件不存在：gone.wav");
    QTest::newRow("engine refuses") << true << QStringLiteral("加载音频文件失败：gone");
}

void AudioEngineTest::failedStartTellsTheOperator()
{
    QFETCH(bool, fileExists);
    QFETCH(QString, message);
    Cue* playing = f.makeCue("before", 60000);
    // The sixth makeCue argument decides whether the cue's file exists on disk.
    Cue* cue = f.makeCue("gone", 60000, 0, 0, 1, fileExists);
    QVERIFY(transport()->play(playing, true));
    f.fake->loadSucceeds = false;
    QSignalSpy errors(transport(), &AudioEngine::errorOccurred);
    QSignalSpy finished(transport(), &AudioEngine::playbackFinished);
    QSignalSpy states(transport(), &AudioEngine::stateChanged);

    // A failed start returns false, reports one error and one playbackFinished, and leaves no
    // current cue, without a stateChanged emission.
    QVERIFY(!transport()->play(cue, true));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(states.count(), 0);
    QCOMPARE(transport()->getState(), AudioEngine::Stopped);
    QVERIFY(!transport()->getCurrentCue());
    // The cue that played before does not sound on unseen.
    QVERIFY(!f.fake->playing);
}

void AudioEngineTest::positionBeforeTheLoopStartJumpsToIt()
{
    Cue* cue = f.makeCue("jump", 60000, 20000, 40000);
    QVERIFY(transport()->play(cue, true));
    f.fake->position = 5000;
    // A tick seeing position 5000, before the loop start of 20000, seeks the output up to the loop
    // start.
    f.tick();
    QCOMPARE(f.fake->seeks.last(), qint64(20000));
}

void AudioEngineTest::cueWithoutPeaksAsksForThem()
{
    RecordingParseQueue queue;
    transport()->setTrackListManager(&queue);
    Cue* bare = f.makeCue("bare", 60000);
    Cue* drawn = f.makeCue("drawn", 60000);
    // 2000 peaks count as a drawn waveform, so this cue asks for none.
    drawn->setWaveform(QList<float>(2000, 0.5f));
    QVERIFY(transport()->play(drawn, true));
    QVERIFY(queue.requests.isEmpty());
    QVERIFY(transport()->play(bare, true));
    QCOMPARE(queue.requests.size(), 1);
    QCOMPARE(queue.requests.first().first, bare);
    // Priority false: the cue already plays, so its peaks join the queue at normal priority.
    QCOMPARE(queue.requests.first().second, false);
    // Unset before the local queue goes out of scope, so the transport keeps no pointer to it.
    transport()->setTrackListManager(nullptr);
}

// Each row switches the device from one transport state; the body checks that state, cue and
// position survive the switch.
void AudioEngineTest::outputDeviceSwitch_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("while playing") << "playing";
    QTest::newRow("while paused") << "paused";
    QTest::newRow("during a crossfade") << "mix";
    QTest::newRow("during a pre-wait") << "pre-wait";
}

void AudioEngineTest::outputDeviceSwitch()
{
    // Only the device changes: the engine keeps the cue, the position and a
    // running mix, and what waits goes on waiting.
    QFETCH(QString, during);
    Cue* a = f.makeCue("device", 60000);
    Cue* b = f.makeCue("device-next", 60000);
    transport()->setPauseFadeEnabled(false);
    if (during == "pre-wait") {
        a->setPreWait(3000);
        QVERIFY(transport()->play(a, false));
        QVERIFY(transport()->isPreWaitActive());
    } else {
        QVERIFY(transport()->play(a, true));
        // Position set only when playing; in the pre-wait row nothing has played, so the position
        // stays 0.
        f.fake->position = 12345;
    }
    if (during == "paused")
        transport()->pause();
    if (during == "mix") {
        transport()->setCrossfadeEnabled(true);
        QVERIFY(transport()->play(b, true));
        QVERIFY(f.fake->isCrossfading());
    }
    const int loads = f.fake->loadCalls;
    const int plays = f.fake->playCalls;
    const int seeks = int(f.fake->seeks.size());
    const AudioEngine::State state = transport()->getState();
    Cue* current = transport()->getCurrentCue();
    QSignalSpy states(transport(), &AudioEngine::stateChanged);

    transport()->setOutputDevice("USB Audio");
    QCOMPARE(f.fake->deviceName, QStringLiteral("USB Audio"));
    QCOMPARE(states.count(), 0);
    QCOMPARE(transport()->getState(), state);
    QCOMPARE(transport()->getCurrentCue(), current);
    QCOMPARE(f.fake->loadCalls, loads);
    QCOMPARE(int(f.fake->seeks.size()), seeks);
    QCOMPARE(f.fake->position, during == "pre-wait" ? qint64(0) : qint64(12345));
    if (during == "playing" || during == "mix") {
        // Only a cue that was sounding is told to play again, once, on the new device; paused or
        // waiting cues stay silent.
        QCOMPARE(f.fake->playCalls, plays + 1);  // the output goes on on the new device
        QVERIFY(f.fake->playing);
    } else {
        QCOMPARE(f.fake->playCalls, plays);
        QVERIFY(!f.fake->playing);
    }
    if (during == "mix") {
        QVERIFY(f.fake->isCrossfading());
        // A mix keeps both sides across the switch: a is still loaded and b is still its target.
        QCOMPARE(f.fake->loaded.data(), a);  // still mixing from a into b
        QCOMPARE(f.fake->mixTarget.data(), b);
    }
    if (during == "pre-wait") {
        // Calls the pre-wait's timeout slot directly instead of waiting the 3 s; the wait that
        // went on across the switch then starts the cue on the new device.
        QMetaObject::invokeMethod(transport(), "onPreWaitTimeout", Qt::DirectConnection);
        QCOMPARE(f.fake->playCalls, plays + 1);
        QCOMPARE(states.count(), 1);
        QVERIFY(f.fake->playing);
    }
}

void AudioEngineTest::outputDeviceThatFailsIsRetried()
{
    Cue* cue = f.makeCue("gone", 60000);
    QVERIFY(transport()->play(cue, true));
    f.fake->position = 2000;
    f.fake->playSucceeds = false;
    QSignalSpy errors(transport(), &AudioEngine::errorOccurred);
    QSignalSpy states(transport(), &AudioEngine::stateChanged);
    QSignalSpy finished(transport(), &AudioEngine::playbackFinished);
    transport()->setOutputDevice("USB Audio");
    // At least one error: the engine's own messages are passed on, so their count is not fixed.
    QVERIFY(errors.count() >= 1);  // the engine's own message, relayed
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
    QVERIFY(transport()->hasOutputFailed());
    QCOMPARE(states.count(), 0);
    QCOMPARE(transport()->getCurrentCue(), cue);
    QCOMPARE(finished.count(), 0);

    f.fake->playSucceeds = true;
    // The transport retries in the background; once play succeeds it seeks back to 2000, where the
    // cue stood.
    QTRY_VERIFY_WITH_TIMEOUT(f.fake->playing, 2000);
    QCOMPARE(f.fake->seeks.last(), qint64(2000));
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
    QVERIFY(!transport()->hasOutputFailed());
}

// One row per way a cue can start sounding; in each the device then refuses to play.
void AudioEngineTest::everyStartChecksTheDevice_data()
{
    QTest::addColumn<QString>("start");
    QTest::newRow("normal start") << "normal";
    QTest::newRow("end of a pre-wait") << "pre-wait";
    QTest::newRow("resume") << "resume";
    QTest::newRow("resume with fade-in") << "resume fading";
    QTest::newRow("stalled device reopened") << "stall";
}

// A device that fails to start plays nothing: whatever started the cue, the
// transport notices and the operator is told.
void AudioEngineTest::everyStartChecksTheDevice()
{
    QFETCH(QString, start);
    Cue* cue = f.makeCue("nostart", 60000);
    QSignalSpy errors(transport(), &AudioEngine::errorOccurred);
    // The pause fade is on only for the row that resumes with a fade-in.
    transport()->setPauseFadeEnabled(start == "resume fading");
    if (start == "normal") {
        f.fake->playSucceeds = false;
        QVERIFY(transport()->play(cue, true));
    } else if (start == "pre-wait") {
        cue->setPreWait(3000);
        QVERIFY(transport()->play(cue, false));
        QVERIFY(transport()->isPreWaitActive());
        QVERIFY(!transport()->hasOutputFailed());
        f.fake->playSucceeds = false;
        QMetaObject::invokeMethod(transport(), "onPreWaitTimeout", Qt::DirectConnection);
    } else if (start.startsWith("resume")) {
        QVERIFY(transport()->play(cue, true));
        // The pause is taken without a fade, and the fade setting is put back just before resume,
        // so only the resume differs between the two resume rows.
        transport()->setPauseFadeEnabled(false);
        transport()->pause();
        QCOMPARE(transport()->getState(), AudioEngine::Paused);
        transport()->setPauseFadeEnabled(start == "resume fading");
        f.fake->playSucceeds = false;
        transport()->resume();
    } else if (start == "stall") {
        QVERIFY(transport()->play(cue, true));
        f.tick();
        f.fake->deviceStalled = true;
        f.fake->playSucceeds = false;
        // kStuckTickLimit ticks of a silent device trigger one reopen, whose play then fails.
        for (int i = 0; i < AudioEngine::kStuckTickLimit; ++i)
            f.tick();
        QCOMPARE(f.fake->reinitCalls, 1);
    }
    QVERIFY(!f.fake->playing);
    // In every row the cue stays current with the failure flagged, rather than being dropped.
    QVERIFY2(transport()->hasOutputFailed(), "the transport did not notice the silent device");
    QVERIFY(errors.count() >= 1);
    QCOMPARE(transport()->getCurrentCue(), cue);
}

void AudioEngineTest::crossfadeSwitchedOffWhilePreparedRestartsTheCue()
{
    Cue* a = f.makeCue("pa", 60000);
    Cue* b = f.makeCue("pb", 60000, 10000, 50000);
    transport()->setCrossfadeEnabled(true);
    QVERIFY(transport()->play(a, true));
    // The engine decodes b before it can mix it in.
    f.fake->crossfadeAccepted = true;
    // b is accepted as a crossfade, then scripted as still decoding; meanwhile the transport
    // reports b's loop start, 10000, as the position.
    QVERIFY(transport()->play(b, true));
    f.fake->crossfading = false;
    f.fake->crossfadeDecoding = true;
    f.fake->pendingCue = b;
    QCOMPARE(transport()->getCurrentPosition(), qint64(10000));

    QSignalSpy current(transport(), &AudioEngine::currentCueChanged);
    // Switching crossfade off while b is only prepared loads and plays b alone from its loop
    // start, announcing the current cue once.
    transport()->setCrossfadeEnabled(false);
    QVERIFY(!transport()->isCrossfadeEnabled());
    QVERIFY(!f.fake->crossfadeEnabled);
    QCOMPARE(f.fake->loaded.data(), b);
    QCOMPARE(f.fake->seeks.last(), qint64(10000));
    QVERIFY(f.fake->playing);
    QCOMPARE(current.count(), 1);
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
}

void AudioEngineTest::preparedCrossfadeRefusedStartsTheCueAlone_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("file there") << true;
    QTest::newRow("file gone meanwhile") << false;
}

void AudioEngineTest::preparedCrossfadeRefusedStartsTheCueAlone()
{
    QFETCH(bool, fileExists);
    Cue* a = f.makeCue("ra", 60000);
    Cue* b = f.makeCue("rb", 60000, 5000, 40000);
    transport()->setCrossfadeEnabled(true);
    QVERIFY(transport()->play(a, true));
    // The scripted engine mixes at once; the next lines turn that into a prepared crossfade that
    // the engine then refuses.
    QVERIFY(transport()->play(b, true));  // the fake mixes at once; pretend it decodes first
    f.fake->crossfading = false;
    f.fake->pendingCue = b;
    f.fake->crossfadeAccepted = false;
    if (!fileExists)
        QFile::remove(b->filePath());

    QSignalSpy errors(transport(), &AudioEngine::errorOccurred);
    QSignalSpy finished(transport(), &AudioEngine::playbackFinished);
    // The decode being ready with the crossfade refused starts b alone from its loop start, 5000.
    Q_EMIT f.fake->crossfadeDecodeReady();
    if (fileExists) {
        QCOMPARE(transport()->getCurrentCue(), b);
        QCOMPARE(f.fake->loaded.data(), b);
        QCOMPARE(f.fake->seeks.last(), qint64(5000));
        QVERIFY(f.fake->playing);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(finished.count(), 0);
    } else {
        // With the file gone, the start fails as any failed start does: no current cue, one error
        // naming the file, one playbackFinished.
        QVERIFY(!transport()->getCurrentCue());
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("文件不存在：rb.wav"));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!f.fake->playing);
    }
}

// The cue ends when there is nothing at all to repeat: no data, or data ending before the loop
// start. Data cut short with an unset region still loops back to 0, and a whole file loops back to
// its loop start.
void AudioEngineTest::endOfDataWithNothingToRepeat_data()
{
    // A cue of 10 s (loop start 5 s where given), endless in a custom mode,
    // whose data ends at `decoded` ms.
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("decoded");
    QTest::addColumn<bool>("crossfade");
    QTest::addColumn<bool>("ends");
    QTest::newRow("nothing decoded") << qint64(0) << qint64(0) << false << true;
    QTest::newRow("nothing decoded, crossfade on") << qint64(0) << qint64(0) << true << true;
    QTest::newRow("data ends before the loop start") << qint64(5000) << qint64(3000) << false << true;
    QTest::newRow("data cut short, region still there") << qint64(0) << qint64(3000) << false << false;
    QTest::newRow("whole file") << qint64(5000) << qint64(10000) << false << false;
}

void AudioEngineTest::endOfDataWithNothingToRepeat()
{
    QFETCH(qint64, loopStart);
    QFETCH(qint64, decoded);
    QFETCH(bool, crossfade);
    QFETCH(bool, ends);
    // Loop end 10000 when a loop start is given, otherwise an unset region (0, 0); the fifth
    // argument 0 makes the cue endless.
    Cue* cue = f.makeCue("hollow", 10000, loopStart, loopStart > 0 ? 10000 : 0, 0);
    transport()->setCrossfadeEnabled(crossfade);
    transport()->autoAdvance = true;
    QVERIFY(transport()->play(cue, false));
    f.fake->decodedLength = decoded;
    // The position stands where the data ends, or at the loop start if that lies further.
    f.fake->position = std::max(decoded, loopStart);
    f.fake->decodeComplete = decoded == 10000;
    QSignalSpy finished(transport(), &AudioEngine::playbackFinished);
    f.fake->seeks.clear();

    Q_EMIT f.fake->playbackFinished();
    if (ends) {
        // However often it is reported: a cue with nothing to play ends once.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(transport()->getState(), AudioEngine::Stopped);
        // endedWithoutSound reports that the cue ended having had nothing to play.
        QVERIFY(transport()->endedWithoutSound());
        QVERIFY(!f.fake->playing);  // nothing to crossfade from
        QVERIFY(f.fake->seeks.isEmpty());
    } else {
        QCOMPARE(finished.count(), 0);
        // A cue that can repeat is seeked back to its loop start once and plays on without
        // finishing.
        QCOMPARE(f.fake->seeks, QList<qint64>{loopStart});
        QCOMPARE(transport()->getState(), AudioEngine::Playing);
        QVERIFY(!transport()->endedWithoutSound());
    }
    // End of data is reported five more times with ticks between; playbackFinished must still come
    // at most once.
    for (int i = 0; i < 5; ++i) {
        f.fake->position = std::max(decoded, loopStart);
        Q_EMIT f.fake->playbackFinished();
        f.tick();
    }
    QVERIFY(finished.count() <= 1);
    QCOMPARE(transport()->getState(), ends ? AudioEngine::Stopped : AudioEngine::Playing);
}

void AudioEngineTest::preparedCrossfadeGoesOnAfterAPause()
{
    Cue* a = f.makeCue("pause-a", 60000);
    Cue* b = f.makeCue("pause-b", 60000, 5000, 40000);
    transport()->setCrossfadeEnabled(true);
    transport()->setPauseFadeEnabled(false);
    QVERIFY(transport()->play(a, true));
    QVERIFY(transport()->play(b, true));  // the fake mixes at once; pretend it waits for b's data
    f.fake->crossfading = false;
    f.fake->crossfadeDecoding = true;
    f.fake->pendingCue = b;
    f.fake->crossfadeRequests.clear();
    // While b's data is still decoding, a tick asks the engine for no crossfade.
    f.tick();
    QVERIFY(f.fake->crossfadeRequests.isEmpty());

    transport()->pause();
    f.fake->crossfadeDecoding = false;  // its data comes while paused
    // b's data arrives during the pause: the crossfade is held back rather than started on a
    // paused transport.
    Q_EMIT f.fake->crossfadeDecodeReady();
    QVERIFY(f.fake->crossfadeRequests.isEmpty());
    QVERIFY(!f.fake->crossfading);

    QSignalSpy finished(transport(), &AudioEngine::playbackFinished);
    // Resume sends the held crossfade to b, once, and the cue goes on as b without finishing.
    transport()->resume();
    QCOMPARE(f.fake->crossfadeRequests, QList<Cue*>{b});
    QVERIFY(f.fake->crossfading);
    QCOMPARE(transport()->getCurrentCue(), b);
    QCOMPARE(transport()->getState(), AudioEngine::Playing);
    QCOMPARE(finished.count(), 0);
}

void AudioEngineTest::levelTicksOnlyWhileACuePlays()
{
    // Idle, nothing wakes the window for the meter.
    QSignalSpy levels(transport(), &AudioEngine::levelUpdated);
    // Four level intervals with nothing playing: no level ticks at all.
    QTest::qWait(4 * AudioEngine::kLevelIntervalMs);
    QCOMPARE(levels.count(), 0);

    Cue* cue = f.makeCue("level", 60000);
    f.fake->peak = 0.5f;
    // No pre-wait is set, so finishAtEnd false still plays at once, and the meter soon shows the
    // scripted 0.5 peak.
    QVERIFY(transport()->play(cue, false));
    QTRY_VERIFY(!levels.isEmpty() && levels.last().first().toFloat() == 0.5f);

    // Paused or stopped, the meter falls to zero once and the ticks rest.
    for (const bool pause : {true, false}) {
        if (pause)
            transport()->pause();
        else
            transport()->stop();
        QTRY_COMPARE(levels.last().first().toFloat(), 0.0f);
        const qsizetype ticks = levels.count();
        QTest::qWait(4 * AudioEngine::kLevelIntervalMs);
        QCOMPARE(levels.count(), ticks);
        if (pause) {
            transport()->resume();
            // After resume the ticks start again and show the peak.
            QTRY_COMPARE(levels.last().first().toFloat(), 0.5f);
        }
    }
}

QTEST_GUILESS_MAIN(AudioEngineTest)
#include "AudioEngineTest.moc"
