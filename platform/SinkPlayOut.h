#pragma once

#include <QtGlobal>

struct pa_stream;

// How long a sink plays out what it had queued ahead before a stream
// started: a sink that no stream asked for a short latency may have queued
// seconds (a null sink: 2 s) and does not take them back for a stream that
// starts, which is not read meanwhile. Told by the stream's timing at the
// start, or by the first one to come when there was none.
//
// µs of pa_rtclock_now(). Plain values, kept under the output's mainloop lock
// (msLeft() may be read without it).
class SinkPlayOut {
public:
    void clear();
    // At a start: what the sink held ahead by the stream's timing at hand.
    void noteStart(pa_stream* stream);
    // No timing at the start: the first one to come tells.
    bool known() const { return m_known; }
    void noteFirstTiming(pa_stream* stream) { m_known = note(stream); }
    // When the sink has played out what it held.
    qint64 freeAtUs() const { return m_freeAtUs; }
    int msLeft() const;

private:
    bool note(pa_stream* stream);

    qint64 m_freeAtUs = 0;
    bool m_known = true;
};
