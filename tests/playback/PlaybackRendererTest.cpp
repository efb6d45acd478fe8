#include "model/Cue.h"
#include "playback/CrossfadeCurve.h"
#include "playback/CrossfadePlan.h"
#include "playback/CueSnapshot.h"
#include "audiofile/PcmBuffer.h"
#include "playback/PlaybackRenderer.h"

#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = PlaybackRenderer::kSampleRate;
constexpr float kLeft = 0.5f;
constexpr float kRight = -0.25f;

quint64 msToFrame(qint64 ms)
{
    return quint64(double(kRate) * double(ms) / 1000.0);
}

// A constant signal, distinct on each channel, so every output sample shows
// the gain applied to it.
std::shared_ptr<PcmBuffer> constantBuffer(qint64 frames, bool complete = true, float left = kLeft,
                                          float right = kRight)
{
    auto buffer = std::make_shared<PcmBuffer>(frames);
    std::vector<float> samples(size_t(frames) * 2);
    for (qint64 i = 0; i < frames; ++i) {
        samples[size_t(i) * 2] = left;
        samples[size_t(i) * 2 + 1] = right;
    }
    buffer->append(samples.data(), frames);
    if (complete)
        buffer->finish(PcmBuffer::State::Complete);
    return buffer;
}

struct Output {
    std::vector<float> samples;
    float left(qint64 frame) const { return samples[size_t(frame) * 2]; }
    float right(qint64 frame) const { return samples[size_t(frame) * 2 + 1]; }
    bool silent() const
    {
        for (float s : samples)
            if (s != 0.0f)
                return false;
        return true;
    }
};

// Renders frames in device-sized blocks, as the callback is called.
Output render(PlaybackRenderer& renderer, qint64 frames, qint64 block = 512)
{
    Output out;
    out.samples.assign(size_t(frames) * 2, 1234.0f);
    for (qint64 done = 0; done < frames; done += block)
        renderer.render(out.samples.data() + done * 2, std::min(block, frames - done));
    return out;
}

// A tone on both channels (the right a quarter period on): every frame
// moves, so a step that does not belong to it shows.
std::shared_ptr<PcmBuffer> toneBuffer(qint64 frames, double frequency, float amplitude = 0.8f)
{
    auto buffer = std::make_shared<PcmBuffer>(frames);
    std::vector<float> samples(size_t(frames) * 2);
    for (qint64 i = 0; i < frames; ++i) {
        const double phase = 2.0 * M_PI * frequency * double(i) / kRate;
        samples[size_t(i) * 2] = amplitude * float(std::sin(phase));
        samples[size_t(i) * 2 + 1] = amplitude * float(std::cos(phase));
    }
    buffer->append(samples.data(), frames);
    buffer->finish(PcmBuffer::State::Complete);
    return buffer;
}

float largestStep(const Output& out, qint64 from, qint64 to)
{
    float step = 0.0f;
    for (qint64 f = std::max<qint64>(from, 1); f < to; ++f)
        step = std::max({step, std::fabs(out.left(f) - out.left(f - 1)), std::fabs(out.right(f) - out.right(f - 1))});
    return step;
}

// Renders from ms - 150 (past the de-click ramp of the jump) to just after
// ms and returns the output frame that lies at ms.
std::pair<float, float> sampleAt(PlaybackRenderer& renderer, qint64 ms)
{
    const qint64 from = ms - 150;
    renderer.seek(msToFrame(from), from);
    const qint64 offset = qint64(msToFrame(ms) - msToFrame(from));
    const Output out = render(renderer, offset + 1);
    return {out.left(offset), out.right(offset)};
}

// A linear mix into incoming over lengthFrames, the outgoing cue's data
// ending 10 s in.
PlaybackRenderer::CrossfadeSetup linearMixInto(PcmBuffer* incoming, const CueSnapshot* incomingCue,
                                               quint64 lengthFrames)
{
    PlaybackRenderer::CrossfadeSetup setup;
    setup.incoming = incoming;
    setup.incomingCue = incomingCue;
    setup.incomingDurationMs = incomingCue ? incomingCue->durationMs : 0;
    setup.lengthFrames = lengthFrames;
    setup.outgoingEndFrame = quint64(10 * kRate);
    setup.curve = int(CrossfadeCurve::Linear);
    return setup;
}

}  // namespace

class PlaybackRendererTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void staysSilentUntilEnoughIsDecoded_data();
    void staysSilentUntilEnoughIsDecoded();
    void rampsInAfterStartsAndJumps_data();
    void rampsInAfterStartsAndJumps();
    void fadesOverTheLoopRegion_data();
    void fadesOverTheLoopRegion();
    void appliesEnvelopesPanAndVolume_data();
    void appliesEnvelopesPanAndVolume();
    void reportsTheEndExactlyOnce_data();
    void reportsTheEndExactlyOnce();
    void seekBeyondTheDecodedPartWaits();
    void staysSilentWhileTheOutputIsLost();
    void heldGainKeepsTheOutgoingLevel();
    void levelChangesMoveOverAFewMs_data();
    void levelChangesMoveOverAFewMs();
    void backToBackCueFollowsAsRecorded();
    void crossfadeCurves_data();
    void crossfadeCurves();
    void crossfadeMixesAndHandsOver();
    void crossfadeToSilenceEndsOnce();
    void crossfadeWithinOneFileReadsOneBuffer();
    void crossfadeGoesOnWhenTheOutgoingCueIsGone();
    void outgoingCueIsSilentPastItsEnd();
    void incomingCueWaitsForItsData();
    void snapshotEnvelopesMatchTheCue();
    void endsFallToSilenceOverAFewMs_data();
    void endsFallToSilenceOverAFewMs();
    void loopSeamsKeepTheSoundGoing_data();
    void loopSeamsKeepTheSoundGoing();
    void wrapByTheTransportIsASeam_data();
    void wrapByTheTransportIsASeam();
    void rendersAgainFromAMark_data();
    void rendersAgainFromAMark();
    void rendersAgainAcrossWhatWasOnlyRendered_data();
    void rendersAgainAcrossWhatWasOnlyRendered();
    void neverRendersAgainAcrossWhatWasSeen_data();
    void neverRendersAgainAcrossWhatWasSeen();
};

void PlaybackRendererTest::staysSilentUntilEnoughIsDecoded_data()
{
    QTest::addColumn<qint64>("decoded");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("sound");
    QTest::newRow("2204 frames, decoding") << qint64(2204) << false << false;
    QTest::newRow("2205 frames, decoding") << qint64(2205) << false << true;
    QTest::newRow("100 frames, complete") << qint64(100) << true << true;
}

void PlaybackRendererTest::staysSilentUntilEnoughIsDecoded()
{
    QFETCH(qint64, decoded);
    QFETCH(bool, complete);
    QFETCH(bool, sound);
    auto buffer = constantBuffer(decoded, complete);
    CueSnapshot cue;
    cue.durationMs = 1000;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.play();

    const Output out = render(renderer, 64);
    QCOMPARE(!out.silent(), sound);
    QCOMPARE(renderer.positionFrames(), sound ? quint64(64) : quint64(0));
    QCOMPARE(renderer.endReports(), quint64(0));
}

