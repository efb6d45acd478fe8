/*
 * Records from a PulseAudio source on the library's own mainloop thread and hands 16-bit frames to
 * the caller's callback, padded with silence so the count delivered keeps pace with the wall
 * clock. start() connects, then waits under the mainloop lock for the context and for the first
 * look-up of the source. Each look-up is a chain of server queries whose callbacks end in
 * openStream(), or in finishAttach() on failure. A 20 ms tick then pads silence while no data
 * flows, releases a dead stream and starts new look-ups; stop() undoes all of it.
 */
#include "platform/PulseAudioCapture.h"

#include "platform/PulseAudioStreamOwners.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Each tick releases a dead stream, pads silence to the wall clock while detached or stalled, and
// may retry the look-up.
constexpr pa_usec_t kTickUsec = 20 * PA_USEC_PER_MSEC;
// One timer bounds both of start()'s waits together: the connect and the first look-up.
constexpr pa_usec_t kStartTimeoutUsec = 5 * PA_USEC_PER_SEC;
// A new look-up starts at most this often, counted from when the last one began
// (lastAttachTryUsec).
constexpr pa_usec_t kRetryUsec = 500 * PA_USEC_PER_MSEC;

}  // namespace

// Everything below runs on the PulseAudio thread with the mainloop lock held,
// except start() and stop(), which take the lock themselves.
struct PulseAudioCapture::State {
    Source source;
    int sampleRate = 44100;
    DataCallback callback = nullptr;
    void* userData = nullptr;

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* ticker = nullptr;
    pa_time_event* startTimer = nullptr;

    bool running = false;
    bool contextFailed = false;
    bool startTimedOut = false;
    bool streamDead = false;      // failed or ended; released at the next tick
    bool attaching = false;       // a look-up of the source is under way
    bool firstAttachDone = false; // the look-up started by start() has ended
    bool firstAttachOk = false;
    QString attachError;

    // Application look-up results.
    uint32_t sinkInputIndex = PA_INVALID_INDEX;
    // Set together with sinkInputIndex from the first matching sink input; both are reset at the
    // start of each application look-up.
    uint32_t sinkIndex = PA_INVALID_INDEX;
    // Who plays each stream, read before the streams at each attach.
    PulseAudioStreamOwners owners;
    // Device look-up result.
    QByteArray deviceSourceName;

    // startUsec is where the wall clock of fillToWallClock() begins; lastDataUsec is the last read
    // or ready stream, for the stall check.
    pa_usec_t startUsec = 0;
    pa_usec_t lastDataUsec = 0;
    pa_usec_t lastAttachTryUsec = 0;
    // A zeroed buffer of sampleRate / 4 frames, filled in start(); deliverSilence() sends silence
    // from it in chunks.
    std::vector<char> silence;

    // Atomic because isAttached(), attachCount() and deliveredFrames() read them without taking
    // the mainloop lock.
    std::atomic<bool> attached{false};
    std::atomic<int> attachCount{0};
    // Frames handed to the callback, real and silent alike; fillToWallClock() compares it with the
    // elapsed time.
    std::atomic<qint64> delivered{0};

    // --- delivery --------------------------------------------------------
    void deliver(const char* data, size_t bytes)
    {
        // A trailing partial frame is dropped, not carried over to the next call; less than one
        // frame delivers nothing.
        bytes -= bytes % kBytesPerFrame;
        if (bytes == 0)
            return;
        callback(userData, data, int(bytes));
        delivered.fetch_add(qint64(bytes / kBytesPerFrame), std::memory_order_relaxed);
    }
    void deliverSilence(qint64 frames)
    {
        while (frames > 0) {
            // No chunk is larger than the silence buffer: at 44100 Hz that holds 11025 frames, so
            // 30000 missing frames go out as 11025, 11025 and 7950.
            const qint64 chunk = std::min<qint64>(frames, qint64(silence.size() / kBytesPerFrame));
            deliver(silence.data(), size_t(chunk * kBytesPerFrame));
            frames -= chunk;
        }
    }
    void fillToWallClock(pa_usec_t now)
    {
        // E.g. at 44100 Hz, 2 s after startUsec wallFrames is 88200; with 80000 delivered, 8200
        // frames of silence follow. Where the stream delivered more than the clock, missing is not
        // positive and nothing is added.
        const qint64 wallFrames = qint64((now - startUsec) * pa_usec_t(sampleRate) / PA_USEC_PER_SEC);
        const qint64 missing = wallFrames - delivered.load(std::memory_order_relaxed);
        if (missing > 0)
            deliverSilence(missing);
    }

