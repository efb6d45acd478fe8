#pragma once

#include <QString>
#include <QtGlobal>

// The waveform view's time texts: the playhead's position and the tick
// labels as it draws them, and the other forms it offers for times typed or
// shown elsewhere.
namespace WaveformTimeText {

QString position(qint64 ms);        // "m:ss.hh"
QString minutesSeconds(qint64 ms);  // "m:ss"
QString dotted(qint64 ms);          // "mm.ss.hh", a negative time as 0
QString seconds(int seconds);       // "mm:ss"
// "m.s.hh", "m:s.s", "s.s" or "s" to ms; 0 when unreadable.
qint64 parse(const QString& text);

}  // namespace WaveformTimeText