void PlaybackRendererTest::rampsInAfterStartsAndJumps_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("start at the beginning of the audio") << "start";
    QTest::newRow("start inside the audio") << "start inside";
    QTest::newRow("resume after pause") << "resume";
    QTest::newRow("seek inside the decoded part") << "seek";
}

void PlaybackRendererTest::rampsInAfterStartsAndJumps()
{
    QFETCH(QString, action);
    // Left rises along the file so that a jump is a discontinuity.
    const qint64 frames = 5 * kRate;
    auto buffer = std::make_shared<PcmBuffer>(frames);
    std::vector<float> samples(size_t(frames) * 2);
    for (qint64 i = 0; i < frames; ++i) {
        samples[size_t(i) * 2] = float(i) / float(frames);
        samples[size_t(i) * 2 + 1] = kRight;
    }
    buffer->append(samples.data(), frames);
    buffer->finish(PcmBuffer::State::Complete);
    CueSnapshot cue;
    cue.durationMs = 5000;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    quint64 jumpTo = 0;
    if (action == "start inside") {
        jumpTo = msToFrame(1000);
        renderer.seek(jumpTo, 1000);
    }
    renderer.play();

    float rampFrom = 0.0f;
    if (action != "start" && action != "start inside") {
        const Output before = render(renderer, 10000);
        rampFrom = before.left(9999);
        if (action == "resume") {
            renderer.pause();
            QVERIFY(render(renderer, 512).silent());
            rampFrom = 0.0f;  // silence was the last thing heard
            renderer.play();
            jumpTo = 10000;
        } else {
            jumpTo = msToFrame(3000);
            renderer.seek(jumpTo, 3000);
        }
    }

    // The whole ramp blends from what was heard before the start or jump,
    // across the device's blocks: frames 256 and 257 are as smooth as 100.
    // A start at the first frame of the audio is heard as recorded.
    const Output out = render(renderer, 6000, 256);
    constexpr qint64 kRamp = PlaybackRenderer::kDeclickFrames;
    QCOMPARE(kRamp, qint64(441));  // 10 ms: a start inside the audio rises no slower
    for (qint64 i : {qint64(0), qint64(1), qint64(100), qint64(255), qint64(256), qint64(257), kRamp - 1, kRamp,
                     qint64(5000)}) {
        const float from = rampFrom;
        const float source = samples[size_t(jumpTo + quint64(i)) * 2];
        const float a = action == "start" || i >= kRamp ? 1.0f : float(i) / float(kRamp);
        QVERIFY2(std::fabs(out.left(i) - (a * source + (1.0f - a) * from)) < 1e-6f,
                 qPrintable(QString("frame %1: %2").arg(i).arg(out.left(i))));
    }
    QCOMPARE(renderer.positionFrames(), jumpTo + 6000);
}

void PlaybackRendererTest::fadesOverTheLoopRegion_data()
{
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("loopEnd");
    QTest::addColumn<bool>("fadeEnabled");
    QTest::addColumn<qint64>("fadeIn");
    QTest::addColumn<qint64>("fadeOut");
    QTest::addColumn<qint64>("atMs");
    QTest::addColumn<double>("gain");

    // A 10 s region (2..12 s) of a 15 s file.
    QTest::newRow("fade-out half 1 s before the end") << qint64(2000) << qint64(12000) << true << qint64(0)
                                                       << qint64(2000) << qint64(11000) << 0.5;
    QTest::newRow("fade-out silent at the end") << qint64(2000) << qint64(12000) << true << qint64(0) << qint64(2000)
                                                << qint64(12000) << 0.0;
    QTest::newRow("fade-out not yet begun") << qint64(2000) << qint64(12000) << true << qint64(0) << qint64(2000)
                                            << qint64(9000) << 1.0;
    QTest::newRow("fade-in halfway") << qint64(2000) << qint64(12000) << true << qint64(1000) << qint64(0)
                                     << qint64(2500) << 0.5;
    QTest::newRow("overlapping fades multiply") << qint64(2000) << qint64(12000) << true << qint64(8000)
                                                << qint64(4000) << qint64(9000) << (7.0 / 8.0) * (3.0 / 4.0);
    QTest::newRow("fade of 10 ms is ignored") << qint64(2000) << qint64(12000) << true << qint64(10) << qint64(10)
                                              << qint64(2005) << 1.0;
    QTest::newRow("fades off") << qint64(2000) << qint64(12000) << false << qint64(1000) << qint64(2000)
                               << qint64(11000) << 1.0;
    QTest::newRow("no region: whole file") << qint64(0) << qint64(0) << true << qint64(0) << qint64(2000)
                                           << qint64(14000) << 0.5;
    QTest::newRow("loop end past the data: the data's end") << qint64(0) << qint64(20000) << true << qint64(0)
                                                            << qint64(2000) << qint64(14000) << 0.5;
}

void PlaybackRendererTest::fadesOverTheLoopRegion()
{
    QFETCH(qint64, loopStart);
    QFETCH(qint64, loopEnd);
    QFETCH(bool, fadeEnabled);
    QFETCH(qint64, fadeIn);
    QFETCH(qint64, fadeOut);
    QFETCH(qint64, atMs);
    QFETCH(double, gain);

    auto buffer = constantBuffer(15 * kRate);
    CueSnapshot cue;
    cue.durationMs = 15000;
    cue.loopStartMs = loopStart;
    cue.loopEndMs = loopEnd;
    cue.fadeEnabled = fadeEnabled;
    cue.fadeInMs = fadeIn;
    cue.fadeOutMs = fadeOut;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.play();

    const auto [left, right] = sampleAt(renderer, atMs);
    QVERIFY2(std::fabs(left - kLeft * gain) < 1e-5, qPrintable(QString::number(left)));
    QVERIFY2(std::fabs(right - kRight * gain) < 1e-5, qPrintable(QString::number(right)));
}

void PlaybackRendererTest::appliesEnvelopesPanAndVolume_data()
{
    QTest::addColumn<bool>("volumeEnvelope");
    QTest::addColumn<double>("pan");
    QTest::addColumn<float>("volume");
    QTest::addColumn<double>("leftGain");
    QTest::addColumn<double>("rightGain");

    // The volume envelope runs 1.0 -> 0.0 over 0..10 s and is read at 5 s.
    QTest::newRow("volume envelope halfway") << true << 0.0 << 1.0f << 0.5 << 0.5;
    QTest::newRow("output volume") << false << 0.0 << 0.8f << 0.8 << 0.8;
    QTest::newRow("pan -1 silences the right") << false << -1.0 << 1.0f << 1.0 << 0.0;
    QTest::newRow("pan +0.5 halves the left") << false << 0.5 << 1.0f << 0.5 << 1.0;
    QTest::newRow("pan +1 silences the left") << false << 1.0 << 1.0f << 0.0 << 1.0;
    QTest::newRow("all together") << true << -0.5 << 0.8f << 0.4 << 0.2;
}

