// Cost of rendering one 512-frame device block with the heaviest work the
// callback does: both cues' volume and pan envelopes and fades, and an
// EqualPower crossfade between them. Compared with the least a callback must
// do, copying the block out of the decoded data, measured in the same run.
//
// Every round renders the same blocks from the same start, so a block that
// costs more by its work (a loop's wrap, an envelope point) costs more in
// every round. The worst block is therefore the costliest block's best of
// the timed rounds: a virtual machine's host takes the core away for some
// 3 ms now and then, from the plain copy as from the renderer (seen: copy
// 3.08 ms, renderer 2.98 ms in one run), and one such stall made the worst of
// all timings. That worst of all is printed beside it.
#include "playback/CrossfadeCurve.h"
#include "playback/CueSnapshot.h"
#include "audiofile/PcmBuffer.h"
#include "playback/PlaybackRenderer.h"

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int kBlock = 512;
constexpr int kRate = 44100;
constexpr int kSeconds = 70;
constexpr int kRounds = 4;
constexpr int kTimedRounds = kRounds - 1;

std::shared_ptr<PcmBuffer> noise(quint32 seed)
{
    QRandomGenerator rng(seed);
    const qint64 frames = qint64(kSeconds) * kRate;
    std::vector<float> samples(size_t(frames) * 2);
    for (float& s : samples)
        s = float(rng.generateDouble() * 0.6 - 0.3);
    return PcmBuffer::fromInterleaved(samples.data(), frames);
}

CueSnapshot busyCue()
{
    CueSnapshot cue;
    cue.durationMs = kSeconds * 1000;
    cue.loopStartMs = 1000;
    cue.loopEndMs = (kSeconds - 1) * 1000;
    cue.fadeEnabled = true;
    cue.fadeInMs = 3000;
    cue.fadeOutMs = 5000;
    QList<qint64> times;
    QList<double> gains;
    QList<double> pans;
    for (int i = 0; i < 24; ++i) {
        times << qint64(i) * 3000;
        gains << (i % 2 ? 0.4 : 0.9);
        pans << (i % 3 - 1) * 0.7;
    }
    cue.volume = EnvelopeCurve(EnvelopeCurve::Kind::Gain, true, times, gains);
    cue.pan = EnvelopeCurve(EnvelopeCurve::Kind::Pan, true, times, pans);
    return cue;
}

struct Figures {
    double meanUs;
    double p99Us;
    double maxUs;        // the worst of all timings
    double worstBlockUs; // the costliest block, each block at its best round
};

// The timings of the rounds after the first (which warms caches up), one
// vector per round, block by block.
Figures summarize(const std::vector<std::vector<double>>& rounds)
{
    std::vector<double> all;
    std::vector<double> bestOfRounds(rounds.front().size(), std::numeric_limits<double>::infinity());
    for (const std::vector<double>& round : rounds) {
        all.insert(all.end(), round.begin(), round.end());
        for (size_t b = 0; b < round.size(); ++b)
            bestOfRounds[b] = std::min(bestOfRounds[b], round[b]);
    }
    std::sort(all.begin(), all.end());
    double sum = 0.0;
    for (double t : all)
        sum += t;
    return {sum / double(all.size()), all[size_t(double(all.size()) * 0.99)], all.back(),
            *std::max_element(bestOfRounds.begin(), bestOfRounds.end())};
}

// Times every block of kRounds rounds; startRound() sets each round up
// untimed, so every round renders the same blocks from the same start.
template <typename StartRound, typename Render>
Figures timeBlocks(StartRound&& startRound, Render&& render, int blocks)
{
    std::vector<std::vector<double>> timesUs;
    for (int round = 0; round < kRounds; ++round) {
        startRound();
        std::vector<double> times;
        times.reserve(size_t(blocks));
        for (int b = 0; b < blocks; ++b) {
            const auto start = std::chrono::steady_clock::now();
            render(b);
            const auto end = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        if (round > 0)  // the first round warms caches up
            timesUs.push_back(std::move(times));
    }
    return summarize(timesUs);
}

constexpr int kBlocksPerRound = (kSeconds - 5) * kRate / kBlock;

// Only the copy of each block out of the decoded data.
Figures measureCopy()
{
    auto data = noise(1);
    std::vector<float> block(kBlock * 2);
    return timeBlocks([] {}, [&](int b) { data->copyFrames(qint64(b) * kBlock, kBlock, block.data()); },
                      kBlocksPerRound);
}

Figures measure(bool crossfade)
{
    auto outgoing = noise(1);
    auto incoming = noise(2);
    const CueSnapshot outgoingCue = busyCue();
    const CueSnapshot incomingCue = busyCue();
    PlaybackRenderer renderer;
    std::vector<float> block(kBlock * 2);
    const auto startRound = [&] {
        renderer.load(outgoing.get(), &outgoingCue, outgoingCue.durationMs);
        renderer.setVolume(0.7f);
        renderer.play();
        if (crossfade) {
            PlaybackRenderer::CrossfadeSetup setup;
            setup.incoming = incoming.get();
            setup.incomingCue = &incomingCue;
            setup.incomingDurationMs = incomingCue.durationMs;
            setup.lengthFrames = quint64(kSeconds) * kRate;  // mixes for the whole round
            setup.outgoingEndFrame = quint64(kSeconds) * kRate;
            setup.curve = int(CrossfadeCurve::EqualPower);
            setup.outgoingGain = 0.9f;
            renderer.beginCrossfade(setup);
        }
    };
    return timeBlocks(startRound, [&](int) { renderer.render(block.data(), kBlock); }, kBlocksPerRound);
}

void printRow(const char* what, const Figures& f, double blockUs)
{
    std::printf("  %-46s mean %6.2f us (%.3f %%)  p99 %6.2f us (%.3f %%)  max %6.2f us\n", what, f.meanUs,
                100.0 * f.meanUs / blockUs, f.p99Us, 100.0 * f.p99Us / blockUs, f.maxUs);
}

}  // namespace

int main()
{
    const double blockUs = 1e6 * kBlock / kRate;
    std::printf("Callback cost per %d-frame block (block = %.1f us of audio)\n", kBlock, blockUs);
    const Figures copy = measureCopy();
    printRow("baseline, copying the block:", copy, blockUs);
    double worst = 0.0;
    double worstBlock = 0.0;
    double worstTiming = 0.0;
    for (bool crossfade : {false, true}) {
        const Figures f = measure(crossfade);
        printRow(crossfade ? "envelopes, pan, fades + EqualPower crossfade:" : "envelopes, pan, fades, one cue:", f,
                 blockUs);
        worst = std::max(worst, f.meanUs);
        worstBlock = std::max(worstBlock, f.worstBlockUs);
        worstTiming = std::max(worstTiming, f.maxUs);
    }
    std::printf("callback cost, crossfade with envelopes: %.3f %% of a core (target ≤ 1 %%; baseline copy %.3f %%)\n",
                100.0 * worst / blockUs, 100.0 * copy.meanUs / blockUs);
    // The costliest block: what decides whether a period is missed, whatever
    // the mean.
    std::printf("callback worst block: %.2f us, %.2f %% of a period (target ≤ 25 %%; baseline copy's worst block "
                "%.2f us)\n",
                worstBlock, 100.0 * worstBlock / blockUs, copy.worstBlockUs);
    std::printf("  each block at its best of %d rounds; the worst of all timings, stalls of the machine included: "
                "%.2f us (baseline copy %.2f us)\n",
                kTimedRounds, worstTiming, copy.maxUs);
    return 0;
}