    // --- attaching -------------------------------------------------------
    void finishAttach(bool ok, const QString& error = QString())
    {
        // Cleared on every outcome, so the tick or a subscription event can start the next
        // look-up.
        attaching = false;
        // Only the first outcome is kept and wakes start(); later look-ups end without a word.
        if (!firstAttachDone) {
            firstAttachDone = true;
            firstAttachOk = ok;
            attachError = error;
            pa_threaded_mainloop_signal(loop, 0);
        }
    }

    void beginAttach()
    {
        // One look-up at a time, none while a stream exists, and only on a ready context; after
        // the context fails, the tick just goes on padding silence.
        if (attaching || stream || !context || pa_context_get_state(context) != PA_CONTEXT_READY)
            return;
        attaching = true;
        // Taken at the start, so the retry spacing counts from when a look-up began, not from when
        // it ended.
        lastAttachTryUsec = pa_rtclock_now();
        pa_operation* op = nullptr;
        // Each kind starts its own chain: server info then the default sink; the source list; or
        // clients, then sink inputs, then their sink.
        switch (source.kind) {
        case SourceKind::AllSystemAudio:
            op = pa_context_get_server_info(context, &State::onServerInfo, this);
            break;
        case SourceKind::Device:
            deviceSourceName.clear();
            op = pa_context_get_source_info_list(context, &State::onSourceInfo, this);
            break;
        case SourceKind::Application:
            sinkInputIndex = PA_INVALID_INDEX;
            sinkIndex = PA_INVALID_INDEX;
            owners = PulseAudioStreamOwners();
            op = pa_context_get_client_info_list(context, &State::onClientInfo, this);
            break;
        }
        // A query that could not be sent ends the look-up at once with the context's error.
        if (op)
            pa_operation_unref(op);
        else
            finishAttach(false, QString::fromUtf8(pa_strerror(pa_context_errno(context))));
    }

    static void onServerInfo(pa_context* c, const pa_server_info* info, void* user)
    {
        auto* self = static_cast<State*>(user);
        if (!info || !info->default_sink_name) {
            self->finishAttach(false, QStringLiteral("no default output"));
            return;
        }
        pa_operation* op = pa_context_get_sink_info_by_name(c, info->default_sink_name, &State::onSinkInfo, self);
        if (op)
            pa_operation_unref(op);
        else
            self->finishAttach(false, QString::fromUtf8(pa_strerror(pa_context_errno(c))));
    }