void PlaybackRendererTest::appliesEnvelopesPanAndVolume()
{
    QFETCH(bool, volumeEnvelope);
    QFETCH(double, pan);
    QFETCH(float, volume);
    QFETCH(double, leftGain);
    QFETCH(double, rightGain);

    auto buffer = constantBuffer(10 * kRate);
    CueSnapshot cue;
    cue.durationMs = 10000;
    cue.volume = EnvelopeCurve(EnvelopeCurve::Kind::Gain, volumeEnvelope, {0, 10000}, {1.0, 0.0});
    cue.pan = EnvelopeCurve(EnvelopeCurve::Kind::Pan, pan != 0.0, {0, 10000}, {pan, pan});
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.setVolume(volume);
    renderer.play();

    const auto [left, right] = sampleAt(renderer, 5000);
    QVERIFY2(std::fabs(left - kLeft * leftGain) < 1e-5, qPrintable(QString::number(left)));
    QVERIFY2(std::fabs(right - kRight * rightGain) < 1e-5, qPrintable(QString::number(right)));
}

void PlaybackRendererTest::reportsTheEndExactlyOnce_data()
{
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<int>("state");
    QTest::newRow("complete data") << qint64(3000) << int(PcmBuffer::State::Complete);
    QTest::newRow("file decoded to nothing") << qint64(0) << int(PcmBuffer::State::Complete);
    QTest::newRow("file could not be opened") << qint64(0) << int(PcmBuffer::State::Failed);
    QTest::newRow("read error after some data") << qint64(3000) << int(PcmBuffer::State::Failed);
}

void PlaybackRendererTest::reportsTheEndExactlyOnce()
{
    QFETCH(qint64, frames);
    QFETCH(int, state);
    auto buffer = constantBuffer(frames, false);
    buffer->finish(PcmBuffer::State(state));
    CueSnapshot cue;
    cue.durationMs = 1000;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.play();

    render(renderer, 10 * 512);
    QCOMPARE(renderer.endReports(), quint64(1));
    QCOMPARE(renderer.positionFrames(), quint64(frames));
    QVERIFY(render(renderer, 512).silent());
    QCOMPARE(renderer.endReports(), quint64(1));

    // A jump makes the next end news again.
    renderer.seek(0, 0);
    render(renderer, 10 * 512);
    QCOMPARE(renderer.endReports(), quint64(2));
}

void PlaybackRendererTest::seekBeyondTheDecodedPartWaits()
{
    auto buffer = constantBuffer(10000, false);
    CueSnapshot cue;
    cue.durationMs = 10000;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.play();
    render(renderer, 1024);

    renderer.seek(30000, 680);
    QVERIFY(render(renderer, 1024).silent());
    QCOMPARE(renderer.positionFrames(), quint64(1024));
    QCOMPARE(renderer.positionMs(), qint64(680));

    std::vector<float> more(size_t(30000) * 2, 0.5f);
    buffer->append(more.data(), 30000);
    QVERIFY(!render(renderer, 1024).silent());
    QCOMPARE(renderer.positionFrames(), quint64(31024));
    QCOMPARE(renderer.endReports(), quint64(0));
}

void PlaybackRendererTest::staysSilentWhileTheOutputIsLost()
{
    auto buffer = constantBuffer(kRate);
    CueSnapshot cue;
    cue.durationMs = 1000;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.play();
    render(renderer, 512);

    renderer.setOutputLost(true);
    QVERIFY(render(renderer, 2048).silent());
    QCOMPARE(renderer.positionFrames(), quint64(512));
    QVERIFY(renderer.isPlaying());
}

void PlaybackRendererTest::levelChangesMoveOverAFewMs_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("output gain set") << "gain";
    QTest::newRow("output gain set during a longer move") << "gain during move";
    QTest::newRow("volume envelope switched on") << "envelope";
    QTest::newRow("pan envelope switched on") << "pan";
    QTest::newRow("output gain set during a crossfade") << "gain in mix";
}

void PlaybackRendererTest::levelChangesMoveOverAFewMs()
{
    QFETCH(QString, change);
    auto buffer = constantBuffer(5 * kRate, true, 0.5f, 0.5f);
    CueSnapshot cue;
    cue.durationMs = 5000;
    CueSnapshot changed = cue;
    changed.volume = EnvelopeCurve(EnvelopeCurve::Kind::Gain, change == "envelope", {0, 5000}, {0.25, 0.25});
    changed.pan = EnvelopeCurve(EnvelopeCurve::Kind::Pan, change == "pan", {0, 5000}, {-1.0, -1.0});
    auto incoming = constantBuffer(5 * kRate, true, 0.5f, 0.5f);
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.play();
    qint64 moveFrames = PlaybackRenderer::kGainRampFrames;
    if (change == "gain during move") {
        render(renderer, 1000);
        renderer.setVolume(0.25f, 22050);
        render(renderer, 10025);
        moveFrames = 11025;  // the rest of the move under way, after the 1000 frames below
    } else if (change == "gain in mix") {
        // An equal-level mix into the same constant: only the gain moves.
        auto setup = linearMixInto(incoming.get(), &cue, quint64(2 * kRate));
        setup.curve = int(CrossfadeCurve::Linear);
        renderer.beginCrossfade(setup);
        render(renderer, kRate / 2);
    }
    const Output before = render(renderer, 1000);
    const float from = before.left(999);
    if (change == "envelope" || change == "pan")
        renderer.setCurrentCue(&changed);
    else
        renderer.setVolume(1.5f);
    const Output out = render(renderer, moveFrames + 1000);
    const float to = change == "envelope" ? 0.125f : change == "pan" ? 0.5f : 0.75f;
    const float toRight = change == "pan" ? 0.0f : to;
    // Linear from the level heard to the new one, over its frames: no step
    // beyond the move's own.
    const float step = largestStep(out, 0, moveFrames + 1000);
    const float moveStep = std::max(std::fabs(to - from), std::fabs(toRight - from)) / float(moveFrames);
    QVERIFY2(step <= moveStep * 1.05f + 1e-5f, qPrintable(QString("a step of %1 (the move's own %2)").arg(step).arg(moveStep)));
    QVERIFY2(std::fabs(out.left(0) - from) <= moveStep * 1.05f + 1e-5f, qPrintable(QString("first frame %1").arg(out.left(0))));
    if (change != "gain in mix") {
        QVERIFY2(std::fabs(out.left(moveFrames + 10) - to) < 1e-5f && std::fabs(out.right(moveFrames + 10) - toRight) < 1e-5f,
                 qPrintable(QString("%1 / %2 after the move").arg(out.left(moveFrames + 10)).arg(out.right(moveFrames + 10))));
    }
}

