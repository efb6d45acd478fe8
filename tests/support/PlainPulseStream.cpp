/*
 * Opens a libpulse threaded mainloop, context and float stereo playback stream in one blocking
 * call, and tears them down in close. open holds the mainloop lock from connecting to the end,
 * waiting on the signals its state callbacks send. Every failing step after that goes through one
 * path that unlocks, closes and reports the step with libpulse's error text. With requestFrames
 * given, it first asks the server's name and may switch the stream to early requests. The caller's
 * callback supplies all writes on the mainloop thread.
 */
#include "support/PlainPulseStream.h"

#include "platform/GraphReadAhead.h"

#include <pulse/pulseaudio.h>

namespace {

// Every state and info callback uses this to wake open() out of pa_threaded_mainloop_wait.
void wakeWaiter(void* loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

bool PlainPulseStream::open(const char* name, const QByteArray& sink, int queueFrames, WriteRequest onWrite,
                            void* userData, QString* error, int requestFrames, bool prebuffered)
{
    // A second open first releases the first.
    close();
    // Used only while the lock is held: it unlocks before close(), which stops the mainloop
    // thread.
    auto fail = [&](const char* step) {
        if (error)
            *error = QStringLiteral("%1: %2: %3")
                         .arg(QString::fromUtf8(name), QString::fromUtf8(step),
                              QString::fromUtf8(pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_UNKNOWN)));
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
        close();
        return false;
    };
    m_loop = pa_threaded_mainloop_new();
    m_context = m_loop ? pa_context_new(pa_threaded_mainloop_get_api(m_loop), name) : nullptr;
    // No lock is held yet on this path, so it closes directly instead of going through fail.
    if (!m_context) {
        close();
        if (error)
            *error = QStringLiteral("%1: no PulseAudio mainloop").arg(QString::fromUtf8(name));
        return false;
    }
    // Callbacks run with this lock held, so none can fire between a state check and the wait
    // below; a wakeup cannot be missed.
    pa_threaded_mainloop_lock(m_loop);
    pa_context_set_state_callback(m_context, [](pa_context*, void* loop) { wakeWaiter(loop); }, m_loop);
    if (pa_threaded_mainloop_start(m_loop) < 0 || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail("connecting");
    // Rechecks the state after each signal until it is ready or no longer good.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return fail("connecting");
        pa_threaded_mainloop_wait(m_loop);
    }
    // A stream that asks for its writes in requests of its own asks the
    // server as the output does, so that the server grants it the same
    // queue: on PipeWire's pulse server a request's worth of latency.
    pa_stream_flags_t latency = PA_STREAM_ADJUST_LATENCY;
    if (requestFrames > 0) {
        struct Named {
            GraphReadAhead graph;
            pa_threaded_mainloop* loop = nullptr;
            bool told = false;
        } named{{}, m_loop};
        pa_operation* asked = pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* self) {
                auto* named = static_cast<Named*>(self);
                named->graph.reset(info ? info->server_name : nullptr);
                named->told = true;
                wakeWaiter(named->loop);
            },
            &named);
        if (!asked)
            return fail("asking the server's name");
        // Stops waiting also when the operation ends without the callback, which is then reported
        // as a failure.
        while (!named.told && pa_operation_get_state(asked) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(m_loop);
        pa_operation_unref(asked);
        if (!named.told)
            return fail("asking the server's name");
        if (named.graph.readsByRequest())
            latency = PA_STREAM_EARLY_REQUESTS;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(kRate), 2};
    m_stream = pa_stream_new(m_context, name, &spec, nullptr);
    if (!m_stream)
        return fail("making the stream");
    pa_stream_set_state_callback(m_stream, [](pa_stream*, void* loop) { wakeWaiter(loop); }, m_loop);
    pa_stream_set_write_callback(m_stream, onWrite, userData);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // queueFrames converted to bytes as the target queue length.
    attr.tlength = uint32_t(queueFrames * kBytesPerFrame);
    // prebuf 0 lets playback start without waiting for a filled queue; -1 leaves it to the server.
    attr.prebuf = prebuffered ? uint32_t(-1) : 0;
    // Fields set to -1 leave the choice to the server.
    attr.minreq = requestFrames > 0 ? uint32_t(requestFrames * kBytesPerFrame) : uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    // An empty sink name passes nullptr, the server's default sink.
    if (pa_stream_connect_playback(m_stream, sink.isEmpty() ? nullptr : sink.constData(), &attr, latency, nullptr,
                                   nullptr)
        < 0)
        return fail("connecting the stream");
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state))
            return fail("opening the stream");
        pa_threaded_mainloop_wait(m_loop);
    }
    // Unlocked here only on success; every error path unlocks through fail.
    pa_threaded_mainloop_unlock(m_loop);
    return true;
}

void PlainPulseStream::close()
{
    // Stopped first and without the lock, so no callback runs while the stream and context are
    // released.
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    if (m_stream) {
        // Callbacks are cleared before disconnecting, so none reaches the caller's data or the
        // loop after close.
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
        // Freed last, since the context and stream were made on it.
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}
