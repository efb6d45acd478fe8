#pragma once

#include <QtGlobal>

class MonitorTap;

// How late a press is heard when the plain way plays it on the same server
// in the same seconds (PlainPulsePlayer: a stream running before the press,
// fed the sound from its next write request on), at the sink the tap reads
// (the plain player plays on PULSE_SINK, else the server's default): the
// median of three presses, in ms; -1 when the plain player was not heard. A
// busy machine delays it as it delays the program.
qint64 plainPressLateMs(MonitorTap& tap);