void PlaybackRendererTest::backToBackCueFollowsAsRecorded()
{
    // One tone cut in two: played back to back they are the tone again.
    const qint64 cut = kRate;
    auto whole = toneBuffer(2 * cut, 441.0);
    auto head = std::make_shared<PcmBuffer>(cut);
    auto tail = std::make_shared<PcmBuffer>(cut);
    std::vector<float> samples(size_t(2 * cut) * 2);
    whole->copyFrames(0, 2 * cut, samples.data());
    head->append(samples.data(), cut);
    head->finish(PcmBuffer::State::Complete);
    tail->append(samples.data() + cut * 2, cut);
    tail->finish(PcmBuffer::State::Complete);
    CueSnapshot first;
    first.durationMs = 1000;
    CueSnapshot second = first;
    PlaybackRenderer renderer;
    renderer.load(head.get(), &first, first.durationMs);
    renderer.play();
    PlaybackRenderer::CrossfadeSetup setup;
    setup.incoming = tail.get();
    setup.incomingCue = &second;
    setup.incomingDurationMs = 1000;
    setup.lengthFrames = 0;  // no fade: it follows at the end
    setup.mixStartFrame = quint64(cut);
    setup.outgoingEndFrame = quint64(cut);
    renderer.beginCrossfade(setup);
    const Output out = render(renderer, 2 * cut - 100, 300);
    for (qint64 f = 0; f < 2 * cut - 100; ++f) {
        QVERIFY2(std::fabs(out.left(f) - samples[size_t(f) * 2]) < 1e-6f
                     && std::fabs(out.right(f) - samples[size_t(f) * 2 + 1]) < 1e-6f,
                 qPrintable(QString("frame %1 (%2 from the join): %3, recorded %4")
                                .arg(f)
                                .arg(f - cut)
                                .arg(out.left(f))
                                .arg(samples[size_t(f) * 2])));
    }
    QCOMPARE(renderer.handovers(), quint64(1));
}

void PlaybackRendererTest::heldGainKeepsTheOutgoingLevel()
{
    auto buffer = constantBuffer(kRate);
    CueSnapshot cue;
    cue.durationMs = 1000;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.setVolume(0.8f);
    renderer.play();
    render(renderer, 5000);

    renderer.holdOutgoingGain(0.8f);
    renderer.setVolume(0.2f);  // meant for the cue that is still decoding
    Output out = render(renderer, 512);
    QVERIFY(std::fabs(out.left(100) - kLeft * 0.8f) < 1e-6f);

    // Released, the cue moves to the gain set, over the shortest move.
    renderer.releaseOutgoingGain();
    out = render(renderer, 512);
    QVERIFY(std::fabs(out.left(PlaybackRenderer::kGainRampFrames + 10) - kLeft * 0.2f) < 1e-6f);
}

void PlaybackRendererTest::crossfadeCurves_data()
{
    QTest::addColumn<int>("curve");
    QTest::addColumn<float>("t");
    QTest::addColumn<float>("in");
    QTest::addColumn<float>("out");
    const int equalPower = int(CrossfadeCurve::EqualPower);
    const int linear = int(CrossfadeCurve::Linear);
    const int smooth = int(CrossfadeCurve::SmoothStep);
    QTest::newRow("EqualPower 0") << equalPower << 0.0f << 0.0f << 1.0f;
    QTest::newRow("EqualPower 0.5") << equalPower << 0.5f << 0.70710678f << 0.70710678f;
    QTest::newRow("EqualPower 1") << equalPower << 1.0f << 1.0f << 0.0f;
    QTest::newRow("Linear 0.25") << linear << 0.25f << 0.25f << 0.75f;
    QTest::newRow("Linear 0.5") << linear << 0.5f << 0.5f << 0.5f;
    QTest::newRow("SmoothStep 0.25") << smooth << 0.25f << 0.15625f << 0.84375f;
    QTest::newRow("SmoothStep 0.5") << smooth << 0.5f << 0.5f << 0.5f;
    QTest::newRow("SmoothStep 1") << smooth << 1.0f << 1.0f << 0.0f;
    QTest::newRow("unknown value mixes as EqualPower") << 7 << 0.5f << 0.70710678f << 0.70710678f;
}

void PlaybackRendererTest::crossfadeCurves()
{
    QFETCH(int, curve);
    QFETCH(float, t);
    QFETCH(float, in);
    QFETCH(float, out);
    const CrossfadeGains gains = crossfadeGains(curve, t);
    QVERIFY(std::fabs(gains.in - in) < 1e-6f);
    QVERIFY(std::fabs(gains.out - out) < 1e-6f);
}

void PlaybackRendererTest::crossfadeMixesAndHandsOver()
{
    auto outgoing = constantBuffer(10 * kRate, true, 1.0f, 1.0f);
    auto incoming = constantBuffer(10 * kRate, true, 0.5f, -0.5f);
    CueSnapshot outgoingCue;
    outgoingCue.durationMs = 10000;
    CueSnapshot incomingCue;
    incomingCue.durationMs = 10000;
    PlaybackRenderer renderer;
    renderer.load(outgoing.get(), &outgoingCue, outgoingCue.durationMs);
    renderer.setVolume(0.8f);
    renderer.play();
    render(renderer, 5000);

    PlaybackRenderer::CrossfadeSetup setup = linearMixInto(incoming.get(), &incomingCue, 2000);
    setup.incomingStartFrame = 1000;
    setup.outgoingGain = 0.8f;  // the gain it plays at
    renderer.beginCrossfade(setup);
    renderer.setVolume(0.6f);  // the incoming cue's gain
    QVERIFY(renderer.isCrossfading());

    const Output out = render(renderer, 2000);
    for (qint64 i : {qint64(0), qint64(500), qint64(1000), qint64(1999)}) {
        const float t = float(i) / 2000.0f;
        const float left = (1.0f - t) * 0.8f * 1.0f + t * 0.6f * 0.5f;
        const float right = (1.0f - t) * 0.8f * 1.0f + t * 0.6f * -0.5f;
        QVERIFY2(std::fabs(out.left(i) - left) < 1e-5f, qPrintable(QString("frame %1").arg(i)));
        QVERIFY2(std::fabs(out.right(i) - right) < 1e-5f, qPrintable(QString("frame %1").arg(i)));
    }
    QVERIFY(!renderer.isCrossfading());
    QCOMPARE(renderer.handovers(), quint64(1));
    QCOMPARE(renderer.lastHandover(), PlaybackRenderer::Handover::ToIncoming);
    QCOMPARE(renderer.currentBuffer(), incoming.get());
    QCOMPARE(renderer.positionFrames(), quint64(3000));
    QCOMPARE(renderer.durationMs(), qint64(10000));

    // The incoming cue plays on at its own gain, without a ramp.
    const Output after = render(renderer, 512);
    QVERIFY(std::fabs(after.left(0) - 0.6f * 0.5f) < 1e-6f);
    QCOMPARE(renderer.positionFrames(), quint64(3512));
    QCOMPARE(renderer.endReports(), quint64(0));
}

void PlaybackRendererTest::crossfadeToSilenceEndsOnce()
{
    auto outgoing = constantBuffer(10 * kRate);
    CueSnapshot cue;
    cue.durationMs = 10000;
    PlaybackRenderer renderer;
    renderer.load(outgoing.get(), &cue, cue.durationMs);
    renderer.play();
    render(renderer, 5000);

    PlaybackRenderer::CrossfadeSetup setup;
    setup.lengthFrames = 4410;
    setup.outgoingEndFrame = quint64(10 * kRate);
    setup.curve = int(CrossfadeCurve::EqualPower);
    setup.outgoingGain = 1.0f;
    renderer.beginCrossfade(setup);
    const Output out = render(renderer, 4608);
    QVERIFY(std::fabs(out.left(2205) - kLeft * 0.70710678f) < 1e-5f);
    QVERIFY(!renderer.isPlaying());
    QCOMPARE(renderer.lastHandover(), PlaybackRenderer::Handover::ToSilence);
    QCOMPARE(renderer.endReports(), quint64(1));
    QCOMPARE(renderer.positionFrames(), quint64(0));
    QVERIFY(render(renderer, 4096).silent());
    QCOMPARE(renderer.endReports(), quint64(1));
}

