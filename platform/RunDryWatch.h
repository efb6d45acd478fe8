#pragma once

#include <QtGlobal>

// Whether a playback stream whose thread was kept waiting ran dry
// meanwhile, so that the sound that comes back is brought in over a ramp
// where the server has gone on reading, and goes on as it was where it has
// not. The stream's timing alone cannot tell when the wait ended close to
// the point the queue ran out: the server reads a block at a time, so the
// read index carried on by the clock is a block or so off either way. Sound
// that went on as though the queue held out, where it had not, came back in
// one step from silence (a click); sound brought in over a ramp where it
// had held out broke off at the full level and left a gap. Close to that
// point the server is asked: a timing asked for now comes back after every
// underflow it reported before it, and with the read index as it stands.
//
// Byte indexes of the stream and µs of a monotonic clock. Plain values,
// kept under the output's mainloop lock.
class RunDryWatch {
public:
    enum class State {
        // Writes go on at the write index as the server asks.
        Flowing,
        // The queue ran out about now: nothing is written until the server
        // answers (or the answer is overdue).
        AskingServer,
        // The server has answered; the next content is judged by it.
        Answered,
    };
    enum class Verdict {
        // The queue held out: the sound goes on where it was written.
        HeldOut,
        // The server read past the last write: the sound comes back beyond
        // where it reads, over a ramp.
        RanDry,
        // Too close to tell: ask the server and write nothing yet.
        Ask,
        // Asked already: still waiting for the answer.
        Waiting,
    };

    State state() const { return m_state; }
    // The stream (re)opens, rests or runs again: nothing of the last run
    // counts.
    void clear();
    // The server said it found nothing to read at index.
    void noteUnderflow(qint64 index) { m_underflowIndex = std::max(m_underflowIndex, index); }
    // Content follows content at writeIndex; the sample being played is at
    // least heardIndex (-1: not known), and the server reads about at
    // readPoint (-1: not known). Before an answer that is a guess that may
    // be off by a block of the server's reads (blockBytes) and a little
    // either way; after it, where the server read a moment ago, and the
    // queue ran dry all the same when less than nextReadBytes remained
    // (what plays before a write sent now gets there).
    Verdict judge(qint64 writeIndex, qint64 heardIndex, qint64 readPoint, qint64 blockBytes, qint64 nextReadBytes,
                  qint64 nowUs);
    // The server was asked, the queue ending at writeIndex.
    void asked(qint64 writeIndex, qint64 nowUs);
    void answered();

    // Sound that comes back after the stream ran dry comes in over 5 ms (of
    // 44100 Hz stereo frames, at most frames): it starts again in the middle
    // of the cue, where one step from silence to the full level would be
    // heard as a click.
    static void rampIn(float* stereo, qint64 frames);

private:
    State m_state = State::Flowing;
    qint64 m_underflowIndex = -1;
    qint64 m_askedWriteIndex = -1;
    qint64 m_askedUs = 0;
};
