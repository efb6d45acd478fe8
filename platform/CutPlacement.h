#pragma once

#include <QtGlobal>

#include <atomic>

class LatenessWatch;
struct pa_defer_event;
struct pa_mainloop_api;
struct pa_stream;

// When and where a cut (a stop, a pause, a new cue over a sounding one) is
// written into the stream. Its fall must start beyond the sample being
// played when the server takes the write in: landed behind it, the old
// sound is heard at full level up to there and what follows is the fall's
// tail or silence, a step. A write made on the caller's thread is sent only
// once the output's mainloop thread gets the lock and a core: a caller that
// holds the lock on, or a loaded machine, made it land tens to hundreds of
// ms after the point it was placed for had played. So a cut is only asked
// for on the caller's thread, and placed on the mainloop thread right
// before it is sent, from the timing as it stands then (or at once, where
// another write must follow it, a start joining its fall).
//
// Once written, the server is asked where it reads: where the sample being
// played had moved past the fall's start, the write landed late, and how
// far it had moved on since the cut was placed is how late writes reach
// the server now, which the next cut and start reckon with (LatenessWatch).
//
// Every call on the mainloop's thread or with its lock held.
class CutPlacement {
public:
    enum class State {
        // No cut waits.
        None,
        // Asked for: placed when the mainloop thread next runs (or settled
        // by a write that must follow it).
        Asked,
        // Asked for with a start to follow (ask() with Following::Start):
        // placed with that start, or alone once kStartWaitUs have passed
        // without it.
        AskedWithStart,
        // Written: the server's answer tells how late it landed.
        Landing,
    };
    // What follows the cut, written on the same thread right after it.
    enum class Following {
        Nothing,
        // A start on a running stream: placed on the output's thread too,
        // right before it is sent, after the fall of a cut asked for before
        // it. Written on the caller's thread, it would reach the server only
        // once the output's thread got to send it, and would have to go as
        // far ahead as that thread has lately been late to run.
        Start,
    };
    using Place = void (*)(void* owner);

    explicit CutPlacement(LatenessWatch& lateness);
    CutPlacement(const CutPlacement&) = delete;
    CutPlacement& operator=(const CutPlacement&) = delete;

    // The mainloop runs: place is called on its thread for a cut asked for.
    void open(pa_mainloop_api* api, Place place, void* owner);
    // The mainloop has stopped.
    void release(pa_mainloop_api* api);
    State state() const { return m_state; }
    // A cut falling over rampFrames is to be written, placed from index
    // from when asked for. Followed by Start, it waits for the start the
    // caller asks for next and goes with it: placed alone while the caller
    // waits for a core between the two, its fall would be heard first and
    // the start a margin after the sample then played, a hole between the
    // cues as long as the wait. A start that does not come within
    // kStartWaitUs lets it go alone.
    void ask(qint64 rampFrames, qint64 from, Following following = Following::Nothing);
    static constexpr qint64 kStartWaitUs = 250000;
    // Where the cut waiting was placed when asked for.
    qint64 askedFrom() const { return m_askedFrom; }
    // A start is to be written after the cut asked for, if any.
    void askStart();
    // The start asked for, to be written now: true once.
    bool takeStart();
    // The cut asked for, to be written now: its ramp, or -1 when none waits
    // (or it waits for its start).
    qint64 take();
    // It was written from index from, the sample being played then being
    // playing: the server is asked where it reads.
    void written(pa_stream* stream, qint64 from, qint64 playing);
    // Cuts whose fall started behind the sample being played when the
    // server answered (landed late), since the output opened.
    // Any thread.
    int lateLandings() const { return m_lateLandings.load(std::memory_order_relaxed); }

private:
    static void onDue(pa_mainloop_api* api, pa_defer_event* event, void* userData);
    static void onAnswer(pa_stream* stream, int success, void* userData);

    LatenessWatch& m_lateness;
    pa_mainloop_api* m_api = nullptr;
    pa_defer_event* m_due = nullptr;
    Place m_place = nullptr;
    void* m_owner = nullptr;
    State m_state = State::None;
    Following m_following = Following::Nothing;
    bool isAsked() const { return m_state == State::Asked || m_state == State::AskedWithStart; }

    qint64 m_askedUs = 0;  // when the cut waiting was asked for
    qint64 m_rampFrames = 0;
    qint64 m_askedFrom = 0;
    qint64 m_from = 0;
    qint64 m_playing = 0;
    qint64 m_placedUs = 0;
    std::atomic<int> m_lateLandings{0};
};