void PlaybackRendererTest::crossfadeWithinOneFileReadsOneBuffer()
{
    // A cue crossfading into its own loop start.
    const qint64 frames = 4 * kRate;
    auto buffer = std::make_shared<PcmBuffer>(frames);
    std::vector<float> samples(size_t(frames) * 2);
    for (qint64 i = 0; i < frames; ++i)
        samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1] = float(i) / float(frames);
    buffer->append(samples.data(), frames);
    buffer->finish(PcmBuffer::State::Complete);
    CueSnapshot cue;
    cue.durationMs = 4000;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.play();
    renderer.seek(msToFrame(3000), 3000);
    render(renderer, 5000);

    PlaybackRenderer::CrossfadeSetup setup;
    setup.sameFile = true;
    setup.incomingCue = &cue;
    setup.incomingDurationMs = 4000;
    setup.incomingStartFrame = 0;
    setup.lengthFrames = 1000;
    setup.outgoingEndFrame = quint64(frames);
    setup.curve = int(CrossfadeCurve::Linear);
    renderer.beginCrossfade(setup);
    const quint64 outgoingStart = renderer.positionFrames();
    const Output out = render(renderer, 1000);
    const float t = 0.5f;
    const float expected = (1.0f - t) * samples[size_t(outgoingStart + 500) * 2] + t * samples[500 * 2];
    QVERIFY(std::fabs(out.left(500) - expected) < 1e-5f);
    QCOMPARE(renderer.currentBuffer(), buffer.get());
    QCOMPARE(renderer.positionFrames(), quint64(1000));
}

void PlaybackRendererTest::crossfadeGoesOnWhenTheOutgoingCueIsGone()
{
    auto outgoing = constantBuffer(10 * kRate, true, 1.0f, 1.0f);
    auto incoming = constantBuffer(10 * kRate, true, 0.5f, -0.5f);
    CueSnapshot outgoingCue;
    outgoingCue.durationMs = 10000;
    CueSnapshot incomingCue;
    incomingCue.durationMs = 10000;
    PlaybackRenderer renderer;
    renderer.load(outgoing.get(), &outgoingCue, outgoingCue.durationMs);
    renderer.play();
    render(renderer, 5000);

    const PlaybackRenderer::CrossfadeSetup setup = linearMixInto(incoming.get(), &incomingCue, 4096);
    renderer.beginCrossfade(setup);
    render(renderer, 1024);
    renderer.setCurrentCue(nullptr);  // the outgoing cue was deleted

    // The rest of the mix is the incoming cue alone, fading in; then it plays on.
    const Output out = render(renderer, 3072);
    const float t = 2048.0f / 4096.0f;
    QVERIFY2(std::fabs(out.left(1024) - t * 0.5f) < 1e-5f, qPrintable(QString::number(out.left(1024))));
    QVERIFY(!renderer.isCrossfading());
    QCOMPARE(renderer.lastHandover(), PlaybackRenderer::Handover::ToIncoming);
    QCOMPARE(renderer.currentCue(), &incomingCue);
    const Output after = render(renderer, 512);
    QVERIFY(std::fabs(after.left(0) - 0.5f) < 1e-6f);
    QCOMPARE(renderer.positionFrames(), quint64(4096 + 512));
}

void PlaybackRendererTest::outgoingCueIsSilentPastItsEnd()
{
    // A fade that starts where the outgoing data has ended (a read error cut
    // it short) must not jump back and play its last part again.
    const qint64 frames = 2 * kRate;
    auto outgoing = constantBuffer(frames);
    CueSnapshot cue;
    cue.durationMs = 2000;
    PlaybackRenderer renderer;
    renderer.load(outgoing.get(), &cue, cue.durationMs);
    renderer.play();
    render(renderer, frames + 1024);
    QCOMPARE(renderer.positionFrames(), quint64(frames));

    CrossfadeRequest request;
    request.wantedMs = 500;
    request.currentDurationMs = 2000;
    request.outgoingRegionEndMs = 2000;
    request.positionFrames = renderer.positionFrames();
    const CrossfadePlan plan = CrossfadePlan::make(request);
    PlaybackRenderer::CrossfadeSetup setup;  // into silence: only the outgoing cue could be heard
    setup.lengthFrames = plan.lengthFrames;
    setup.outgoingEndFrame = plan.outgoingEndFrames;
    renderer.beginCrossfade(setup);
    quint64 last = renderer.positionFrames();
    for (int block = 0; block < 100 && renderer.isCrossfading(); ++block) {
        QVERIFY(render(renderer, 512).silent());
        QVERIFY(renderer.positionFrames() >= last || !renderer.isPlaying());
        last = renderer.positionFrames();
    }
    QVERIFY(!renderer.isCrossfading());
}

void PlaybackRendererTest::incomingCueWaitsForItsData()
{
    // The next cue is still being decoded when the mix starts: it comes in
    // from where its data begins, nothing of it skipped.
    auto outgoing = constantBuffer(10 * kRate, true, 1.0f, 1.0f);
    auto incoming = std::make_shared<PcmBuffer>(kRate);
    CueSnapshot outgoingCue;
    outgoingCue.durationMs = 10000;
    CueSnapshot incomingCue;
    PlaybackRenderer renderer;
    renderer.load(outgoing.get(), &outgoingCue, outgoingCue.durationMs);
    renderer.play();
    render(renderer, 1024);

    const PlaybackRenderer::CrossfadeSetup setup = linearMixInto(incoming.get(), &incomingCue, 8192);
    renderer.beginCrossfade(setup);
    render(renderer, 2048);
    QCOMPARE(renderer.incomingPositionFrames(), quint64(0));

    std::vector<float> samples(1000 * 2, 0.25f);
    incoming->append(samples.data(), 1000);
    render(renderer, 512);
    QCOMPARE(renderer.incomingPositionFrames(), quint64(512));
    render(renderer, 1024);
    QCOMPARE(renderer.incomingPositionFrames(), quint64(1000));
    incoming->finish(PcmBuffer::State::Complete);
    render(renderer, 512);
    QCOMPARE(renderer.incomingPositionFrames(), quint64(1512));  // complete: silence past its end
}

