#pragma once

#include "platform/ServerSilence.h"
#include "platform/WriteLateness.h"

#include <QtGlobal>

class GraphReadAhead;
class SinkPlayOut;
struct pa_context;
struct pa_mainloop_api;
struct pa_stream;
struct pa_time_event;
struct timeval;

// While a playback stream runs, its mainloop thread checks every 10 ms how
// late it gets to run, and so how late what it writes reaches the server
// (WriteLateness), and what the stream's timing says: how long the server
// took to take in the last timing request, and whether it read on (it
// plays the stream: ServerSilence, GraphReadAhead). PipeWire's pulse server
// has the stream's timing asked for at every check, and for a while after
// a cork, its graph reading on until the cork reaches it.
// Every call on the mainloop's thread or with its lock held, except
// serverSilentUs().
class LatenessWatch {
public:
    // How often it checks. A wait that begins just after a check is seen
    // this much shorter than it was.
    static constexpr qint64 kTickUs = 10000;

    LatenessWatch(GraphReadAhead& graph, const SinkPlayOut& sinkPlayOut);
    LatenessWatch(const LatenessWatch&) = delete;
    LatenessWatch& operator=(const LatenessWatch&) = delete;

    // A stream was opened: nothing seen before counts.
    void clear();
    // The stream runs (corked false) or rests: the checks run while it
    // runs, and on PipeWire for a while after it rested.
    void noteCorked(pa_context* context, pa_stream* stream, bool corked);
    // The mainloop has stopped: no check runs any more.
    void release(pa_mainloop_api* api);
    // The server asked for more: it plays the stream.
    void noteServerSign() { m_serverSilence.noteSign(); }
    // Where writes have lately reached the server late, a start and a cut go
    // that much further ahead and a quarter more (the next wait may be
    // longer), plus what a check may miss and the server's own handling; but
    // never further than this, a change heard that late being a fault of its
    // own.
    static constexpr qint64 kMaxLateMarginUs = 150000;

    // How far ahead of the sample being played a write meant to be heard at
    // once goes (bytes of the stream): at least minimumBytes, further where
    // writes have lately reached the server late.
    qint64 aheadMarginBytes(qint64 minimumBytes) const;
    // The same for a write placed on this thread right before it is sent: how
    // late this thread got to run before it does not delay it, only how late
    // the server has lately taken a write in (its answers to the timing
    // requests sent from here, and cuts that landed late).
    qint64 sentNowMarginBytes(qint64 minimumBytes) const;
    // How much later than now writes may reach the server (bytes), by how
    // late they have lately: as far again and a quarter more.
    // sentNow: of a write placed on this thread right before it is sent
    // (see sentNowMarginBytes()).
    qint64 recentLateBytes(bool sentNow = false) const;
    // A write sent at once was seen to reach the server lateUs late.
    void noteLate(qint64 lateUs, qint64 nowUs)
    {
        m_lateness.note(lateUs, nowUs);
        m_takeIn.note(lateUs, nowUs);
    }
    // How late writes have lately reached the server (µs, see WriteLateness).
    qint64 recentLateUs(qint64 nowUs) const { return m_lateness.recentUs(nowUs); }
    // See PulseAudioOutput::serverSilentMs. Any thread.
    qint64 serverSilentUs() const { return m_serverSilence.silentUs(); }

private:
    static qint64 marginBytes(qint64 minimumBytes, qint64 lateUs);
    static void onTick(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* userData);
    void tick(pa_mainloop_api* api, pa_time_event* event);

    GraphReadAhead& m_graph;
    const SinkPlayOut& m_sinkPlayOut;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    bool m_corked = true;
    pa_time_event* m_tick = nullptr;
    qint64 m_tickDueUs = 0;
    qint64 m_lastTimingStampUs = 0;
    qint64 m_lastReadIndex = -1;
    // When (pa_rtclock_now()) the stream last rested, on PipeWire.
    qint64 m_corkedAtUs = 0;
    WriteLateness m_lateness;
    // Of it, only the server's own delays in taking a write in.
    WriteLateness m_takeIn;
    ServerSilence m_serverSilence;
};
