#pragma once

#include "playback/AudioEngine.h"
#include "support/MonitorTap.h"
#include "support/ServerHoleWitness.h"

#include <QObject>
#include <QString>

class Cue;

// One try of an output test: a transport on the test's sink, the sink's
// monitor, and the try's own cues (nothing of them is stored). A silence
// the server itself made is told apart from one the program made.
struct MonitoredTake {
    const ServerHoleWitness& witness;
    QObject owner;
    AudioEngine transport;
    MonitorTap tap;

    MonitoredTake(const ServerHoleWitness& w, const QString& device, int crossfadeSeconds);
    ~MonitoredTake();
    MonitoredTake(const MonitoredTake&) = delete;
    MonitoredTake& operator=(const MonitoredTake&) = delete;

    Cue* cue(int id, const QString& path, qint64 ms);
    // The first (last) frame from `from` on where the channel (0 left,
    // 1 right) sounds, or -1.
    qint64 firstSoundOn(int channel, qint64 from) const;
    qint64 lastSoundOn(int channel, qint64 from) const;
    // Silence heard between from and to, else frames skipped at `at`
    // (a step of the tone; -1: not looked for).
    HeardTry failed(const QString& why, qint64 from, qint64 to, qint64 at = -1) const;
};

// In a try's function holding a MonitoredTake named `take`: a condition that
// fails ends the try with why, and a silence between frames from and to that
// the server's own holes explain makes it a try to make again.
#define TRY_HEARD(cond, why, from, to)                                                                        \
    do {                                                                                                      \
        if (!(cond))                                                                                          \
            return take.failed(QString(why), (from), (to), -1);                                               \
    } while (false)
#define TRY_CHECK2(cond, why) TRY_HEARD(cond, why, 0, 0)