void PlaybackRendererTest::snapshotEnvelopesMatchTheCue()
{
    // Stored points may be unsorted, repeated or out of range; the snapshot
    // the callback reads must answer exactly like the cue.
    Cue cue;
    cue.assignStoredEnvelopes({0, 1000, 500, 3000, 3000, 4000}, {0.2, 1.2, 0.6, 0.4, 0.9, -0.3});
    cue.assignStoredPanEnvelope({0, 1000, 500, 3000, 3000, 4000}, {-1.5, 0.5, 0.0, 1.0, -0.2, 0.7});
    cue.setEnvelopeEnabled(true);
    cue.setPanEnvelopeEnabled(true);
    std::shared_ptr<const CueSnapshot> snapshot = CueSnapshot::fromCue(cue);
    for (qint64 ms = -100; ms <= 4200; ms += 25) {
        QCOMPARE(snapshot->volume.valueAt(ms), cue.volumeAt(ms));
        QCOMPARE(snapshot->pan.valueAt(ms), cue.panAt(ms));
    }

    cue.setEnvelopeEnabled(false);
    cue.setPanEnvelopeEnabled(false);
    snapshot = CueSnapshot::fromCue(cue);
    QCOMPARE(snapshot->volume.valueAt(700), 1.0);
    QCOMPARE(snapshot->pan.valueAt(700), 0.0);
}

void PlaybackRendererTest::endsFallToSilenceOverAFewMs_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("pause") << "pause";
    QTest::newRow("stop") << "stop";
    QTest::newRow("another cue started over it") << "another cue";
    QTest::newRow("stopped twice in a row") << "stop twice";
}

void PlaybackRendererTest::endsFallToSilenceOverAFewMs()
{
    QFETCH(QString, way);
    // Left rises along the file: the tail shows which frames it carries on.
    const qint64 frames = 2 * kRate;
    auto buffer = std::make_shared<PcmBuffer>(frames);
    std::vector<float> samples(size_t(frames) * 2);
    for (qint64 i = 0; i < frames; ++i) {
        samples[size_t(i) * 2] = 0.9f * float(i) / float(frames);
        samples[size_t(i) * 2 + 1] = kRight;
    }
    buffer->append(samples.data(), frames);
    buffer->finish(PcmBuffer::State::Complete);
    auto other = constantBuffer(frames, true, 0.3f, 0.3f);
    CueSnapshot cue;
    cue.durationMs = 2000;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.play();
    constexpr qint64 kPlayed = 10000;  // past the start ramp
    const Output before = render(renderer, kPlayed);

    renderer.rampOut();
    if (way == "pause") {
        renderer.pause();
    } else if (way == "stop") {
        renderer.unload();
    } else if (way == "stop twice") {
        renderer.unload();
        renderer.rampOut();  // nothing sounds: what falls keeps falling
    } else {
        // Started inside its audio, so that it ramps in (from its first
        // frame it would be heard as recorded, a step of its own).
        renderer.load(other.get(), &cue, cue.durationMs);
        renderer.seek(msToFrame(500), 500);
        renderer.play();
    }

    const Output after = render(renderer, 1024);
    Output heard;
    heard.samples = before.samples;
    heard.samples.insert(heard.samples.end(), after.samples.begin(), after.samples.end());
    // The frames that would have played next, falling linearly to silence.
    constexpr qint64 kEdge = PlaybackRenderer::kEdgeFrames;
    for (qint64 k : {qint64(0), qint64(1), qint64(100), kEdge - 1}) {
        const float gain = float(kEdge - k) / float(kEdge + 1);
        float expected = samples[size_t(kPlayed + k) * 2] * gain;
        if (way == "another cue")
            expected += 0.3f * float(k) / float(PlaybackRenderer::kDeclickFrames);  // ramped in from silence
        QVERIFY2(std::fabs(after.left(k) - expected) < 1e-5f,
                 qPrintable(QString("frame %1 of the ramp: %2, expected %3").arg(k).arg(after.left(k)).arg(expected)));
    }
    if (way != "another cue") {
        for (qint64 k = kEdge; k < 1024; ++k)
            QCOMPARE(after.left(k), 0.0f);
    }
    // No step larger than the ramp's own (and the signal's) anywhere.
    const float step = largestStep(heard, kPlayed - 100, kPlayed + 1024);
    QVERIFY2(step < 0.9f / float(kEdge) + 1e-4f, qPrintable(QString("largest step %1").arg(step)));
    // The frames of the ramp were heard: a pause goes on after them.
    if (way == "pause")
        QCOMPARE(renderer.positionFrames(), quint64(kPlayed + kEdge));
}

void PlaybackRendererTest::loopSeamsKeepTheSoundGoing_data()
{
    QTest::addColumn<qint64>("dataMs");
    QTest::addColumn<qint64>("loopStartMs");
    QTest::addColumn<qint64>("loopEndMs");
    QTest::addColumn<bool>("continuous");
    // 440 Hz runs on across a region of a whole number of its periods.
    QTest::newRow("phase runs on, region inside the data") << qint64(3000) << qint64(100) << qint64(1100) << true;
    QTest::newRow("phase runs on, region to the end of the data") << qint64(1000) << qint64(0) << qint64(0) << true;
    QTest::newRow("phase jumps at the seam") << qint64(3000) << qint64(100) << qint64(1101) << false;
    QTest::newRow("phase jumps, region to the end of the data") << qint64(1001) << qint64(0) << qint64(0) << false;
}

void PlaybackRendererTest::loopSeamsKeepTheSoundGoing()
{
    QFETCH(qint64, dataMs);
    QFETCH(qint64, loopStartMs);
    QFETCH(qint64, loopEndMs);
    QFETCH(bool, continuous);
    auto buffer = toneBuffer(qint64(msToFrame(dataMs)), 440.0);
    CueSnapshot cue;
    cue.durationMs = dataMs;
    cue.loopStartMs = loopStartMs;
    cue.loopEndMs = loopEndMs;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.setPassesLeft(-1);
    renderer.seek(msToFrame(loopStartMs), loopStartMs);
    renderer.play();

    const qint64 start = qint64(msToFrame(loopStartMs));
    const qint64 region = qint64(msToFrame(loopEndMs > 0 ? loopEndMs : dataMs)) - start;
    const Output out = render(renderer, 3 * region + 1000);
    QCOMPARE(renderer.loopWraps(), quint64(3));

    // What the region's frames should sound like, pass after pass.
    auto source = [&](qint64 f, int channel) {
        float frame[2];
        buffer->copyFrames(start + f % region, 1, frame);
        return frame[channel];
    };
    const float steady = largestStep(out, PlaybackRenderer::kDeclickFrames, region - 1);
    qint64 blended = 0;
    for (qint64 f = PlaybackRenderer::kDeclickFrames; f < 3 * region + 1000; ++f) {
        const bool same = std::fabs(out.left(f) - source(f, 0)) < 1e-6f && std::fabs(out.right(f) - source(f, 1)) < 1e-6f;
        if (!same)
            ++blended;
    }
    if (continuous) {
        // Nothing at all is done to a seam the data runs on across.
        QCOMPARE(blended, qint64(0));
    } else {
        // Each seam is blended for a few ms at most, without a click.
        QVERIFY2(blended > 0 && blended <= 3 * PlaybackRenderer::kSeamFrames,
                 qPrintable(QString("%1 frames differ from the data across 3 seams").arg(blended)));
        const float step = largestStep(out, PlaybackRenderer::kDeclickFrames, 3 * region + 1000);
        QVERIFY2(step <= 1.5f * steady, qPrintable(QString("largest step %1, %2 elsewhere").arg(step).arg(steady)));
    }
}

