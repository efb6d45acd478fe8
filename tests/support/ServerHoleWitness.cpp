#include "support/ServerHoleWitness.h"

#include "support/PositionCode.h"
#include "support/PulseTestServer.h"

#include <QDebug>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace {

const QString kSinkName = QStringLiteral("hole_witness");
const QString kPipeSinkName = QStringLiteral("hole_witness_pipe");
// PipeWire drives the cycles of a group of sinks by one of them, the first
// loaded unless another has a higher driver priority; now and then it plays
// a block of silence on that sink in place of a block of its stream, which
// is lost (a plain player there loses as many as the output does), while
// the streams of the other sinks in those cycles keep theirs. A sink of the
// witness's own, on which nothing plays, drives the group: the test's sink
// and the witness's follow it alike.
const QString kClockSinkName = QStringLiteral("hole_clock");
const QString kClockProperties = QStringLiteral("priority.driver=100000");
constexpr int kRate = MonitorTap::kRate;
static_assert(kRate == PlainPulseStream::kRate, "the witness plays at the rate its monitor is read");
constexpr int kBytesPerFrame = PlainPulseStream::kBytesPerFrame;
// Silence shorter than this is no block of the server's.
constexpr qint64 kMinHoleFrames = 32;
// The count starts again (exact in float up to PositionCode's scale).
constexpr qint64 kWrapFrames = 1 << 20;

}  // namespace

bool ServerHoleWitness::start(QString* error, Heard heard, Queue queue)
{
    stop();
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    if (PulseTestServer::sinkModule(kClockSinkName) < 0
        && PulseTestServer::loadSink({kClockSinkName, "HoleClock", kGroup, kClockProperties}) < 0)
        return fail(QStringLiteral("the sink that drives the group could not be loaded"));
    const bool pipe = heard == Heard::Pipe;
    const QString sink = pipe ? kPipeSinkName : kSinkName;
    if (pipe) {
        // Its FIFO is made by the server; the module is loaded once.
        const QString fifo = m_dir.filePath(QStringLiteral("hole_witness.fifo"));
        if (!m_dir.isValid()
            || (PulseTestServer::sinkModule(sink) < 0
                && PulseTestServer::loadPipeSink({sink, "HoleWitnessPipe", kGroup}, fifo) < 0))
            return fail(QStringLiteral("the witness's pipe sink could not be loaded"));
        if (!m_tap.startPipe(fifo))
            return fail(QStringLiteral("the witness's pipe could not be read"));
    } else {
        if (PulseTestServer::sinkModule(sink) < 0 && PulseTestServer::loadSink({sink, "HoleWitness", kGroup}) < 0)
            return fail(QStringLiteral("the witness's sink could not be loaded"));
        if (!m_tap.start(sink))
            return fail(QStringLiteral("the witness's monitor could not be read"));
    }
    if (!m_output.open("hole witness", sink.toUtf8(), kRate * queue.ms / 1000, &ServerHoleWitness::onWrite, this, error,
                       queue.requestMs > 0 ? kRate * queue.requestMs / 1000 : -1, queue.prebuffered)) {
        stop();
        return false;
    }
    return true;
}

void ServerHoleWitness::stop()
{
    m_output.close();
    m_tap.stop();
}

void ServerHoleWitness::onWrite(pa_stream* stream, size_t bytes, void* userData)
{
    auto* self = static_cast<ServerHoleWitness*>(userData);
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data)
        return;
    const qint64 frames = qint64(bytes) / kBytesPerFrame;
    auto* out = static_cast<float*>(data);
    for (qint64 i = 0; i < frames; ++i, ++self->m_frame) {
        out[i * 2] = float(double(self->m_frame % kWrapFrames + 1) / PositionCode::kScale);
        out[i * 2 + 1] = PositionCode::kCode;
    }
    pa_stream_write(stream, data, size_t(frames) * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE);
}

