#include "platform/PulseAudioOutput.h"

#include "platform/PulseAudioSinks.h"
#include "platform/WriteMargins.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <unistd.h>

namespace {

constexpr pa_usec_t kConnectTimeoutUs = 2 * PA_USEC_PER_SEC;
constexpr int kScratchFrames = 16384;
// Rendered in chunks of at most this: the frame being heard is told to
// within one, and a change rewritten into the queue is heard within one.
constexpr int kChunkFrames = 256;
// After a start without content: how often, for how long, and how much the
// callback is asked for (a block is written only when it holds content).
constexpr pa_usec_t kContentPollUs = 2 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kContentPollForUs = 2 * PA_USEC_PER_SEC;
constexpr qint64 kContentPollFrames = 441;
// A fill that has run this long since it judged whether the queue held out
// (its thread kept off the cores) judges again before it writes on: a
// chunk renders in well under a millisecond.
constexpr qint64 kJudgeAgainAfterUs = 5000;

const pa_sample_spec kSpec = {PA_SAMPLE_FLOAT32LE, uint32_t(PulseAudioOutput::kSampleRate),
                              uint8_t(PulseAudioOutput::kChannels)};

bool contextUsable(pa_context* context)
{
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY;
}

bool contextSettled(pa_context* context)
{
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

}  // namespace

PulseAudioOutput::PulseAudioOutput() = default;

PulseAudioOutput::~PulseAudioOutput()
{
    close();
}

void PulseAudioOutput::onContextState(pa_context* context, void* userData)
{
    auto* self = static_cast<PulseAudioOutput*>(userData);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        self->m_lost.store(true, std::memory_order_relaxed);
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseAudioOutput::onStreamState(pa_stream* stream, void* userData)
{
    auto* self = static_cast<PulseAudioOutput*>(userData);
    // Ready comes from the server, so on the mainloop's thread (the first
    // states are set on the thread that connects).
    if (pa_stream_get_state(stream) == PA_STREAM_READY)
        self->m_renderThread.store(qint64(gettid()), std::memory_order_release);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        self->m_lost.store(true, std::memory_order_relaxed);
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseAudioOutput::onServerInfo(pa_context*, const pa_server_info* info, void* userData)
{
    auto* self = static_cast<PulseAudioOutput*>(userData);
    self->m_graph.reset(info ? info->server_name : nullptr);
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseAudioOutput::onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userData)
{
    auto* self = static_cast<PulseAudioOutput*>(userData);
    self->m_timedOut = true;
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

template <typename Done>
bool PulseAudioOutput::waitFor(Done&& done)
{
    m_timedOut = false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    pa_time_event* timeout =
        pa_context_rttime_new(m_context, pa_rtclock_now() + kConnectTimeoutUs, &PulseAudioOutput::onTimeout, this);
    while (!done() && !m_timedOut)
        pa_threaded_mainloop_wait(m_loop);
    if (timeout)
        api->time_free(timeout);
    return done();
}

bool PulseAudioOutput::open(const QString& sinkDescription, RenderCallback callback, ActiveProbe active,
                            ContentProbe content, void* userData, QString* error, PositionProbe position)
{
    close();
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
        release();
        return false;
    };

    QString sinkName;
    if (!sinkDescription.isEmpty()) {
        sinkName = PulseAudioSinks::nameOf(sinkDescription);
        // Never somewhere else instead: the caller decides about that.
        if (sinkName.isEmpty())
            return fail(QStringLiteral("PulseAudio: no sink \"%1\"").arg(sinkDescription));
    }

    m_callback = callback;
    m_active = active;
    m_content = content;
    m_position = position;
    m_userData = userData;
    m_sinkDescription = sinkDescription;
    m_written.reset();
    m_lastPlayIndex = -1;
    // Kept running silence while idle, for measuring what corking saves.
    m_keepRunning = qgetenv("CORVELLE_OUTPUT_IDLE") == "run";
    // Another depth, for measuring what depth a loaded machine needs.
    m_bufferMs = qEnvironmentVariableIntValue("CORVELLE_OUTPUT_BUFFER_MS");
    if (m_bufferMs < kRequestMs || m_bufferMs > 10000)
        m_bufferMs = kBufferMs;
    m_lost.store(false, std::memory_order_relaxed);
    m_writeIndex = 0;
    m_contentEnd = 0;
    m_history.clear();
    m_lastChunkContent = false;
    m_corked = true;
    m_startPending = false;
    m_hasRun = false;
    m_sinkPlayOut.clear();
    m_heardFloor.clear();
    m_runDry.clear();
    m_latenessWatch.clear();
    // Room for the whole queue asked for, so that a start or a rewrite
    // reaches the server in one write.
    const qint64 scratchFrames = std::max<qint64>(kScratchFrames, qint64(m_bufferMs) * kSampleRate / 1000 + kChunkFrames);
    if (!m_scratch || m_scratchFrames < scratchFrames) {
        m_scratch = std::make_unique<float[]>(size_t(scratchFrames) * kChannels);
        m_scratchFrames = scratchFrames;
    }
    if (!m_silence)
        m_silence = std::make_unique<float[]>(size_t(kScratchFrames) * kChannels);  // zeros
    m_graph.reset(nullptr);

    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return fail(QStringLiteral("PulseAudio: no mainloop"));
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Corvelle");
    if (!m_context) {
        pa_threaded_mainloop_lock(m_loop);
        return fail(QStringLiteral("PulseAudio: no context"));
    }
    pa_context_set_state_callback(m_context, &PulseAudioOutput::onContextState, this);
    pa_threaded_mainloop_lock(m_loop);
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return fail(QStringLiteral("PulseAudio: mainloop did not start"));
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(QString::fromUtf8(pa_strerror(pa_context_errno(m_context))));
    if (!waitFor([this] { return contextSettled(m_context); }) || !contextUsable(m_context))
        return fail(QStringLiteral("PulseAudio server not reachable: ")
                    + QString::fromUtf8(pa_strerror(pa_context_errno(m_context))));

    if (pa_operation* op = pa_context_get_server_info(m_context, &PulseAudioOutput::onServerInfo, this)) {
        waitFor([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }

    m_stream = pa_stream_new(m_context, "Corvelle", &kSpec, nullptr);
    if (!m_stream)
        return fail(QString::fromUtf8(pa_strerror(pa_context_errno(m_context))));
    pa_stream_set_state_callback(m_stream, &PulseAudioOutput::onStreamState, this);
    pa_stream_set_write_callback(m_stream, &PulseAudioOutput::onWrite, this);
    pa_stream_set_underflow_callback(m_stream, &PulseAudioOutput::onUnderflow, this);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(WriteMargins::bytesOf(m_bufferMs));
    attr.prebuf = 0;  // an underrun plays on rather than waiting to refill
    attr.minreq = uint32_t(WriteMargins::bytesOf(kRequestMs));
    attr.fragsize = uint32_t(-1);
    const pa_stream_flags_t latency = m_graph.readsByRequest() ? PA_STREAM_EARLY_REQUESTS : PA_STREAM_ADJUST_LATENCY;
    auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | latency | PA_STREAM_INTERPOLATE_TIMING
                                   | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
    // A sink the operator chose keeps the sound: when the default changes
    // (a projector plugged in, another program) the server must not take
    // the stream along, and when the sink goes the stream goes with it
    // rather than on to whatever the default is.
    if (!sinkName.isEmpty())
        flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
    const QByteArray sink = sinkName.toUtf8();
    if (pa_stream_connect_playback(m_stream, sinkName.isEmpty() ? nullptr : sink.constData(), &attr, flags, nullptr,
                                   nullptr)
        < 0)
        return fail(QString::fromUtf8(pa_strerror(pa_context_errno(m_context))));
    auto streamSettled = [this] {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    if (!waitFor(streamSettled) || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return fail(QStringLiteral("PulseAudio stream did not open: ")
                    + QString::fromUtf8(pa_strerror(pa_context_errno(m_context))));
    // Run for a moment at once where the graph's read is to be learnt.
    if (m_keepRunning || m_graph.runsAtOpen())
        runFrom(0);
    m_cutPlacement.open(
        pa_threaded_mainloop_get_api(m_loop), [](void* self) { static_cast<PulseAudioOutput*>(self)->placeAskedCut(); }, this);
    pa_threaded_mainloop_unlock(m_loop);
    return true;
}

void PulseAudioOutput::attach(RenderCallback callback, ActiveProbe active, ContentProbe content, void* userData,
                              PositionProbe position)
{
    lock();
    m_callback = callback;
    m_active = active;
    m_content = content;
    m_position = position;
    m_userData = userData;
    unlock();
}

void PulseAudioOutput::release()
{
    if (!m_loop)
        return;
    // The mainloop thread ends first: no callback runs afterwards.
    pa_threaded_mainloop_stop(m_loop);
    if (m_contentPoll) {
        pa_threaded_mainloop_get_api(m_loop)->time_free(m_contentPoll);
        m_contentPoll = nullptr;
    }
    m_latenessWatch.release(pa_threaded_mainloop_get_api(m_loop));
    m_cutPlacement.release(pa_threaded_mainloop_get_api(m_loop));
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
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
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

void PulseAudioOutput::close()
{
    release();
}

int PulseAudioOutput::periodFrames() const
{
    return kSampleRate * kRequestMs / 1000;
}

int PulseAudioOutput::grantedBufferMs()
{
    if (!m_loop)
        return -1;
    lock();
    const pa_buffer_attr* attr = m_stream ? pa_stream_get_buffer_attr(m_stream) : nullptr;
    const int result = attr ? int(qint64(attr->tlength) * 1000 / (qint64(kSampleRate) * kBytesPerFrame)) : -1;
    unlock();
    return result;
}

int PulseAudioOutput::queuedAheadMs()
{
    if (!m_loop)
        return -1;
    lock();
    const qint64 playing = m_corked ? -1 : timedPlayIndex();
    const int result = playing < 0 ? -1 : int((m_writeIndex - playing) * 1000 / (qint64(kSampleRate) * kBytesPerFrame));
    unlock();
    return result;
}

void PulseAudioOutput::lock()
{
    if (m_loop)
        pa_threaded_mainloop_lock(m_loop);
}

void PulseAudioOutput::unlock()
{
    if (m_loop)
        pa_threaded_mainloop_unlock(m_loop);
}

void PulseAudioOutput::onWrite(pa_stream*, size_t bytes, void* userData)
{
    auto* self = static_cast<PulseAudioOutput*>(userData);
    // The server asks for more: it plays the stream.
    if (bytes > 0)
        self->m_latenessWatch.noteServerSign();
    self->fill(bytes);
}

bool PulseAudioOutput::renderChunk(qint64 bytes, bool render, float* out)
{
    const int frames = int(bytes / kBytesPerFrame);
    if (!out)
        out = m_scratch.get();
    m_chunkFrom = m_chunkTo = m_position ? qint64(m_position(m_userData)) : 0;
    m_chunkMarked = false;
    if (!render || !m_callback) {
        std::memset(out, 0, size_t(bytes));
        return false;
    }
    const quint64 before = m_content ? m_content(m_userData) : 0;
    if (m_rewinder.mark) {
        m_chunkMark = m_rewinder.mark(m_userData);
        m_chunkMarked = true;
    }
    m_callback(m_userData, out, frames);
    if (m_position)
        m_chunkTo = qint64(m_position(m_userData));
    return m_content ? m_content(m_userData) != before : true;
}

void PulseAudioOutput::writeChunk(qint64 bytes, bool content, qint64 index, int seekMode)
{
    if (seekMode == PA_SEEK_ABSOLUTE) {
        silenceUpTo(index);
        m_writeIndex = index;
    }
    noteChunk(m_scratch.get(), bytes, content);
    pa_stream_write(m_stream, m_scratch.get(), size_t(bytes), nullptr, seekMode == PA_SEEK_ABSOLUTE ? index : 0,
                    pa_seek_mode_t(seekMode));
}

void PulseAudioOutput::noteChunk(const float* samples, qint64 bytes, bool content)
{
    noteWritten(m_writeIndex, bytes, content, samples);
    m_history.write(m_writeIndex / kBytesPerFrame, samples, bytes / kBytesPerFrame);
    m_writeIndex += bytes;
    if (content)
        m_contentEnd = m_writeIndex;
    m_lastChunkContent = content;
}

// Where new content goes when what is queued after the sample being played
// holds none: right there (marginBytes ahead of it), rather than behind the
// queued silence.
qint64 PulseAudioOutput::startIndex(qint64 marginBytes)
{
    return startIndex(marginBytes, playIndex());
}

qint64 PulseAudioOutput::startIndex(qint64 marginBytes, qint64 heard) const
{
    const qint64 from = std::max(heard + marginBytes, m_contentEnd);
    return from / kBytesPerFrame * kBytesPerFrame;
}

qint64 PulseAudioOutput::joiningStartIndex(qint64 marginBytes)
{
    // A cue started over another comes right after the other's cut: the
    // caller's work between the two (milliseconds on a loaded machine) moved
    // the play point on, and a start placed a whole margin beyond it would
    // leave that much silence after the cut's ramp. The ramp's end, placed a
    // margin ahead when the cut was, is still safe while it lies half that
    // far ahead.
    const qint64 heard = playIndex();
    if (m_contentEnd >= heard + marginBytes / 2)
        return m_contentEnd / kBytesPerFrame * kBytesPerFrame;
    return startIndex(marginBytes, heard);
}

void PulseAudioOutput::fill(size_t bytes)
{
    if (!m_stream)
        return;
    placeAskedCut();
    // While the sink plays out what it held before the start (seconds where no stream asked it for a
    // short latency), nothing of the stream is heard, nor its queue heard to run dry.
    const bool playingOut = !m_corked && qint64(pa_rtclock_now()) < m_sinkPlayOut.freeAtUs();
    qint64 heard = -1;
    qint64 readPoint = -1;
    // Did the queue hold out while this thread waited (see RunDryWatch)?
    bool returning = false;
    const bool judging = !m_corked && !playingOut;
    qint64 judgedUs = qint64(pa_rtclock_now());
    if (!m_corked) {
        const RunDryWatch::Verdict verdict = judgeRunDry(playingOut, &heard, &readPoint);
        using Verdict = RunDryWatch::Verdict;
        if (verdict == Verdict::Waiting || (verdict == Verdict::Ask && askServer(judgedUs)))
            return;
        returning = verdict == Verdict::RanDry || (verdict == Verdict::Ask && readPoint >= 0 && m_writeIndex < readPoint);
    }
    // Corked, the stream is only kept full of silence: a start writes over it.
    const bool render = !m_corked;
    qint64 left = qint64(bytes) / kBytesPerFrame * kBytesPerFrame;
    while (left > 0) {
        qint64 chunk = std::min<qint64>(left, qint64(kChunkFrames) * kBytesPerFrame);
        if (render) {
            const qint64 ready = readyBytes(chunk);
            if (ready > 0)
                chunk = ready;  // what the source has, in a chunk of its own
            else if (m_lastPlayIndex >= 0 && m_contentEnd - m_lastPlayIndex >= WriteMargins::kWaitQueuedBytes)
                break;  // asked again at the server's next request
        }
        const bool content = renderChunk(chunk, render);
        left -= chunk;
        // After a run-dry the server reads on past what was written, and
        // sound written behind that point would never be heard: sound that
        // goes on, or comes after queued silence has played out, goes
        // beyond where the server reads.
        bool wentOn = std::exchange(returning, false);
        // This thread kept waiting while it rendered (a loaded machine) may
        // find the queue run out meanwhile, though it held out before: judged
        // again. Too close to tell, the chunk is taken back from the source
        // and the server asked; its answer has it rendered again and placed.
        const qint64 nowUs = qint64(pa_rtclock_now());
        if (judging && content && m_lastChunkContent && !wentOn && nowUs - judgedUs > kJudgeAgainAfterUs) {
            judgedUs = nowUs;
            using Verdict = RunDryWatch::Verdict;
            const Verdict again = judgeRunDry(playingOut, &heard, &readPoint);
            if (again == Verdict::Ask && canTakeBackChunk() && askServer(nowUs)
                && m_rewinder.rewind(m_userData, m_chunkMark))
                return;
            wentOn = again == Verdict::RanDry || (again == Verdict::Ask && readPoint >= 0 && m_writeIndex < readPoint);
        }
        const bool ranDry = wentOn || (!m_lastChunkContent && heard >= 0 && m_writeIndex < heard);
        if (content && (!m_lastChunkContent || ranDry)) {
            // The first content after a wait (the decoder was behind, a
            // pre-wait ended): it is not queued behind the silence.
            // After a run-dry the server takes nothing back for this stream:
            // the sound goes beyond what the sink has mixed ahead.
            // (Where the server reads once the chunk is rendered: a thread
            // kept waiting again meanwhile finds it further on.)
            if (wentOn && m_runClock.timed(m_stream))
                readPoint = std::max(readPoint, m_runClock.readIndexNow(m_stream));
            // Sound that comes back goes further where writes have lately
            // reached the server late, as they do on a machine that kept
            // this thread waiting.
            const qint64 from = notTakenFrom(wentOn   ? startIndex(m_latenessWatch.aheadMarginBytes(WriteMargins::kStartBytes), readPoint)
                                             : ranDry ? startIndex(WriteMargins::kStartBytes + sinkAheadBytes(), heard)
                                                      : startIndex(WriteMargins::kStartBytes),
                                             wentOn ? m_latenessWatch.recentLateBytes(false) : 0);
            if (from != m_writeIndex) {
                if (ranDry)
                    RunDryWatch::rampIn(m_scratch.get(), chunk / kBytesPerFrame);
                writeChunk(chunk, true, from, PA_SEEK_ABSOLUTE);
                left = std::max<qint64>(0, left - followResumedContent(chunk));
                continue;
            }
        }
        writeChunk(chunk, content, 0, PA_SEEK_RELATIVE);
    }
    // Nothing meant to sound, and all content has been played (heard a
    // little while ago by the clock and by the server's own word, or written
    // long before): the stream rests, and the next start writes where the
    // server reads next.
    if (!m_corked && m_active && !m_keepRunning && !m_active(m_userData)) {
        if (m_writeIndex - m_contentEnd > WriteMargins::bytesOf(2 * m_bufferMs)
            || m_runClock.playedOut(m_stream, m_contentEnd, m_contentEnd + WriteMargins::kRestAfterHeardBytes))
            setCorked(true);
    }
}

RunDryWatch::Verdict PulseAudioOutput::judgeRunDry(bool playingOut, qint64* heard, qint64* readPoint)
{
    // Kept for when the server stops answering or goes: what it played
    // last is where the sound stopped.
    m_lastPlayIndex = timedPlayIndex();
    // The floor carries the last reading on by the clock where the stream's
    // timing is stale after a long wait; before a run's first timing the
    // guess is the most that can have played; after a play-out, from the
    // first reading after it.
    const bool timed = m_runClock.timed(m_stream);
    *heard = timed && !playingOut ? m_heardFloor.note(m_lastPlayIndex, qint64(pa_rtclock_now())) : m_lastPlayIndex;
    // Where the server reads: the sink's latency (PipeWire tells none: its
    // read index) ahead of the sample being heard.
    *readPoint = *heard >= 0 ? *heard + sinkAheadBytes() : -1;
    if (*readPoint >= 0 && timed)
        *readPoint = std::max(*readPoint, m_runClock.readIndexNow(m_stream));
    if (!m_lastChunkContent || playingOut)
        return RunDryWatch::Verdict::HeldOut;
    // Answered: where the server read then (the floor and PipeWire's
    // smoothed time ran up to 117 ms past it on a loaded machine). What
    // follows is sent now from this thread: only how late the server takes
    // writes in delays it, not how late the thread ran.
    const bool answered = m_runDry.state() == RunDryWatch::State::Answered && timed;
    return m_runDry.judge(m_writeIndex, *heard, answered ? m_runClock.readIndexNow(m_stream) : *readPoint,
                          m_graph.stepBytes(), m_graph.landingBytes(m_latenessWatch.recentLateBytes(true)),
                          qint64(pa_rtclock_now()));
}

bool PulseAudioOutput::canTakeBackChunk() const
{
    return m_chunkMarked && m_rewinder.rewind && m_rewinder.canRewind && m_rewinder.canRewind(m_userData, m_chunkMark);
}

bool PulseAudioOutput::askServer(qint64 nowUs)
{
    pa_operation* op = pa_stream_update_timing_info(m_stream, &PulseAudioOutput::onServerAnswer, this);
    if (!op)
        return false;
    pa_operation_unref(op);
    m_runDry.asked(m_writeIndex, nowUs);
    return true;
}

void PulseAudioOutput::onServerAnswer(pa_stream* stream, int, void* userData)
{
    // The timing asked for has come, after every underflow reported before
    // it: what the server left unasked meanwhile is written now.
    auto* self = static_cast<PulseAudioOutput*>(userData);
    if (self->m_runDry.state() != RunDryWatch::State::AskingServer)
        return;
    self->m_runDry.answered();
    const size_t writable = pa_stream_writable_size(stream);
    if (writable != size_t(-1) && writable > 0)
        self->fill(writable);
}

void PulseAudioOutput::onUnderflow(pa_stream* stream, void* userData)
{
    static_cast<PulseAudioOutput*>(userData)->m_runDry.noteUnderflow(qint64(pa_stream_get_underflow_index(stream)));
}

qint64 PulseAudioOutput::readyBytes(qint64 wanted)
{
    if (!m_rewinder.ready)
        return wanted;
    const quint64 frames = m_rewinder.ready(m_userData);
    return frames >= quint64(wanted / kBytesPerFrame) ? wanted : qint64(frames) * kBytesPerFrame;
}

void PulseAudioOutput::setCorked(bool corked)
{
    if (m_corked == corked || !m_stream)
        return;
    m_corked = corked;
    m_heardFloor.clear();
    m_runDry.clear();
    if (!corked)
        m_hasRun = true;
    if (pa_operation* op = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
    m_latenessWatch.noteCorked(m_context, m_stream, corked);
}

qint64 PulseAudioOutput::notTakenFrom(qint64 index, qint64 lateBytes)
{
    if (m_graph.server() == GraphReadAhead::Server::TakesBack || m_corked || !m_stream)
        return index;
    return m_graph.notTakenFrom(index, m_runClock.readIndexNow(m_stream), lateBytes);
}

void PulseAudioOutput::silenceUpTo(qint64 index)
{
    // PipeWire's pulse server plays what its ring held there a lap before
    // (sound of 12 s ago) where PulseAudio plays silence.
    if (m_graph.server() == GraphReadAhead::Server::TakesBack || index <= m_writeIndex)
        return;
    // Booked as silence, the chunk being written keeping its own positions.
    const qint64 chunkFrom = std::exchange(m_chunkFrom, m_position ? qint64(m_position(m_userData)) : 0);
    const qint64 chunkTo = std::exchange(m_chunkTo, m_chunkFrom);
    const bool chunkMarked = std::exchange(m_chunkMarked, false);
    const bool lastContent = m_lastChunkContent;
    m_writeIndex = std::max(m_writeIndex, index - GraphReadAhead::kGapSilenceBytes) / kBytesPerFrame * kBytesPerFrame;
    bool first = true;
    while (m_writeIndex < index) {
        const qint64 bytes = std::min<qint64>(index - m_writeIndex, qint64(kScratchFrames) * kBytesPerFrame);
        const qint64 at = m_writeIndex;
        noteChunk(m_silence.get(), bytes, false);
        pa_stream_write(m_stream, m_silence.get(), size_t(bytes), nullptr, first ? at : 0,
                        first ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE);
        first = false;
    }
    m_lastChunkContent = lastContent;
    m_chunkFrom = chunkFrom;
    m_chunkTo = chunkTo;
    m_chunkMarked = chunkMarked;
}

qint64 PulseAudioOutput::playIndex()
{
    const bool counts = m_graph.server() == GraphReadAhead::Server::TakesBack;
    const qint64 index = m_corked || !m_stream ? timedPlayIndex() : m_runClock.latestPlayIndex(m_stream, counts);
    return index < 0 ? m_writeIndex : index;
}

void PulseAudioOutput::runFrom(qint64 index)
{
    if (!m_corked)
        return;
    m_runClock.start(index);
    setCorked(false);
}

qint64 PulseAudioOutput::timedPlayIndex()
{
    if (!m_stream)
        return -1;
    if (m_corked) {
        pa_usec_t usec = 0;
        return pa_stream_get_time(m_stream, &usec) < 0 ? -1 : qint64(pa_usec_to_bytes(usec, &kSpec));
    }
    return m_runClock.playIndex(m_stream);
}

void PulseAudioOutput::noteWritten(qint64 index, qint64 bytes, bool content, const float* samples)
{
    if (!m_written.ready())
        return;
    WrittenPieces::Piece& piece = m_written.add(index, bytes);
    piece.from = m_chunkFrom;
    piece.to = m_chunkTo;
    piece.content = content;
    piece.marked = m_chunkMarked;
    piece.mark = m_chunkMark;
    if (content)
        piece.peak = WrittenPieces::peakOf(samples, bytes / qint64(sizeof(float)));
    if (m_rewinder.report)
        m_rewinder.report(m_userData, &piece.report);
}

void PulseAudioOutput::setRewinder(Rewinder rewinder)
{
    lock();
    m_rewinder = rewinder;
    unlock();
}

const WrittenPieces::Piece* PulseAudioOutput::rewritePoint()
{
    if (!m_stream || isLost() || m_corked || !m_rewinder.rewind || !m_rewinder.canRewind || !m_written.ready())
        return nullptr;
    if (timedPlayIndex() < 0)
        return nullptr;
    // The first piece that starts after the point being played, with the
    // margin a write needs to be taken in before it plays: everything from
    // it on is rendered again.
    return m_written.firstRewritable(notTakenFrom(playIndex() + WriteMargins::kRewriteBytes, 0),
                                     [&](quint64 mark) { return m_rewinder.canRewind(m_userData, mark); });
}

qint64 PulseAudioOutput::rewritePosition()
{
    if (!m_loop || !m_position)
        return -1;
    lock();
    const WrittenPieces::Piece* entry = rewritePoint();
    const qint64 result = entry ? entry->from : -1;
    unlock();
    return result;
}

bool PulseAudioOutput::rewind()
{
    m_refillPending = false;
    placeAskedCut();
    const WrittenPieces::Piece* entry = rewritePoint();
    if (!entry || !m_rewinder.rewind(m_userData, entry->mark))
        return false;
    stopContentPoll();  // the refill asks for content itself
    m_refillPending = true;
    m_refillFrom = entry->index;
    m_refillEnd = m_writeIndex;
    m_contentEnd = std::min(m_contentEnd, entry->index);
    return true;
}

void PulseAudioOutput::refill()
{
    if (!std::exchange(m_refillPending, false))
        return;
    // All of it here, on the caller's thread: the output's own thread may
    // not get to run before a first part has played (see start()).
    writeAt(m_refillFrom, m_refillEnd - m_refillFrom, true);
    // A start still waiting for its first decoded frames keeps asking for
    // them, or it would wait for the server's next request.
    if (!m_corked && !m_lastChunkContent)
        pollForContent();
}

bool PulseAudioOutput::heardPiece(HeardPiece* piece)
{
    if (!m_loop)
        return false;
    lock();
    const qint64 index = !m_corked && !m_written.isEmpty() && !isLost() ? timedPlayIndex() : -1;
    const WrittenPieces::Piece* played = index >= 0 ? m_written.playedAt(index) : nullptr;
    if (played) {
        piece->content = played->content;
        piece->peak = played->peak;
        piece->report = played->report;
        piece->position = played->content && m_position ? WrittenPieces::positionIn(*played, index) : -1;
    }
    unlock();
    return played != nullptr;
}

qint64 PulseAudioOutput::heardPosition(bool whenLastAsked)
{
    if (!m_loop || !m_position)
        return -1;
    lock();
    qint64 result = -1;
    if (!m_corked && !m_written.isEmpty()) {
        const qint64 live = isLost() || whenLastAsked ? -1 : timedPlayIndex();
        const qint64 index = live >= 0 ? live : m_lastPlayIndex;
        if (index >= 0)
            result = m_written.positionAt(index);
    }
    unlock();
    return result;
}

void PulseAudioOutput::writeAt(qint64 index, qint64 bytes, bool render)
{
    bytes = bytes / kBytesPerFrame * kBytesPerFrame;
    silenceUpTo(index);
    m_writeIndex = index;
    bool first = true;
    while (bytes > 0) {
        // Rendered chunk by chunk (each is booked with its own source
        // positions and mark), but sent in one write: the server takes each
        // write in with a rewind of the sink, and a loaded server that plays
        // on between the writes of a rewritten queue would let the sound
        // from before the change be heard behind the first changed chunks.
        const qint64 batch = std::min<qint64>(bytes, m_scratchFrames / kChunkFrames * kChunkFrames * kBytesPerFrame);
        const qint64 batchIndex = m_writeIndex;
        float* out = m_scratch.get();
        for (qint64 done = 0; done < batch;) {
            const qint64 chunk = std::min<qint64>(batch - done, qint64(kChunkFrames) * kBytesPerFrame);
            const bool content = renderChunk(chunk, render, out);
            noteChunk(out, chunk, content);
            out += chunk / qint64(sizeof(float));
            done += chunk;
        }
        pa_stream_write(m_stream, m_scratch.get(), size_t(batch), nullptr, first ? batchIndex : 0,
                        first ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE);
        first = false;
        bytes -= batch;
    }
}

qint64 PulseAudioOutput::followResumedContent(qint64 alreadyWritten)
{
    // The silence queued before the content came still lies behind it in the
    // server. Were only the first chunk written, a thread that then gets no
    // core for a while (a machine loaded beyond its cores) would let that
    // silence be heard right after the first ms of sound. Only what the
    // source has ready is rendered: past it the source would wait, and its
    // wait would be heard as a gap of its own.
    const quint64 ready = m_rewinder.ready ? m_rewinder.ready(m_userData) : std::numeric_limits<quint64>::max();
    const qint64 readyBytes = qint64(std::min<quint64>(ready, quint64(firstWriteBytes() / kBytesPerFrame))) * kBytesPerFrame;
    const qint64 bytes = std::min(readyBytes, firstWriteBytes() - alreadyWritten) / kBytesPerFrame * kBytesPerFrame;
    if (bytes <= 0)
        return 0;
    writeAt(m_writeIndex, bytes, true);
    return bytes;
}

bool PulseAudioOutput::start(QString* error)
{
    if (!m_stream || isLost()) {
        if (error)
            *error = QStringLiteral("PulseAudio stream lost");
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    // A running stream's start is placed on the output's thread, after the
    // fall of a cut asked for before it (see CutPlacement).
    if (m_corked)
        writeStart(false);
    else
        m_cutPlacement.askStart();
    pa_threaded_mainloop_unlock(m_loop);
    return true;
}

void PulseAudioOutput::writeStart(bool sentNow)
{
    // The timing at hand, which the stream keeps up to date (after every
    // cork too): asking the server for a fresh one would keep this thread
    // waiting for its answer, seconds when it hangs. A server that no
    // longer answers is found by the stream asking for no more blocks.
    // From rest the stream is read next at restingReadIndex(); on PipeWire
    // its first sound goes one read of the graph beyond that, silence
    // before it (see GraphReadAhead::restStartBytes()).
    const qint64 readNext = m_corked ? restingReadIndex() : 0;
    const qint64 margin = sentNow ? m_latenessWatch.sentNowMarginBytes(WriteMargins::kStartBytes)
                                  : m_latenessWatch.aheadMarginBytes(WriteMargins::kStartBytes);
    const qint64 from = m_corked ? readNext + m_graph.restStartBytes()
                                 : notTakenFrom(joiningStartIndex(margin), m_latenessWatch.recentLateBytes(sentNow));
    if (m_corked)
        m_contentEnd = std::min(m_contentEnd, from);
    m_sinkPlayOut.noteStart(m_stream);
    // The whole queue is rendered at once: on a machine loaded beyond its
    // cores the output's own thread may not run again for hundreds of ms,
    // and what lies behind a shorter first part (the silence kept while
    // corked) would be heard meanwhile.
    // Of a cue still being decoded, only what is there: the rest follows as
    // it comes (see fill()) rather than a wait written into the queue.
    const qint64 contentBefore = m_contentEnd;
    const qint64 ready = readyBytes(firstWriteBytes());
    writeAt(from, ready > 0 ? ready : firstWriteBytes(), true);
    // Nothing to play yet (the decoder is still opening the file): a
    // resting stream rests on until the first sound is there, which then
    // goes where the server reads next. Run now, the stream would be read
    // ahead of whatever is written once the sound comes.
    m_startPending = m_corked && m_contentEnd <= contentBefore;
    if (!m_startPending)
        runFrom(m_corked ? readNext : from);
    if (m_lastChunkContent)
        stopContentPoll();
    else
        pollForContent();
}

qint64 PulseAudioOutput::firstWriteBytes()
{
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(m_stream);
    const qint64 granted = attr ? qint64(attr->tlength) : 0;
    return std::max(granted, WriteMargins::bytesOf(std::min(m_bufferMs, kFirstWriteMs)));
}

void PulseAudioOutput::pollForContent()
{
    const pa_usec_t now = pa_rtclock_now();
    m_contentPollEndUs = qint64(now + kContentPollForUs);
    if (m_contentPoll)
        pa_context_rttime_restart(m_context, m_contentPoll, now + kContentPollUs);
    else
        m_contentPoll = pa_context_rttime_new(m_context, now + kContentPollUs, &PulseAudioOutput::onContentPoll, this);
}

void PulseAudioOutput::stopContentPoll()
{
    if (!m_contentPoll)
        return;
    pa_threaded_mainloop_get_api(m_loop)->time_free(m_contentPoll);
    m_contentPoll = nullptr;
}

void PulseAudioOutput::onContentPoll(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userData)
{
    // On the mainloop thread, its lock held.
    auto* self = static_cast<PulseAudioOutput*>(userData);
    if (self->m_startPending && self->m_active && !self->m_active(self->m_userData))
        self->m_startPending = false;  // stopped or paused before it sounded
    if (!self->m_stream || (self->m_corked && !self->m_startPending) || self->m_lastChunkContent) {
        self->stopContentPoll();  // gone, resting, or the server's request brought the content first
        return;
    }
    const qint64 bytes = kContentPollFrames * kBytesPerFrame;
    if (self->renderChunk(bytes, true)) {
        if (self->m_startPending) {
            // Where the resting stream is read next, what the source has
            // ready after it, and it runs.
            self->m_startPending = false;
            const qint64 readNext = self->restingReadIndex();
            self->writeChunk(bytes, true, readNext + self->m_graph.restStartBytes(), PA_SEEK_ABSOLUTE);
            self->followResumedContent(bytes);
            self->runFrom(readNext);
        } else {
            // Over the silence queued at the start, from the sample being
            // played on.
            const qint64 from = self->notTakenFrom(self->startIndex(WriteMargins::kStartBytes), 0);
            if (from < self->m_writeIndex) {
                self->writeChunk(bytes, true, from, PA_SEEK_ABSOLUTE);
                self->followResumedContent(bytes);
            } else {
                self->writeChunk(bytes, true, 0, PA_SEEK_RELATIVE);
            }
        }
        self->stopContentPoll();
        return;
    }
    const pa_usec_t now = pa_rtclock_now();
    // A resting stream waiting for its first sound is not asked by the
    // server: it is polled until the sound comes or is no longer meant.
    if (qint64(now) >= self->m_contentPollEndUs && !self->m_startPending)
        self->stopContentPoll();  // the server's requests take over
    else
        pa_context_rttime_restart(self->m_context, self->m_contentPoll, now + kContentPollUs);
}

int PulseAudioOutput::sinkWaitMs()
{
    if (!m_stream)
        return 0;
    if (!m_sinkPlayOut.known()) {
        lock();
        m_sinkPlayOut.noteFirstTiming(m_stream);
        unlock();
    }
    return m_sinkPlayOut.msLeft();
}

qint64 PulseAudioOutput::cut(qint64 rampFrames, CutPlacement::Following following)
{
    if (!m_stream || isLost())
        return 0;
    pa_threaded_mainloop_lock(m_loop);
    // The stream rests by its own thread's decision, under the lock.
    qint64 from = -1;  // placed now; written when the output's thread sends it
    const qint64 dropped = m_corked ? 0 : placeCut(rampFrames, -1, &from);
    if (!m_corked) {
        stopContentPoll();  // what was waited for will not sound
        m_cutPlacement.ask(rampFrames, from, following);
    }
    pa_threaded_mainloop_unlock(m_loop);
    return dropped;
}

void PulseAudioOutput::placeAskedCut()
{
    const qint64 rampFrames = m_cutPlacement.take();
    const bool usable = m_stream && !isLost();
    if (rampFrames >= 0 && !m_corked && usable)
        placeCut(rampFrames, m_cutPlacement.askedFrom(), nullptr);
    if (m_cutPlacement.takeStart() && usable)
        writeStart(pa_threaded_mainloop_in_thread(m_loop));
}

qint64 PulseAudioOutput::placeCut(qint64 rampFrames, qint64 asked, qint64* placed)
{
    // From where the server plays now (see start()), or where it was placed
    // when asked for while that still lies half the margin ahead: what the
    // caller was told it drops then holds.
    const qint64 playing = playIndex();
    // Asked for, it is placed on this output's thread (see placeAskedCut()).
    const bool sentNow = asked < 0 || pa_threaded_mainloop_in_thread(m_loop);
    const qint64 margin = sentNow ? m_latenessWatch.sentNowMarginBytes(WriteMargins::kCutBytes)
                                  : m_latenessWatch.aheadMarginBytes(WriteMargins::kCutBytes);
    const qint64 late = m_latenessWatch.recentLateBytes(sentNow);
    const qint64 from = (asked >= 0 && asked >= notTakenFrom(playing + margin / 2, late) ? asked
                         : notTakenFrom(playing + margin, late)) / kBytesPerFrame * kBytesPerFrame;
    if (placed)
        *placed = from;
    if (from >= m_writeIndex)
        return 0;
    // Never further than anything was queued ahead: a write index gone astray
    // would have this thread write silence, under the lock, without end.
    const qint64 end = std::min(m_writeIndex, from + WriteMargins::bytesOf(std::max(4 * m_bufferMs, 1000)));
    // The sound queued there falls to silence over the ramp instead of stopping in one sample; silence
    // queued (a pre-wait counted out) has none to fall from, and a start joining the cut comes right there.
    const qint64 ramp = std::min<qint64>(std::max<qint64>(rampFrames, 0), kScratchFrames);
    const qint64 rampBytes = m_contentEnd > from && !m_history.isSilent(from / kBytesPerFrame, ramp) ? ramp * kBytesPerFrame : 0;
    const qint64 rampEnd = std::min(from + rampBytes, end);
    const qint64 dropped = std::max<qint64>(0, std::min(m_contentEnd, end) - rampEnd) / kBytesPerFrame;
    if (asked < 0)
        return dropped;
    m_contentEnd = std::min(m_contentEnd, from);
    if (rampEnd > from) {
        // The ramp and the silence after it go in one write: the server takes
        // each in with a rewind of its own, a second's may not reach back.
        const qint64 frames = (rampEnd - from) / kBytesPerFrame;
        const qint64 total = std::min<qint64>((end - from) / kBytesPerFrame, kScratchFrames);
        // The ramp carries the source frames queued there.
        const qint64 source = m_position ? m_written.positionAt(from) : -1;
        m_chunkMarked = false;  // not the source's rendering: never rendered again
        m_chunkFrom = source;
        m_chunkTo = source >= 0 ? source + frames : source;
        m_history.readFalling(from / kBytesPerFrame, frames, rampFrames, total, m_scratch.get());
        writeChunk(total * kBytesPerFrame, true, from, PA_SEEK_ABSOLUTE);
        m_contentEnd = rampEnd;
        if (end > from + total * kBytesPerFrame)
            writeAt(from + total * kBytesPerFrame, end - from - total * kBytesPerFrame, false);
    } else {
        writeAt(from, end - from, false);
    }
    m_lastChunkContent = false;
    m_cutPlacement.written(m_stream, from, playing);
    return dropped;
}