void PlaybackRendererTest::wrapByTheTransportIsASeam_data()
{
    QTest::addColumn<int>("passesLeft");
    QTest::addColumn<bool>("endHeard");
    // The transport gets there first (the output's block ended on the region end).
    QTest::newRow("at the region end") << 1 << false;
    // The output ended the cue there (the last pass falls silent on its last
    // frames), and the transport makes it go round after all.
    QTest::newRow("the last pass has fallen silent") << 0 << false;
    QTest::newRow("after the end was heard as silence") << 0 << true;
}

void PlaybackRendererTest::wrapByTheTransportIsASeam()
{
    QFETCH(int, passesLeft);
    QFETCH(bool, endHeard);
    // The output stands at the region end; the transport makes it go round.
    auto buffer = toneBuffer(3 * kRate, 440.0);
    CueSnapshot cue;
    cue.durationMs = 3000;
    cue.loopStartMs = 100;
    cue.loopEndMs = 1100;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.seek(msToFrame(100), 100);
    renderer.setPassesLeft(passesLeft);
    renderer.play();
    const bool rampsIn = passesLeft == 0;
    const qint64 region = qint64(msToFrame(1000));
    const Output pass = render(renderer, region, region);
    QCOMPARE(renderer.positionFrames(), msToFrame(1100));
    if (endHeard) {
        QVERIFY(render(renderer, 512).silent());
        QCOMPARE(renderer.endReports(), quint64(1));
    }
    QVERIFY(renderer.wrapAtEnd(msToFrame(100), 100));
    QVERIFY(!renderer.wrapAtEnd(msToFrame(100), 100));  // not at the end any more
    const Output next = render(renderer, 6000);
    float frame[2];
    for (qint64 f : {qint64(0), qint64(1), qint64(2000), qint64(5000)}) {
        buffer->copyFrames(qint64(msToFrame(100)) + f, 1, frame);
        // Where the sound went on it goes on as it is; after silence it
        // ramps in like any start (from the last sample of the fall, close
        // to silence, where the end was not heard yet).
        const float a = rampsIn && f < PlaybackRenderer::kDeclickFrames ? float(f) / PlaybackRenderer::kDeclickFrames : 1.0f;
        QVERIFY2(std::fabs(next.left(f) - a * frame[0]) < (endHeard || !rampsIn ? 1e-6f : 1e-2f),
                 qPrintable(QString("frame %1 after the wrap: %2, expected %3").arg(f).arg(next.left(f)).arg(a * frame[0])));
    }
    if (!rampsIn) {
        // Continuous with the last frame of the pass.
        Output both;
        both.samples = pass.samples;
        both.samples.insert(both.samples.end(), next.samples.begin(), next.samples.end());
        QVERIFY(largestStep(both, region - 100, region + 100) <= largestStep(both, region - 2000, region - 100) * 1.01f);
    }
    QCOMPARE(renderer.loopWraps(), quint64(0));  // the transport counts its own wraps
}

QTEST_GUILESS_MAIN(PlaybackRendererTest)
#include "PlaybackRendererTest.moc"

namespace {

constexpr qint64 kPiece = 256;

// Renders pieces as the PulseAudio output does: a mark before each.
std::vector<quint64> renderPieces(PlaybackRenderer& renderer, int pieces, std::vector<float>& out)
{
    std::vector<quint64> marks;
    std::vector<float> piece(size_t(kPiece) * 2);
    for (int i = 0; i < pieces; ++i) {
        marks.push_back(renderer.mark());
        renderer.render(piece.data(), kPiece);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return marks;
}

void makeChange(PlaybackRenderer& renderer, const QString& change, PcmBuffer* incoming, const CueSnapshot* incomingCue)
{
    if (change == "gain")
        renderer.setVolume(0.5f);
    else if (change == "gain moved over 10 ms")
        renderer.setVolume(0.25f, 441);
    else if (change == "seek")
        renderer.seek(msToFrame(3000), 3000);
    else if (change == "crossfade")
        renderer.beginCrossfade(linearMixInto(incoming, incomingCue, 2000));
}

}  // namespace

void PlaybackRendererTest::rendersAgainFromAMark_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("piece");  // where the change is made
    QTest::newRow("gain, during the start's ramp") << "gain" << 5;
    QTest::newRow("gain moved over 10 ms") << "gain moved over 10 ms" << 30;
    QTest::newRow("seek") << "seek" << 30;
    QTest::newRow("crossfade") << "crossfade" << 30;
}

// The output holds what was rendered; on a change it goes back to the mark
// of a piece it still holds and renders from there again. What comes out
// is, sample for sample, what had come out had the change been made there.
void PlaybackRendererTest::rendersAgainFromAMark()
{
    QFETCH(QString, change);
    QFETCH(int, piece);
    auto tone = toneBuffer(10 * kRate, 440.0);
    auto incoming = constantBuffer(10 * kRate, true, 0.5f, -0.5f);
    CueSnapshot cue;
    cue.durationMs = 10000;
    CueSnapshot incomingCue;
    incomingCue.durationMs = 10000;

    PlaybackRenderer wanted;
    wanted.load(tone.get(), &cue, cue.durationMs);
    wanted.play();
    std::vector<float> expected;
    renderPieces(wanted, piece, expected);
    makeChange(wanted, change, incoming.get(), &incomingCue);
    renderPieces(wanted, 60 - piece, expected);

    PlaybackRenderer renderer;
    renderer.load(tone.get(), &cue, cue.durationMs);
    renderer.play();
    std::vector<float> out;
    const std::vector<quint64> marks = renderPieces(renderer, 50, out);
    QVERIFY(renderer.rewindTo(marks[size_t(piece)]));
    out.resize(size_t(piece * kPiece) * 2);
    makeChange(renderer, change, incoming.get(), &incomingCue);
    renderPieces(renderer, 60 - piece, out);

    QCOMPARE(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i)
        QVERIFY2(out[i] == expected[i], qPrintable(QString("frame %1: %2, not %3").arg(i / 2).arg(out[i]).arg(expected[i])));
    QCOMPARE(renderer.positionFrames(), wanted.positionFrames());
}

void PlaybackRendererTest::rendersAgainAcrossWhatWasOnlyRendered_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("change");
    QTest::newRow("the end of the data, a gain") << "end" << "gain";
    QTest::newRow("the end of the data, a seek back") << "end" << "seek back";
    QTest::newRow("a loop wrap, a gain") << "wrap" << "gain";
    QTest::newRow("a loop wrap, a seek back") << "wrap" << "seek back";
    QTest::newRow("the last pass's end at the region end, a gain") << "region end" << "gain";
    QTest::newRow("a mix begun ahead, a gain") << "mix begun" << "gain";
    QTest::newRow("a mix begun ahead, a seek back") << "mix begun" << "seek back";
    QTest::newRow("a crossfade's hand-over, a gain") << "hand-over" << "gain";
    QTest::newRow("a hand-over without a fade, a gain") << "back to back" << "gain";
}