qint64 ServerHoleWitness::nearestLossMs(qint64 ms, qint64 withinMs) const
{
    // Its own sound, not the silence before it began.
    const qint64 sounding = m_tap.firstSound(0);
    if (sounding < 0)
        return -1;
    const qint64 to = m_tap.frameAt(ms + withinMs);
    qint64 nearest = -1;
    qint64 last = -2;  // the frame counted in the frame before (-1 silence)
    for (qint64 f = std::max(m_tap.frameAt(ms - withinMs), sounding); f < to; ++f) {
        const qint64 counted = PositionCode::frameHeard(m_tap, f);
        const bool lost = counted < 0 || (last >= 0 && counted != (last + 1) % kWrapFrames);
        last = counted;
        if (!lost)
            continue;
        const qint64 away = std::abs(m_tap.arrivalMs(f) - ms);
        if (nearest < 0 || away < nearest)
            nearest = away;
    }
    return nearest;
}

bool ServerHoleWitness::lostNear(qint64 ms) const
{
    const qint64 away = nearestLossMs(ms, kWindowMs);
    return away >= 0 && away <= kWindowMs;
}

bool ServerHoleWitness::explainsSilenceIn(const MonitorTap& tap, qint64 from, qint64 to, QString* note) const
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, tap.frames());
    bool any = false;
    bool all = true;
    QStringList where;
    qint64 run = 0;
    for (qint64 f = from; f <= to; ++f) {
        const bool silent = f < to && tap.left(f) == 0.0f && tap.right(f) == 0.0f;
        if (silent) {
            ++run;
            continue;
        }
        // A run of silence that ends in sound, inside the range.
        if (run >= kMinHoleFrames && f < to && f - run > from) {
            const qint64 ms = tap.arrivalMs(f - run);
            const qint64 away = nearestLossMs(ms, 1000);
            const bool lost = away >= 0 && away <= kWindowMs;
            any = true;
            all = all && lost;
            where << (lost ? QString("%1 frames").arg(run)
                           : QString("%1 frames, the plain player's nearest loss %2")
                                 .arg(run)
                                 .arg(away < 0 ? QStringLiteral("over 1 s away") : QString("%1 ms away").arg(away)));
        }
        run = 0;
    }
    if (note)
        *note = where.join(", ");
    return any && all;
}

bool ServerHoleWitness::explainsFrame(const MonitorTap& tap, qint64 at, QString* note) const
{
    if (at < 0 || at >= tap.frames())
        return false;
    const qint64 away = nearestLossMs(tap.arrivalMs(at), 1000);
    const bool lost = away >= 0 && away <= kWindowMs;
    if (note)
        *note = away < 0 ? QStringLiteral("the plain player lost nothing within 1 s")
                         : QString("the plain player lost frames %1 ms away").arg(away);
    return lost;
}

HeardTry ServerHoleWitness::judge(const MonitorTap& tap, const QString& why, qint64 from, qint64 to, qint64 at) const
{
    QString where;
    if (to > from) {
        if (explainsSilenceIn(tap, from, to, &where))
            return {why + " (silence of " + where + " where the server dropped frames)", true};
        if (!where.isEmpty())
            return {why + " (silence of " + where + ")", false};
    }
    if (at < 0)
        return {why, false};
    const bool server = explainsFrame(tap, at, &where);
    return {why + " (" + where + ")", server};
}

HeardTry ServerHoleWitness::judgeSkip(const MonitorTap& tap, const QString& why, qint64 at, qint64 silenceTo) const
{
    if (tap.right(at) == 0.0f)
        return judge(tap, why, at - 1, silenceTo, -1);
    return judge(tap, why, at, at, at);
}

QStringList firstHeldOf(int tries, const std::function<HeardTry()>& once, int spoiltAllowed)
{
    QStringList failures;
    int spoilt = 0;
    for (int counted = 0; counted < tries;) {
        const HeardTry outcome = once();
        if (outcome.failure.isEmpty())
            return {};
        if (outcome.serverHole && spoilt < spoiltAllowed) {
            ++spoilt;
            qInfo().noquote() << "try spoilt by the server (a plain player lost frames there too):" << outcome.failure;
            continue;
        }
        ++counted;
        failures << outcome.failure + (outcome.serverHole ? QStringLiteral(" (the server dropped frames there too)") : QString());
        qInfo().noquote() << "try" << counted << ":" << failures.last();
    }
    if (spoilt > 0)
        failures << QString("%1 more tries spoilt by the server's own holes").arg(spoilt);
    return failures;
}
