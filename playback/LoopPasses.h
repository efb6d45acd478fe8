#pragma once

#include <QtGlobal>

class Cue;

// How many passes of its loop region the current cue has completed, and
// whether the one under way is its last.
//
// A pass can end in three places: in the crossfade window shortly before the
// region end (where a crossfade into the cue's own loop start begins), at the
// region end, or at the end of the data. The output itself wraps to the loop
// start, to the frame, while it is told passes are left, and counts its
// wraps; the transport may also ask for a wrap. This keeps each pass counted
// once, wherever its end was seen first, and keeps a late end report of a
// wrap already made from ending the cue.
class LoopPasses {
public:
    int completed() const { return m_completed; }
    void setCompleted(int passes) { m_completed = passes; }

    // A cue starts (or starts again from its loop start): nothing counted.
    void restart();
    // The wraps the output has made so far belong to what played before.
    void seeWraps(quint64 outputWraps) { m_seenWraps = outputWraps; }
    // Counts the wraps the output has made since the last look (those the
    // crossfade window has not counted yet); a wrap asked for has then been
    // made.
    void countWraps(quint64 outputWraps);

    // Passes of the region the cue plays after the one under way, for the
    // output (-1: endless). finishAtEnd: it plays one pass only.
    int left(const Cue* cue, bool finishAtEnd) const;
    // Passes completed once the one under way ends.
    int completedAtEnd() const { return m_windowCounted ? m_completed : m_completed + 1; }
    // The pass under way is the last of loopCount (0: endless, never).
    bool isLast(int loopCount) const { return loopCount > 0 && completedAtEnd() >= loopCount; }
    // Another pass follows the one under way.
    bool goesRound(int loopCount) const { return loopCount == 0 || completedAtEnd() < loopCount; }

    // The crossfade window of the pass under way has been dealt with.
    bool isCountedAtWindow() const { return m_windowCounted; }
    // Counts the pass in its crossfade window; true when it was the last.
    bool countAtWindow(int loopCount);
    // A crossfade of the cue into its own loop start has ended: a new pass
    // runs, not counted yet.
    void crossfadedIntoLoopStart() { m_windowCounted = false; }

    // The transport asked the output to wrap at the region end (a pass is
    // completed) and the wrap may not have been heard yet.
    void wrapAsked(int loopCount);
    bool isWrapPending() const { return m_wrapPending; }
    void forgetWrap() { m_wrapPending = false; }

private:
    int m_completed = 0;
    bool m_windowCounted = false;
    bool m_wrapPending = false;
    quint64 m_seenWraps = 0;
};
