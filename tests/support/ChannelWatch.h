#pragma once

#include <QtGlobal>

class MonitorTap;

// One channel of a monitor tap read as its frames come in, each frame
// looked at once: a test waits on it for what it is about to read (a
// sound's first frame, the silence after its last) rather than a fixed
// time, since the tap's frames come late on a loaded machine.
class ChannelWatch {
public:
    // channel: 0 left, 1 right; frames before `from` are not looked at.
    ChannelWatch(const MonitorTap& tap, int channel, qint64 from);

    // The first frame that sounded, or -1.
    qint64 first();
    // The last frame that sounded so far, or -1.
    qint64 last();
    // Whether ms of silence have come after the last frame that sounded
    // (false while none has).
    bool silentAfterSound(qint64 ms);
    // Whether ms of silence have come after the last frame that sounded,
    // or from the start when none has: what sounded from there on is over,
    // if anything sounded at all.
    bool restedFor(qint64 ms);
    // Whether the sound has ended: ms of silence came after it, or some
    // silence did and then nothing more for ms (a sink that writes only
    // while a stream plays, as PipeWire's pipe sink does, stops there).
    bool endedAfterSound(qint64 ms);

private:
    void read();

    const MonitorTap& m_tap;
    int m_channel;
    qint64 m_from;
    qint64 m_next;
    qint64 m_first = -1;
    qint64 m_last = -1;
    qint64 m_grewAtMs = 0;  // when the tap last held more frames
};
