// Cost of rendering one 512-frame device block with the heaviest work the
// callback does: both cues' volume and pan envelopes and fades, and an
// EqualPower crossfade between them. Compared with the least a callback must
// do, copying the block out of the decoded data, measured in the same pass.
//
// A real callback gets one try at each block: the worst block is the
// costliest block of one timed pass (after a pass that warms caches up),
// every block rendered once. The plain copy of the same block is timed right
// before each render in that pass, so whatever the machine did meanwhile (a
// virtual machine's host taking the core away for some ms, another process
// preempting this thread) lands on the copy's blocks as on the renderer's:
// the copy's worst block is the machine's share. Beside both: each block's
// CPU time (the thread's own work, without the time it was off the core), and
// how late a thread that only sleeps woke up in the same span.
//
// Each figure twice: with the decoded data held as float (a 24-bit or lossy
// source) and held as 16-bit (a 16-bit source), read back as floats as the
// callback copies it. The plain copy is of float data both times.
#include "BenchStallProbe.h"
#include "playback/CrossfadeCurve.h"
#include "playback/CueSnapshot.h"
#include "audiofile/PcmBuffer.h"
#include "playback/PlaybackRenderer.h"

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 512;
constexpr int kRate = 44100;
constexpr int kSeconds = 70;

// Noise of 16-bit samples, held as the storage says.
std::shared_ptr<PcmBuffer> noise(quint32 seed, PcmBuffer::Storage storage)
{
    QRandomGenerator rng(seed);
    const qint64 frames = qint64(kSeconds) * kRate;
    std::vector<float> samples(size_t(frames) * 2);
    for (float& s : samples)
        s = float(int(rng.bounded(19661)) - 9830) / 32768.0f;
    return PcmBuffer::fromInterleaved(samples.data(), frames, storage);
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

struct Way {
    double meanUs = 0.0;
    double p99Us = 0.0;
    double worstUs = 0.0;     // the costliest block of the pass, wall time
    double worstCpuUs = 0.0;  // the CPU time of that block: its own work
};

struct Pass {
    Way render;
    Way copy;  // the plain copy, timed before each render in the same pass
    std::string machine;
    double machineWorstMs = 0.0;
};

double threadCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

Way summarize(std::vector<double> wallUs, const std::vector<double>& cpuUs)
{
    Way way;
    const auto worst = std::max_element(wallUs.begin(), wallUs.end());
    way.worstUs = *worst;
    way.worstCpuUs = cpuUs[size_t(worst - wallUs.begin())];
    std::sort(wallUs.begin(), wallUs.end());
    double sum = 0.0;
    for (double t : wallUs)
        sum += t;
    way.meanUs = sum / double(wallUs.size());
    way.p99Us = wallUs[size_t(double(wallUs.size()) * 0.99)];
    return way;
}

constexpr int kBlocksPerPass = (kSeconds - 5) * kRate / kBlock;

// Renders every block once to warm caches up, then times every block of one
// more pass, each beside the plain copy of the same block; startPass() sets
// each pass up untimed, so both render the same blocks from the same start.
template <typename StartPass, typename Render>
Pass timePass(const PcmBuffer& data, StartPass&& startPass, Render&& render)
{
    std::vector<float> copied(kBlock * 2);
    startPass();
    for (int b = 0; b < kBlocksPerPass; ++b) {
        data.copyFrames(qint64(b) * kBlock, kBlock, copied.data());
        render();
    }
    startPass();
    std::vector<double> renderUs, renderCpuUs, copyUs, copyCpuUs;
    for (auto* v : {&renderUs, &renderCpuUs, &copyUs, &copyCpuUs})
        v->reserve(size_t(kBlocksPerPass));
    BenchStallProbe machine;
    machine.start();
    using Clock = std::chrono::steady_clock;
    for (int b = 0; b < kBlocksPerPass; ++b) {
        double cpu = threadCpuUs();
        Clock::time_point start = Clock::now();
        data.copyFrames(qint64(b) * kBlock, kBlock, copied.data());
        Clock::time_point end = Clock::now();
        double cpuEnd = threadCpuUs();
        copyUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        copyCpuUs.push_back(cpuEnd - cpu);
        cpu = threadCpuUs();
        start = Clock::now();
        render();
        end = Clock::now();
        cpuEnd = threadCpuUs();
        renderUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        renderCpuUs.push_back(cpuEnd - cpu);
    }
    machine.stop();
    return {summarize(renderUs, renderCpuUs), summarize(copyUs, copyCpuUs), machine.describe(), machine.worstMs()};
}

Pass measure(bool crossfade, PcmBuffer::Storage storage)
{
    auto outgoing = noise(1, storage);
    auto incoming = noise(2, storage);
    const auto plain = noise(1, PcmBuffer::Storage::Float);
    const CueSnapshot outgoingCue = busyCue();
    const CueSnapshot incomingCue = busyCue();
    PlaybackRenderer renderer;
    std::vector<float> block(kBlock * 2);
    const auto startPass = [&] {
        renderer.load(outgoing.get(), &outgoingCue, outgoingCue.durationMs);
        renderer.setVolume(0.7f);
        renderer.play();
        if (crossfade) {
            PlaybackRenderer::CrossfadeSetup setup;
            setup.incoming = incoming.get();
            setup.incomingCue = &incomingCue;
            setup.incomingDurationMs = incomingCue.durationMs;
            setup.lengthFrames = quint64(kSeconds) * kRate;  // mixes for the whole pass
            setup.outgoingEndFrame = quint64(kSeconds) * kRate;
            setup.curve = int(CrossfadeCurve::EqualPower);
            setup.outgoingGain = 0.9f;
            renderer.beginCrossfade(setup);
        }
    };
    return timePass(*plain, startPass, [&] { renderer.render(block.data(), kBlock); });
}

void printWay(const char* what, const Way& w, double blockUs)
{
    std::printf("  %-46s mean %6.2f us (%.3f %%)  p99 %6.2f us  worst %8.2f us (its CPU time %7.2f us)\n", what,
                w.meanUs, 100.0 * w.meanUs / blockUs, w.p99Us, w.worstUs, w.worstCpuUs);
}

}  // namespace

