#pragma once

#include "support/MonitorTap.h"
#include "support/PlainPulseStream.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>

struct pa_stream;

// One try of a test that hears the output, and how it went.
struct HeardTry {
    QString failure;  // empty: it held
    // The server dropped frames (ServerHoleWitness) where the try failed.
    bool serverHole = false;
};

// A plain player on a sink of its own, heard the way the test hears the
// output (at the sink's monitor, or through a pipe sink): frames that count
// on (PositionCode's way) with a deep queue, which nothing but the sound
// server can break, or with the output's own short queue. Where the
// server itself drops frames (PipeWire's graph falling behind on a loaded
// machine: a block of silence, or a block its monitor never delivers), the
// streams of sinks that run in the same cycles lose them at the same moment,
// this one too; where the output drops frames of its own, this one plays on. A test's try whose fault lies where the
// witness lost frames as well says nothing about the output and is made
// again; any other fault stands.
class ServerHoleWitness {
public:
    // The group of the test's sink and the witness's (PulseTestServer::Sink):
    // on PipeWire one clock drives both, so that a cycle the server drops is
    // dropped for both. The witness loads a sink of its own that drives the
    // group, so that neither the test's sink nor its own does (the sink that
    // drives loses blocks the others keep).
    static inline const QString kGroup = QStringLiteral("corvelle_heard");

    // How far apart in time (arrival at the monitors, ms) a hole of the
    // test's sink and one of the witness's still count as the same: the
    // sinks run on clocks of their own, and the monitors deliver in blocks.
    static constexpr qint64 kWindowMs = 60;

    // How the test hears its sink, and so how the witness hears its own.
    enum class Heard {
        // At the sink's monitor (MonitorTap::start).
        Monitor,
        // Through a pipe sink's FIFO (MonitorTap::startPipe): PipeWire's
        // graph reads pipe sinks in long blocks (2048 frames); falling
        // behind, it loses a whole block now and then between a stream and
        // its pipe, or asks for writes a few blocks late, so that a short
        // queue runs dry.
        Pipe,
    };

    ServerHoleWitness() = default;
    ~ServerHoleWitness() { stop(); }
    ServerHoleWitness(const ServerHoleWitness&) = delete;
    ServerHoleWitness& operator=(const ServerHoleWitness&) = delete;

    // Loads the witness's sink on the test's server (once) and plays, heard
    // as the test hears its own sink, which is to be of kGroup. Read at a
    // monitor, as the tests read theirs, whose 10 ms already make the graph
    // run in blocks of 256 frames: the witness changes nothing there. Read
    // through a pipe, in the pipe sinks' long blocks, with no monitor to
    // shorten them.
    // The queue it keeps: a plain player's by default. A test of an output
    // asked for a short queue gives it the output's own (the same ask, asked
    // for more as often, no waiting for a full queue), which the server
    // grants alike: so it runs dry where the output's queue does when the
    // server asks for writes late, and a write of the output's own that came
    // late still stands out.
    struct Queue {
        int ms = 500;
        int requestMs = -1;  // the server's choice
        bool prebuffered = true;
    };
    bool start(QString* error, Heard heard, Queue queue);
    bool start(QString* error, Heard heard = Heard::Monitor) { return start(error, heard, Queue()); }
    void stop();

    // The witness lost frames (silence in its sound, or frames skipped)
    // arriving within kWindowMs of ms.
    bool lostNear(qint64 ms) const;
    // How far from ms (arrival, ms) the nearest frame the witness lost lies,
    // looking withinMs either way; -1 when none.
    qint64 nearestLossMs(qint64 ms, qint64 withinMs) const;
    // Silence of a block or more (32 frames and up, both channels) inside
    // the sound of tap between frames from and to, each one arriving when
    // the witness lost frames too; false when there is no such silence or
    // one the witness did not have. *note tells each silence.
    bool explainsSilenceIn(const MonitorTap& tap, qint64 from, qint64 to, QString* note = nullptr) const;
    // The same for a place in the tap's sound (frame at) that is no silence
    // (a step, frames skipped): the witness lost frames within kWindowMs.
    bool explainsFrame(const MonitorTap& tap, qint64 at, QString* note = nullptr) const;
    // A try that failed with why, judged by the silence heard between from
    // and to (to <= from: none looked at), else by the place at (-1: none)
    // where frames were skipped or stepped: spoilt where the witness lost
    // frames there too; what it found is told in the failure.
    HeardTry judge(const MonitorTap& tap, const QString& why, qint64 from, qint64 to, qint64 at) const;
    // A try that failed with why at frame at, where the frames heard stopped
    // following each other: by the silence from there up to silenceTo
    // (every silence until the sound came back) where at is silent, else by
    // the place.
    HeardTry judgeSkip(const MonitorTap& tap, const QString& why, qint64 at, qint64 silenceTo) const;

private:
    static void onWrite(pa_stream* stream, size_t bytes, void* self);

    PlainPulseStream m_output;
    MonitorTap m_tap;
    QTemporaryDir m_dir;  // the pipe sink's FIFO
    qint64 m_frame = 0;  // the next frame to count, on the mainloop's thread
};

// Makes tries until one holds, at most `tries` of them counted. A try that
// failed where the server itself dropped frames is made again without being
// counted, up to `spoiltAllowed` such tries (past that the test fails: the
// server would not let it tell). Empty when a try held, else the failures;
// every failed try is logged.
QStringList firstHeldOf(int tries, const std::function<HeardTry()>& once, int spoiltAllowed = 6);
