#include "platform/RunDryWatch.h"

#include <algorithm>

namespace {

// An answer later than this is not waited for: the guess decides. Waiting
// costs nothing where the queue ran dry (the sound comes back over its ramp
// all the same) and little where it did not (it then runs dry, and the
// answer says so); a server kept waiting this long by a loaded machine has
// let the sound break of its own.
constexpr qint64 kAnswerOverdueUs = 500 * 1000;
// Besides a block, how far the guess may be off: the timing's way here and
// the clock's drift since (5 ms of 32-bit float stereo at 44100 Hz).
constexpr qint64 kUnsurePadBytes = 44100 * 5 / 1000 * 2 * qint64(sizeof(float));

constexpr qint64 kReturnRampFrames = 220;  // 5 ms

}  // namespace

void RunDryWatch::clear()
{
    m_state = State::Flowing;
    m_underflowIndex = -1;
    m_askedWriteIndex = -1;
}

RunDryWatch::Verdict RunDryWatch::judge(qint64 writeIndex, qint64 heardIndex, qint64 readPoint, qint64 blockBytes,
                                        qint64 nextReadBytes, qint64 nowUs)
{
    const qint64 unsureBytes = blockBytes + kUnsurePadBytes;
    switch (m_state) {
    case State::Flowing:
        // Played well past the last write: it ran dry, and the sound comes
        // back without waiting for a server that a loaded machine may keep
        // waiting too.
        if (heardIndex >= 0 && heardIndex - writeIndex >= unsureBytes)
            return Verdict::RanDry;
        // Far enough ahead, or no guess to be had: it held out. Else the
        // server says, rather than a guess of where it reads that a stale
        // timing (a stream just started) can put anywhere.
        return readPoint < 0 || writeIndex - readPoint >= unsureBytes ? Verdict::HeldOut : Verdict::Ask;
    case State::AskingServer:
        if (nowUs - m_askedUs < kAnswerOverdueUs)
            return Verdict::Waiting;
        m_state = State::Flowing;
        return readPoint >= 0 && writeIndex < readPoint ? Verdict::RanDry : Verdict::HeldOut;
    case State::Answered:
        m_state = State::Flowing;
        // Another write since the question (a start, a cut) placed itself.
        if (writeIndex != m_askedWriteIndex)
            return Verdict::HeldOut;
        // The server found nothing to read at the end of the last write.
        if (m_underflowIndex >= m_askedWriteIndex)
            return Verdict::RanDry;
        return readPoint >= 0 && writeIndex - readPoint < nextReadBytes ? Verdict::RanDry : Verdict::HeldOut;
    }
    return Verdict::HeldOut;
}

void RunDryWatch::asked(qint64 writeIndex, qint64 nowUs)
{
    m_state = State::AskingServer;
    m_askedWriteIndex = writeIndex;
    m_askedUs = nowUs;
}

void RunDryWatch::answered()
{
    if (m_state == State::AskingServer)
        m_state = State::Answered;
}

void RunDryWatch::rampIn(float* stereo, qint64 frames)
{
    const qint64 ramp = std::min(frames, kReturnRampFrames);
    for (qint64 k = 0; k < ramp; ++k) {
        const float gain = float(k + 1) / float(ramp + 1);
        stereo[2 * k] *= gain;
        stereo[2 * k + 1] *= gain;
    }
}