int main()
{
    const double blockUs = 1e6 * kBlock / kRate;
    std::printf("Callback cost per %d-frame block (block = %.1f us of audio), one timed pass of %d blocks, every "
                "block once\n",
                kBlock, blockUs, kBlocksPerPass);
    for (const PcmBuffer::Storage storage : {PcmBuffer::Storage::Float, PcmBuffer::Storage::Exact16}) {
        const bool int16 = storage == PcmBuffer::Storage::Exact16;
        const char* const held = int16 ? ", data held as 16-bit" : "";
        std::printf("Data held as %s:\n", int16 ? "16-bit" : "float");
        double worstMean = 0.0;
        double copyMean = 0.0;
        Pass worst;
        for (bool crossfade : {false, true}) {
            const Pass pass = measure(crossfade, storage);
            printWay(crossfade ? "envelopes, pan, fades + EqualPower crossfade:" : "envelopes, pan, fades, one cue:",
                     pass.render, blockUs);
            printWay("  baseline, copying the block (float), same pass:", pass.copy, blockUs);
            std::printf("    the machine meanwhile: %s\n", pass.machine.c_str());
            worstMean = std::max(worstMean, pass.render.meanUs);
            copyMean = std::max(copyMean, pass.copy.meanUs);
            if (pass.render.worstUs >= worst.render.worstUs)
                worst = pass;
        }
        std::printf("callback cost, crossfade with envelopes%s: %.3f %% of a core (target ≤ 1 %%; baseline copy %.3f "
                    "%%)\n",
                    held, 100.0 * worstMean / blockUs, 100.0 * copyMean / blockUs);
        // The costliest block: what decides whether a period is missed,
        // whatever the mean. A stall of the machine lands in it as in the copy's.
        std::printf("callback worst block%s: %.2f us, %.2f %% of a period (target ≤ 25 %%; baseline, the copy's "
                    "worst block in the same pass: %.2f us; the worst block's own CPU time %.2f us; a sleeping "
                    "thread's worst wake-up meanwhile %.2f ms late)\n",
                    held, worst.render.worstUs, 100.0 * worst.render.worstUs / blockUs, worst.copy.worstUs,
                    worst.render.worstCpuUs, worst.machineWorstMs);
    }
    return 0;
}
