#pragma once

#include <QtGlobal>

// The least a running output stream can have played by a given time: its
// last reading carried on by the clock. The stream's own timing can lag far
// behind after the thread that reads it was kept off the cores longer than
// the queue lasts: the report it holds then may be from before the wait, or
// from the moment the stream ran dry. Judged by that, the sound that comes
// back after the wait went out as though nothing had been missed, in one step
// from silence.
//
// Byte indexes of the stream and µs of a monotonic clock. Plain values, kept
// under the output's mainloop lock.
class HeardFloor {
public:
    // The stream rests or starts over: the next reading begins anew.
    void clear() { m_index = -1; }
    // A reading of the index heard at nowUs (-1: none to be had). Returns the
    // larger of it and the floor, and keeps that as the new reading.
    qint64 note(qint64 index, qint64 nowUs);
    // The floor at nowUs, or -1 with no reading since the last clear.
    qint64 at(qint64 nowUs) const;

private:
    qint64 m_index = -1;
    qint64 m_us = 0;
};
