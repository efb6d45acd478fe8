#include "support/ServerHoleWitness.h"

#include "support/PositionCode.h"
#include "support/PulseTestServer.h"

#include <QDebug>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace {

const QString kSinkName = QStringLiteral("hole_witness");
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
constexpr int kBytesPerFrame = 2 * int(sizeof(float));
// As deep as a plain player keeps: nothing of its own runs it dry.
constexpr int kQueueMs = 500;
// Silence shorter than this is no block of the server's.
constexpr qint64 kMinHoleFrames = 32;
// The count starts again (exact in float up to PositionCode's scale).
constexpr qint64 kWrapFrames = 1 << 20;

}  // namespace

bool ServerHoleWitness::start(QString* error)
{
    stop();
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
        stop();
        return false;
    };
    if (PulseTestServer::sinkModule(kClockSinkName) < 0
        && PulseTestServer::loadSink({kClockSinkName, "HoleClock", kGroup, kClockProperties}) < 0)
        return fail(QStringLiteral("the sink that drives the group could not be loaded"));
    if (PulseTestServer::sinkModule(kSinkName) < 0 && PulseTestServer::loadSink({kSinkName, "HoleWitness", kGroup}) < 0)
        return fail(QStringLiteral("the witness's sink could not be loaded"));
    if (!m_tap.start(kSinkName))
        return fail(QStringLiteral("the witness's monitor could not be read"));
    m_loop = pa_threaded_mainloop_new();
    m_context = m_loop ? pa_context_new(pa_threaded_mainloop_get_api(m_loop), "hole witness") : nullptr;
    if (!m_context)
        return fail(QStringLiteral("no PulseAudio mainloop"));
    pa_threaded_mainloop_lock(m_loop);
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        m_loop);
    if (pa_threaded_mainloop_start(m_loop) < 0 || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(QStringLiteral("the witness could not connect"));
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return fail(QStringLiteral("the witness could not connect"));
        pa_threaded_mainloop_wait(m_loop);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(kRate), 2};
    m_stream = pa_stream_new(m_context, "hole witness", &spec, nullptr);
    if (!m_stream)
        return fail(QStringLiteral("the witness's stream could not be made"));
    pa_stream_set_state_callback(
        m_stream, [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        m_loop);
    pa_stream_set_write_callback(m_stream, &ServerHoleWitness::onWrite, this);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(kRate * kQueueMs / 1000 * kBytesPerFrame);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    const QByteArray sink = kSinkName.toUtf8();
    if (pa_stream_connect_playback(m_stream, sink.constData(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
        return fail(QStringLiteral("the witness's stream could not connect"));
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state))
            return fail(QStringLiteral("the witness's stream did not open"));
        pa_threaded_mainloop_wait(m_loop);
    }
    pa_threaded_mainloop_unlock(m_loop);
    return true;
}

void ServerHoleWitness::stop()
{
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    if (m_stream) {
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_loop) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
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