// The end of the cue, a loop wrap, the start of a mix or a crossfade's
// hand-over (where the owner allows it) that lies in what the output holds
// queued has not been heard, so nothing has acted on it:
// a change made before it renders it again. What comes out is, sample for
// sample and count for count, what had come out had the change been made
// there; what the change moves away from (a seek back) is not told at all.
void PlaybackRendererTest::rendersAgainAcrossWhatWasOnlyRendered()
{
    QFETCH(QString, event);
    QFETCH(QString, change);
    constexpr int kAt = 30;  // the piece the change goes back to (7680 frames)
    constexpr int kPieces = 60;
    auto tone = toneBuffer(event == "end" ? 12000 : 10 * kRate, 440.0);
    auto incoming = constantBuffer(10 * kRate, true, 0.5f, -0.5f);
    CueSnapshot cue;
    cue.durationMs = PcmBuffer::framesToMs(tone->frames());
    if (event == "wrap" || event == "region end")
        cue.loopEndMs = 200;  // 8820 frames
    CueSnapshot incomingCue;
    incomingCue.durationMs = 10000;
    auto setUp = [&](PlaybackRenderer& renderer) {
        renderer.load(tone.get(), &cue, cue.durationMs);
        renderer.setPassesLeft(event == "wrap" ? 3 : 0);
        renderer.play();
        if (event == "mix begun") {
            PlaybackRenderer::CrossfadeSetup setup = linearMixInto(incoming.get(), &incomingCue, 20000);
            setup.mixStartFrame = 9000;
            renderer.beginCrossfade(setup);
        } else if (event == "hand-over") {
            renderer.beginCrossfade(linearMixInto(incoming.get(), &incomingCue, 9000));
        } else if (event == "back to back") {
            PlaybackRenderer::CrossfadeSetup setup = linearMixInto(incoming.get(), &incomingCue, 0);
            setup.mixStartFrame = 9000;
            renderer.beginCrossfade(setup);
        }
    };
    const bool handover = event == "hand-over" || event == "back to back";
    auto events = [](const PlaybackRenderer& r) {
        return r.endReports() + r.loopWraps() + r.mixesBegun() + r.handovers();
    };
    auto makeIt = [&](PlaybackRenderer& renderer) {
        if (change == "gain")
            renderer.setVolume(0.5f);
        else
            renderer.seek(msToFrame(10), 10);  // what follows stays short of the event
    };

    PlaybackRenderer wanted;
    setUp(wanted);
    std::vector<float> expected;
    renderPieces(wanted, kAt, expected);
    const quint64 eventsAtMark = events(wanted);
    makeIt(wanted);
    renderPieces(wanted, kPieces - kAt, expected);

    PlaybackRenderer renderer;
    setUp(renderer);
    std::vector<float> out;
    const std::vector<quint64> marks = renderPieces(renderer, kPieces, out);
    QCOMPARE(events(renderer), handover ? quint64(2) : eventsAtMark + 1);
    // A hand-over is gone back across only when the owner says so.
    QCOMPARE(renderer.canRewindTo(marks[size_t(kAt)]), !handover);
    QVERIFY(renderer.rewindTo(marks[size_t(kAt)], true));
    // Taken back with what is rendered again.
    QCOMPARE(events(renderer), eventsAtMark);
    if (handover)
        QVERIFY(renderer.isCrossfading());  // the mix is back
    out.resize(size_t(kAt * kPiece) * 2);
    makeIt(renderer);
    renderPieces(renderer, kPieces - kAt, out);

    QCOMPARE(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i)
        QVERIFY2(out[i] == expected[i], qPrintable(QString("frame %1: %2, not %3").arg(i / 2).arg(out[i]).arg(expected[i])));
    QCOMPARE(renderer.positionFrames(), wanted.positionFrames());
    QCOMPARE(renderer.endReports(), wanted.endReports());
    QCOMPARE(renderer.loopWraps(), wanted.loopWraps());
    QCOMPARE(renderer.mixesBegun(), wanted.mixesBegun());
    QCOMPARE(renderer.handovers(), wanted.handovers());
    QCOMPARE(renderer.passesLeft(), wanted.passesLeft());
    QCOMPARE(renderer.currentCue(), wanted.currentCue());
    QCOMPARE(renderer.currentBuffer(), wanted.currentBuffer());
    QCOMPARE(renderer.durationMs(), wanted.durationMs());
    QCOMPARE(events(renderer), change == "gain" ? events(wanted) : eventsAtMark);
}

void PlaybackRendererTest::neverRendersAgainAcrossWhatWasSeen_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("a wrap to the loop start the transport made") << "transport wrap";
    QTest::newRow("a crossfade's hand-over") << "hand-over";
    QTest::newRow("a crossfade's hand-over the owner has heard") << "hand-over heard";
    QTest::newRow("a fade to silence") << "fade to silence";
    QTest::newRow("a mark rendered over long ago") << "old mark";
}

// Between the mark and now lies something the owner has done or taken over
// (a wrap it made after the end, a hand-over whose voices it took without
// saying it may be gone back across, or has heard and let go of, a fade
// to silence whose data it let go of): rendering it again would do it
// twice, so the rewind is refused and nothing moves.
void PlaybackRendererTest::neverRendersAgainAcrossWhatWasSeen()
{
    QFETCH(QString, event);
    auto buffer = constantBuffer(10 * kRate);
    auto incoming = constantBuffer(10 * kRate, true, 0.5f, -0.5f);
    CueSnapshot cue;
    cue.durationMs = 10000;
    if (event == "transport wrap")
        cue.loopEndMs = 50;  // 2205 frames
    CueSnapshot incomingCue;
    incomingCue.durationMs = 10000;
    PlaybackRenderer renderer;
    renderer.load(buffer.get(), &cue, cue.durationMs);
    renderer.play();
    std::vector<float> out;
    std::vector<quint64> marks = renderPieces(renderer, 4, out);
    const bool handover = event.startsWith("hand-over") || event == "fade to silence";
    if (handover)
        renderer.beginCrossfade(linearMixInto(event == "fade to silence" ? nullptr : incoming.get(),
                                              event == "fade to silence" ? nullptr : &incomingCue, 512));
    std::vector<quint64> after = renderPieces(renderer, 20, out);
    quint64 mark = marks[2];
    if (handover) {
        QCOMPARE(renderer.handovers(), quint64(1));
        mark = after[1];  // the mix had begun before it, the hand-over came after
        if (event == "hand-over heard")
            renderer.handoversHeard(1);
    } else if (event == "old mark") {
        for (quint64 i = 0; i < PlaybackRenderer::kMarks / 20; ++i)
            renderPieces(renderer, 20, out);
    } else {
        // The end alone is only rendered; the wrap the transport makes on
        // it is done.
        QCOMPARE(renderer.endReports(), quint64(1));
        QVERIFY(renderer.canRewindTo(mark));
        QVERIFY(renderer.wrapAtEnd(0, 0));
        renderPieces(renderer, 4, out);
    }
    const quint64 position = renderer.positionFrames();
    const quint64 ends = renderer.endReports();
    // Not even where the owner allows going back across a hand-over.
    QVERIFY(!renderer.rewindTo(mark, event != "hand-over"));
    QCOMPARE(renderer.positionFrames(), position);
    QCOMPARE(renderer.endReports(), ends);
    QCOMPARE(renderer.handovers(), quint64(handover ? 1 : 0));
}