    // The sink of the default output or of the application's stream: record its monitor.
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user)
    {
        auto* self = static_cast<State*>(user);
        if (eol < 0) {
            self->finishAttach(false, QStringLiteral("output not found"));
            return;
        }
        // The end-of-list call carries no sink; the stream was already opened from the entry, and
        // its state callback ends the look-up.
        if (eol > 0 || !info)
            return;
        // Only the application case restricts the monitor to one sink input; otherwise the whole
        // sink's monitor is recorded.
        const uint32_t monitored =
            self->source.kind == SourceKind::Application ? self->sinkInputIndex : PA_INVALID_INDEX;
        self->openStream(info->monitor_source_name, monitored);
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user)
    {
        auto* self = static_cast<State*>(user);
        if (eol < 0) {
            self->finishAttach(false, QStringLiteral("capture devices cannot be listed"));
            return;
        }
        if (eol == 0 && info) {
            const QString wanted = self->source.deviceName;
            // The first source whose name or description equals the wanted name wins; an empty
            // wanted name matches none.
            if (self->deviceSourceName.isEmpty() && !wanted.isEmpty()
                && (wanted == QString::fromUtf8(info->name)
                    || (info->description && wanted == QString::fromUtf8(info->description))))
                self->deviceSourceName = QByteArray(info->name);
            return;
        }
        // An unknown name records from the default source.
        self->openStream(self->deviceSourceName.isEmpty() ? nullptr : self->deviceSourceName.constData(),
                         PA_INVALID_INDEX);
    }

    // A stream may name its process only through its client (a program
    // playing through PipeWire directly): the clients come first.
    static void onClientInfo(pa_context* c, const pa_client_info* info, int eol, void* user)
    {
        auto* self = static_cast<State*>(user);
        if (eol < 0) {
            self->finishAttach(false, QStringLiteral("clients cannot be listed"));
            return;
        }
        // Clients are collected until their list ends, and only then are the sink inputs asked
        // for, so ownerOf() knows every client.
        if (eol == 0) {
            self->owners.addClient(info);
            return;
        }
        pa_operation* op = pa_context_get_sink_input_info_list(c, &State::onSinkInputInfo, self);
        if (op)
            pa_operation_unref(op);
        else
            self->finishAttach(false, QString::fromUtf8(pa_strerror(pa_context_errno(c))));
    }

    static void onSinkInputInfo(pa_context* c, const pa_sink_input_info* info, int eol, void* user)
    {
        auto* self = static_cast<State*>(user);
        if (eol < 0) {
            self->finishAttach(false, QStringLiteral("playback streams cannot be listed"));
            return;
        }
        if (eol == 0 && info) {
            // The first sink input whose owner's process id matches is kept; later ones, even of
            // the same process, are skipped.
            if (self->sinkInputIndex != PA_INVALID_INDEX)
                return;
            const auto owner = self->owners.ownerOf(info);
            if (owner && owner->pid == self->source.processId) {
                self->sinkInputIndex = info->index;
                self->sinkIndex = info->sink;
            }
            return;
        }
        // Success here lets start() return true with no stream; the retry or a new sink input
        // event attaches later, and meanwhile the tick pads silence.
        if (self->sinkInputIndex == PA_INVALID_INDEX) {
            // Not playing (yet): wait for its stream, silence meanwhile.
            self->finishAttach(true);
            return;
        }
        pa_operation* op = pa_context_get_sink_info_by_index(c, self->sinkIndex, &State::onSinkInfo, self);
        if (op)
            pa_operation_unref(op);
        else
            self->finishAttach(false, QString::fromUtf8(pa_strerror(pa_context_errno(c))));
    }

    void openStream(const char* device, uint32_t monitoredSinkInput)
    {
        pa_sample_spec spec;
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = uint32_t(sampleRate);
        spec.channels = kChannels;
        pa_stream* s = pa_stream_new(context, "Corvelle recording", &spec, nullptr);
        if (!s) {
            finishAttach(false, QString::fromUtf8(pa_strerror(pa_context_errno(context))));
            return;
        }
        // Set before connecting, it limits the monitor source to that one sink input.
        if (monitoredSinkInput != PA_INVALID_INDEX)
            pa_stream_set_monitor_stream(s, monitoredSinkInput);
        pa_stream_set_state_callback(s, &State::onStreamState, this);
        pa_stream_set_read_callback(s, &State::onStreamRead, this);

        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // every field: the server's choice
        // Only the fragment size is asked for, and PA_STREAM_ADJUST_LATENCY lets the server fit
        // the source's latency to it.
        attr.fragsize = uint32_t(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &spec));
        const pa_stream_flags_t flags = PA_STREAM_ADJUST_LATENCY;
        // No PA_STREAM_DONT_MOVE: with it the server kills a monitor of one stream at once.
    if (pa_stream_connect_record(s, device, &attr, flags) < 0) {
            // The callbacks are cleared before the unref, so none reaches State for a stream that
            // is dropped.
            const QString error = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_set_read_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
            finishAttach(false, error);
            return;
        }
        // Stored only once connected; the look-up stays open (attaching true) until onStreamState
        // reports ready or failure.
        stream = s;
        streamDead = false;
    }

    static void onStreamState(pa_stream* s, void* user)
    {
        auto* self = static_cast<State*>(user);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            self->attached.store(true);
            self->attachCount.fetch_add(1);
            // The stall check counts from the moment this stream became ready, not from the last
            // data of an earlier one.
            self->lastDataUsec = pa_rtclock_now();
            self->finishAttach(true);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // The application's stream ended, the device went away or the
            // server refused: silence by the clock until attached again.
            self->attached.store(false);
            // Not released here, inside the stream's own callback, but by the next tick.
            self->streamDead = true;
            // An application may end its stream at any moment; it is waited for.
            self->finishAttach(self->source.kind == SourceKind::Application,
                               QString::fromUtf8(pa_strerror(pa_context_errno(self->context))));
            break;
        default:
            break;
        }
    }

    static void onStreamRead(pa_stream* s, size_t, void* user)
    {
        auto* self = static_cast<State*>(user);
        // Drains everything readable in one call; each peeked fragment is dropped before the next
        // peek.
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                break;
            // A null pointer with a non-zero size marks a hole, delivered as the same number of
            // silent frames.
            if (data)
                self->deliver(static_cast<const char*>(data), bytes);
            else
                self->deliverSilence(qint64(bytes / kBytesPerFrame));  // a hole in the stream
            pa_stream_drop(s);
        }
        // Marks data as seen even when the loop read nothing, which keeps the tick from counting
        // the stream as stalled.
        self->lastDataUsec = pa_rtclock_now();
    }

    void releaseStream()
    {
        if (!stream)
            return;
        // Callbacks go first, so the disconnect's own state change does not reach onStreamState
        // and mark the stream dead again.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        if (pa_stream_get_state(stream) == PA_STREAM_READY || pa_stream_get_state(stream) == PA_STREAM_CREATING)
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        streamDead = false;
        attached.store(false);
    }

    // --- clock -----------------------------------------------------------
    static void onTick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* user)
    {
        auto* self = static_cast<State*>(user);
        const pa_usec_t now = pa_rtclock_now();
        // Releasing first lets the retry below open a new stream in the same tick.
        if (self->streamDead)
            self->releaseStream();
        // No data for kStallMs counts as a stall even while attached: silence then keeps the frame
        // count on the wall clock until data flows again.
        const bool stalled = now - self->lastDataUsec > pa_usec_t(kStallMs) * PA_USEC_PER_MSEC;
        if (!self->attached.load() || stalled)
            self->fillToWallClock(now);
        // Retries only with no stream and no look-up under way, and at least 500 ms after the last
        // one began.
        if (!self->stream && !self->attaching && now - self->lastAttachTryUsec >= kRetryUsec)
            self->beginAttach();
        pa_context_rttime_restart(self->context, event, now + kTickUsec);
    }

    static void onStartTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user)
    {
        auto* self = static_cast<State*>(user);
        self->startTimedOut = true;
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onContextState(pa_context* c, void* user)
    {
        auto* self = static_cast<State*>(user);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            pa_threaded_mainloop_signal(self->loop, 0);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // After start() has returned, this only marks the capture detached; beginAttach() then
            // refuses the context, so no new stream is opened.
            self->contextFailed = true;
            self->attached.store(false);
            pa_threaded_mainloop_signal(self->loop, 0);
            break;
        default:
            break;
        }
    }

    static void onSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t, void* user)
    {
        auto* self = static_cast<State*>(user);
        // Any new sink input starts a look-up if none is under way; the look-up still picks only
        // the wanted process's stream.
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // The application plays again: attach to its new stream at once.
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_NEW
            && !self->stream && !self->attaching)
            self->beginAttach();
    }
};

