/*
 * Builds one monitored try: a transport on the given output device with pause fade and crossfade
 * off, cues owned by a QObject, and per-channel searches over the tap. failed asks the witness to
 * judge only when the range is non-empty.
 */
#include "support/MonitoredTake.h"

#include "model/Cue.h"
#include "playback/PlaybackEngine.h"

#include <QFileInfo>

#include <algorithm>

MonitoredTake::MonitoredTake(const ServerHoleWitness& w, const QString& device, int crossfadeSeconds)
    : witness(w)
    , transport(new PlaybackEngine())
{
    transport.setOutputDevice(device);
    transport.setMainVolume(100);
    transport.setPauseFadeEnabled(false);
    transport.setCrossfadeEnabled(false);
    transport.setCrossfadeDuration(crossfadeSeconds);
}

MonitoredTake::~MonitoredTake()
{
    // Clears each cue's dirty flag before owner destroys it, so none of the try's cues counts as
    // changed.
    for (Cue* cue : owner.findChildren<Cue*>())
        cue->clearDirty();
}

Cue* MonitoredTake::cue(int id, const QString& path, qint64 ms)
{
    auto* cue = new Cue(id, QFileInfo(path).baseName(), path, &owner);
    cue->setDuration(ms);
    cue->setVolumeA(100);
    return cue;
}

qint64 MonitoredTake::firstSoundOn(int channel, qint64 from) const
{
    // tap.frames() is read again each step, so frames that arrive during the scan are searched
    // too.
    for (qint64 n = std::max<qint64>(from, 0); n < tap.frames(); ++n)
        if ((channel == 0 ? tap.left(n) : tap.right(n)) != 0.0f)
            return n;
    return -1;
}

qint64 MonitoredTake::lastSoundOn(int channel, qint64 from) const
{
    qint64 last = -1;
    for (qint64 n = std::max<qint64>(from, 0); n < tap.frames(); ++n)
        if ((channel == 0 ? tap.left(n) : tap.right(n)) != 0.0f)
            last = n;
    return last;
}

HeardTry MonitoredTake::failed(const QString& why, qint64 from, qint64 to, qint64 at) const
{
    // An empty range, such as TRY_CHECK2's 0, 0, fails at once without asking the witness.
    if (to <= from)
        return {why, false};
    return witness.judge(tap, why, from, to, at);
}
