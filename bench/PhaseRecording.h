#pragma once

#include "BenchPulse.h"

#include <QString>

#include <utility>
#include <vector>

// One sink's recording over a stretch of a show: its samples, the level of
// each tone in it (10 ms windows, one every 5 ms: whole periods of tones at
// multiples of 100 Hz, so that one tone adds nothing to another's level),
// and what went wrong where sound was meant.
class PhaseRecording {
public:
    static constexpr int kRate = BenchPulse::MonitorRecorder::kRate;
    static constexpr int kWindow = kRate / 100;
    static constexpr int kStep = kWindow / 2;
    static constexpr float kSilent = 1e-4f;

    using Stamps = BenchPulse::MonitorRecorder::Stamps;
    // Its times read a frame's time as the recorder reads it, or as stamps
    // says.
    PhaseRecording(const BenchPulse::MonitorRecorder& recorder, double fromNs, double toNs);
    PhaseRecording(const BenchPulse::MonitorRecorder& recorder, double fromNs, double toNs, Stamps stamps);

    const BenchPulse::MonitorRecorder& recorder() const { return m_recorder; }
    Stamps stamps() const { return m_stamps; }
    qint64 from() const { return m_from; }
    qint64 to() const { return m_to; }

    // The tone's level (amplitude) in every window.
    const std::vector<float>& levels(int hz) const;
    qint64 windows() const;
    qint64 windowAt(double ns) const;
    double windowNs(qint64 window) const;
    // The frame in the middle of the window.
    qint64 windowFrame(qint64 window) const { return m_from + window * kStep + kWindow / 2; }
    // When the frame was played, steady-clock ns read as stamps() says.
    double frameNs(qint64 frame) const { return m_recorder.frameTimeNs(frame, m_stamps); }
    // The same in s from the start (a sink that idles may render nothing
    // meanwhile: frames do not count the time).
    double secondsIn(qint64 frame) const;

    // The median level of the tone from fromMs to toMs after the frame that
    // came at atNs, counted in frames: a sink that stalls brings many frames
    // at one moment, and a stretch of time would then hold none.
    float level(int hz, double atNs, double fromMs, double toMs) const;
    // The loudest of the tones there above minLevel (its index), or -1.
    int loudest(const std::vector<int>& tones, double atNs, double fromMs, double toMs, float minLevel) const;
    // Windows in which one of the tones stays above minLevel for 100 ms or
    // more (a start or a stop without a ramp sounds at every frequency for a
    // window or two).
    int windowsWith(const std::vector<int>& tones, float minLevel) const;
    // Whether the window holds steady tones and nothing else: tones at
    // multiples of 100 Hz repeat after a window, so its samples come again
    // a window before or after it, to within a tenth of its power. A hole,
    // a click, a skip or a burst of noise (a server's glitch) does not, and
    // its tone levels say nothing of the tones; a fade of a second or more
    // does. A silent window holds none.
    bool steady(qint64 window) const;
    // When the sink fell silent (10 ms without sound) after ns; -1 if never.
    double silentAfter(double ns) const;

    struct Span {
        qint64 from;
        qint64 to;
    };
    struct Fault {
        const char* what;  // "hole", "zero run", "click"
        qint64 frame;
        QString size;  // "12.0 ms", "300 samples", or empty
    };
    struct Faults {
        int holes = 0;
        double longestHoleMs = 0.0;
        int zeroRuns = 0;
        int clicks = 0;
        std::vector<Fault> where;
    };
    // Where sound is meant: silences over 2 ms, runs of two or more exact
    // zeros (an output that ran dry), and clicks (a change of slope between
    // consecutive samples above clickBend, counted once within 10 ms).
    Faults faults(const std::vector<Span>& meant, float clickBend) const;

private:
    const BenchPulse::MonitorRecorder& m_recorder;
    double m_fromNs;
    Stamps m_stamps;
    qint64 m_from;
    qint64 m_to;
    std::vector<float> m_samples;
    mutable std::vector<std::pair<int, std::vector<float>>> m_levels;
};