PulseAudioCapture::PulseAudioCapture() = default;

PulseAudioCapture::~PulseAudioCapture()
{
    stop();
}

bool PulseAudioCapture::start(const Source& source, int sampleRate, DataCallback callback, void* userData,
                              QString* error)
{
    // A second start() tears down the first; the counters then start over with the new State.
    stop();
    // Every failure goes through stop(), which frees whatever was made so far; each caller unlocks
    // the mainloop before calling it.
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        stop();
        return false;
    };
    if (!callback || sampleRate < 1)
        return fail(QStringLiteral("invalid capture settings"));

    d = std::make_unique<State>();
    d->source = source;
    d->sampleRate = sampleRate;
    d->callback = callback;
    d->userData = userData;
    d->silence.assign(size_t(sampleRate / 4) * kBytesPerFrame, 0);  // 250 ms per call

    d->loop = pa_threaded_mainloop_new();
    if (!d->loop)
        return fail(QStringLiteral("PulseAudio main loop could not be created"));
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(d->loop);
    d->context = pa_context_new(api, "Corvelle");
    if (!d->context)
        return fail(QStringLiteral("PulseAudio context could not be created"));
    pa_context_set_state_callback(d->context, &State::onContextState, d.get());
    // Never start a sound server of our own.
    if (pa_context_connect(d->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(QStringLiteral("no PulseAudio server: %1").arg(pa_strerror(pa_context_errno(d->context))));

    pa_threaded_mainloop_lock(d->loop);
    if (pa_threaded_mainloop_start(d->loop) < 0) {
        pa_threaded_mainloop_unlock(d->loop);
        return fail(QStringLiteral("PulseAudio thread could not be started"));
    }
    // Set as soon as the thread runs, so a failure from here on has stop() lock and stop it.
    d->running = true;
    // startTimedOut also ends the second wait, so a slow connect shortens the time left for the
    // look-up.
    d->startTimer = pa_context_rttime_new(d->context, pa_rtclock_now() + kStartTimeoutUsec,
                                          &State::onStartTimeout, d.get());
    while (pa_context_get_state(d->context) != PA_CONTEXT_READY && !d->contextFailed && !d->startTimedOut)
        pa_threaded_mainloop_wait(d->loop);
    if (pa_context_get_state(d->context) != PA_CONTEXT_READY) {
        const QString reason = d->startTimedOut ? QStringLiteral("PulseAudio server does not answer")
                                                : QString::fromUtf8(pa_strerror(pa_context_errno(d->context)));
        pa_threaded_mainloop_unlock(d->loop);
        return fail(QStringLiteral("no PulseAudio server: %1").arg(reason));
    }

    if (source.kind == SourceKind::Application) {
        pa_context_set_subscribe_callback(d->context, &State::onSubscription, d.get());
        if (pa_operation* op = pa_context_subscribe(d->context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
            pa_operation_unref(op);
    }
    d->startUsec = pa_rtclock_now();
    d->lastDataUsec = d->startUsec;
    d->beginAttach();
    // A failed context also ends this wait; firstAttachOk is then still false and start() fails.
    while (!d->firstAttachDone && !d->contextFailed && !d->startTimedOut)
        pa_threaded_mainloop_wait(d->loop);
    if (!d->firstAttachOk) {
        const QString reason = d->attachError.isEmpty() ? QStringLiteral("capture source does not answer")
                                                        : d->attachError;
        pa_threaded_mainloop_unlock(d->loop);
        return fail(QStringLiteral("capture could not start: %1").arg(reason));
    }
    if (d->startTimer) {
        api->time_free(d->startTimer);
        d->startTimer = nullptr;
    }
    // The wall clock starts now; the look-up time is not part of the recording.
    d->startUsec = pa_rtclock_now();
    d->lastDataUsec = d->startUsec;
    // The tick starts only now, so no silence is padded for the time spent looking the source up.
    d->ticker = pa_context_rttime_new(d->context, d->startUsec + kTickUsec, &State::onTick, d.get());
    pa_threaded_mainloop_unlock(d->loop);
    return true;
}

void PulseAudioCapture::stop()
{
    if (!d || (!d->loop && !d->context))
        return;
    if (d->loop) {
        if (d->running) {
            // Timers, stream and context are let go under the lock before the thread stops;
            // pa_threaded_mainloop_stop is then called unlocked.
            pa_threaded_mainloop_lock(d->loop);
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(d->loop);
            if (d->ticker)
                api->time_free(d->ticker);
            if (d->startTimer)
                api->time_free(d->startTimer);
            d->ticker = nullptr;
            d->startTimer = nullptr;
            d->releaseStream();
            if (d->context) {
                pa_context_set_subscribe_callback(d->context, nullptr, nullptr);
                pa_context_set_state_callback(d->context, nullptr, nullptr);
                pa_context_disconnect(d->context);
            }
            pa_threaded_mainloop_unlock(d->loop);
            pa_threaded_mainloop_stop(d->loop);
        }
        if (d->context)
            pa_context_unref(d->context);
        pa_threaded_mainloop_free(d->loop);
    } else if (d->context) {
        pa_context_unref(d->context);
    }
    // The counters stay readable until the next start.
    d->loop = nullptr;
    d->context = nullptr;
    d->stream = nullptr;
    d->running = false;
    d->attached.store(false);
}

bool PulseAudioCapture::isRunning() const
{
    return d && d->running;
}

bool PulseAudioCapture::isAttached() const
{
    return d && d->attached.load();
}

int PulseAudioCapture::attachCount() const
{
    return d ? d->attachCount.load() : 0;
}

qint64 PulseAudioCapture::deliveredFrames() const
{
    return d ? d->delivered.load() : 0;
}
