/*
 * Cuts the frames from m_from to m_to out of the recorder's left channel and answers questions
 * about that stretch. Each tone's levels are computed on first request and kept in m_levels, so
 * level, loudest and windowsWith share one pass per frequency. Window indices count kStep frames
 * from m_from. Frames passed in and returned are absolute, so every sample lookup subtracts
 * m_from.
 */
#include "PhaseRecording.h"

#include <algorithm>
#include <cmath>

PhaseRecording::PhaseRecording(const BenchPulse::MonitorRecorder& recorder, double fromNs, double toNs)
    : PhaseRecording(recorder, fromNs, toNs, recorder.stamps())
{
}

// m_samples reads m_from and m_to, which are declared before it in the class; reordering the
// fields would hand it unset bounds.
PhaseRecording::PhaseRecording(const BenchPulse::MonitorRecorder& recorder, double fromNs, double toNs,
                               Stamps stamps)
    : m_recorder(recorder), m_fromNs(fromNs), m_stamps(stamps), m_from(recorder.frameAt(fromNs)),
      m_to(recorder.frameAt(toNs)), m_samples(recorder.leftChannel(m_from, m_to))
{
}

const std::vector<float>& PhaseRecording::levels(int hz) const
{
    // A linear search, since only a few tones are asked for.
    for (const auto& [toneHz, levels] : m_levels) {
        if (toneHz == hz)
            return levels;
    }
    m_levels.push_back({hz, BenchPulse::toneLevels(m_samples, hz, kWindow, kStep)});
    return m_levels.back().second;
}

qint64 PhaseRecording::windows() const
{
    // The size check comes first because the subtraction is unsigned. With 3·kWindow samples:
    // (3·kWindow − kWindow) / (kWindow/2) + 1 = 5 windows.
    return m_samples.size() < size_t(kWindow) ? 0 : qint64(m_samples.size() - kWindow) / kStep + 1;
}

qint64 PhaseRecording::windowAt(double ns) const
{
    return std::clamp<qint64>((m_recorder.frameAt(ns) - m_from) / kStep, 0, windows());
}

double PhaseRecording::windowNs(qint64 window) const
{
    return frameNs(windowFrame(window));
}

double PhaseRecording::secondsIn(qint64 frame) const
{
    return (frameNs(frame) - m_fromNs) / 1e9;
}

float PhaseRecording::level(int hz, double atNs, double fromMs, double toMs) const
{
    const std::vector<float>& all = levels(hz);
    const qint64 at = m_recorder.frameAt(atNs) - m_from;
    // Turns an offset in ms into frames, then into a window index. For example, at = 0 and 100 ms
    // gives kRate/10 frames, that is 10·kWindow = 20·kStep, so window 20.
    const auto window = [&](double ms) {
        return std::clamp<qint64>((at + qint64(ms * kRate / 1000.0)) / kStep, 0, windows());
    };
    // The max keeps the range from running backwards when toMs comes before fromMs; the span is
    // then empty and the level is 0.
    std::vector<float> part(all.begin() + window(fromMs), all.begin() + std::max(window(fromMs), window(toMs)));
    if (part.empty())
        return 0.0f;
    // nth_element finds the median without a full sort; for an even count it takes the upper
    // middle.
    std::nth_element(part.begin(), part.begin() + qsizetype(part.size() / 2), part.end());
    return part[part.size() / 2];
}

int PhaseRecording::loudest(const std::vector<int>& tones, double atNs, double fromMs, double toMs, float minLevel) const
{
    int loudest = -1;
    // A tone must beat minLevel strictly. On a tie, the earlier index stays.
    float best = minLevel;
    for (size_t i = 0; i < tones.size(); ++i) {
        if (const float l = level(tones[i], atNs, fromMs, toMs); l > best) {
            best = l;
            loudest = int(i);
        }
    }
    return loudest;
}

int PhaseRecording::windowsWith(const std::vector<int>& tones, float minLevel) const
{
    constexpr int kRun = 100 / 5;
    int count = 0;
    for (int hz : tones) {
        const std::vector<float>& all = levels(hz);
        int run = 0;
        for (qint64 w = 0; w < windows(); ++w) {
            run = all[size_t(w)] > minLevel ? run + 1 : 0;
            // A run is credited with all 20 windows when it reaches 100 ms, then with one per
            // further window. A run of 25 counts 25; a run of 19 counts 0. Counts add up per tone.
            count += run == kRun ? kRun : run > kRun ? 1 : 0;
        }
    }
    return count;
}

bool PhaseRecording::steady(qint64 window) const
{
    constexpr double kChange = 0.1;
    if (window < 0 || window >= windows())
        return false;
    const qint64 start = window * kStep;
    double power = 0.0;
    for (qint64 f = start; f < start + kWindow; ++f)
        power += double(m_samples[size_t(f)]) * m_samples[size_t(f)];
    // Below the power of a window whose every sample sits at kSilent, the window is treated as
    // silent.
    if (power <= double(kSilent) * kSilent * kWindow)
        return false;
    const auto repeats = [&](qint64 other) {
        if (other < 0 || other + kWindow > qint64(m_samples.size()))
            return false;
        double change = 0.0;
        for (qint64 i = 0; i < kWindow; ++i) {
            const double d = double(m_samples[size_t(other + i)]) - m_samples[size_t(start + i)];
            change += d * d;
        }
        return change <= kChange * power;
    };
    return repeats(start - kWindow) || repeats(start + kWindow);
}

double PhaseRecording::silentAfter(double ns) const
{
    qint64 run = 0;
    // The search starts at ns's frame, or at the recording's start if ns falls earlier.
    for (qint64 f = std::max<qint64>(m_recorder.frameAt(ns) - m_from, 0); f < qint64(m_samples.size()); ++f) {
        run = std::fabs(m_samples[size_t(f)]) <= kSilent ? run + 1 : 0;
        if (run == kWindow)
            return frameNs(m_from + f - kWindow + 1);
    }
    return -1.0;
}

PhaseRecording::Faults PhaseRecording::faults(const std::vector<Span>& meant, float clickBend) const
{
    Faults found;
    for (const Span& span : meant) {
        for (const BenchPulse::MonitorRecorder::Gap& gap : m_recorder.gaps(span.from, span.to, 2.0)) {
            const double ms = double(gap.frames) * 1000.0 / kRate;
            ++found.holes;
            found.longestHoleMs = std::max(found.longestHoleMs, ms);
            found.where.push_back({"hole", gap.start, QString("%1 ms").arg(ms, 0, 'f', 1)});
        }
        qint64 run = 0;
        // The loop runs to span.to inclusive so that a zero run reaching the span's end is still
        // counted, without reading that last sample.
        for (qint64 f = span.from; f <= span.to; ++f) {
            if (f < span.to && m_samples[size_t(f - m_from)] == 0.0f) {
                ++run;
                continue;
            }
            if (run >= 2) {
                ++found.zeroRuns;
                found.where.push_back({"zero run", f - run, QString("%1 samples").arg(run)});
            }
            run = 0;
        }
        const std::vector<float> part(m_samples.begin() + (span.from - m_from), m_samples.begin() + (span.to - m_from));
        for (qint64 frame : BenchPulse::clicks(part, clickBend, kWindow)) {
            ++found.clicks;
            // Click frames are relative to part, so span.from makes them absolute.
            found.where.push_back({"click", span.from + frame, QString()});
        }
    }
    std::sort(found.where.begin(), found.where.end(), [](const Fault& a, const Fault& b) { return a.frame < b.frame; });
    return found;
}
