#pragma once

#include <QtGlobal>

#include <functional>

class MonitorTap;

// The first frame of a monitor tap that meets a test, looked for as the
// tap's frames come in, each frame tested once and in order: a test waits
// on it for what it is about to read rather than a fixed time, since the
// tap's frames come late on a loaded machine.
class FrameSearch {
public:
    // Every step-th frame is tested; test(frame) may read span frames from
    // there on, so a frame is tested once those have come.
    FrameSearch(const MonitorTap& tap, std::function<bool(qint64)> test, qint64 step = 1, qint64 span = 1);

    // Tests the frames that came since the last call, from `from` on: the
    // first call at which that frame has come fixes the start (-1: not
    // known yet). True once a frame met the test.
    bool lookFrom(qint64 from);
    // The frame that met the test, or -1.
    qint64 found() const { return m_found; }

private:
    const MonitorTap& m_tap;
    std::function<bool(qint64)> m_test;
    qint64 m_step;
    qint64 m_span;
    qint64 m_next = -1;
    qint64 m_found = -1;
};
