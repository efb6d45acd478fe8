#pragma once

#include "platform/CutPlacement.h"
#include "platform/GraphReadAhead.h"
#include "platform/HeardFloor.h"
#include "platform/RunDryWatch.h"
#include "platform/LatenessWatch.h"
#include "platform/SinkPlayOut.h"
#include "platform/StreamHistory.h"
#include "platform/StreamRunClock.h"
#include "platform/WrittenPieces.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <memory>

// A playback stream on the PulseAudio server (also PipeWire's pulse server):
// 32-bit float, stereo, 44100 Hz, fed by a render callback on libpulse's
// mainloop thread.
//
// The stream keeps a deep buffer (kBufferMs), so that a busy machine cannot
// starve it, and still starts quickly: shortly after nothing sounds any
// more it is corked (it costs nothing), and a start writes its first audio
// where the server reads the stream next (on PipeWire one read of its
// graph later), then uncorks, so that the cue's
// first frame is heard whatever the sink (a start with nothing decoded yet
// stays corked until its first audio is there). A start while the stream
// runs writes over queued silence a little ahead of the point being
// played; the server rewinds its own buffer to take it in at once, where
// the sink can. A cut (stop, pause, a new cue over a sounding one) writes
// over queued sound: what is queued at the point being played is written
// again falling to silence over a few ms, then silence, so that the sound
// ends at once and without a click. Where writes have lately reached the
// server late (a machine loaded beyond its cores), a start and a cut go
// that much further ahead, heard later but whole. While the source waits
// for its data (a decoder behind) and enough sound is still queued, nothing
// is rendered, so that the wait is not heard when the data comes in time.
// Where this thread was kept waiting for longer than the queue lasts and
// the stream ran dry, the sound comes back over a short ramp.
//
// PipeWire's pulse server cannot take back what its graph has read from
// the stream: there every such write goes beyond what the graph has read
// (see GraphReadAhead), and the stream's timing is asked for at every tick:
// carried on for up to 1.5 s between the stream's own updates, its time
// drifts tens of ms from the read index.
// Where nothing was written it plays what its ring held a lap before
// (sound of 12 s ago) rather than silence: a write beyond the end of the
// queue has silence written before it.
//
// All calls belong to one thread at a time (an output may be opened on a
// worker and handed over); the callback runs with the mainloop lock held,
// which Lock takes too.
class PulseAudioOutput {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBytesPerFrame = kChannels * int(sizeof(float));
    // What the server is asked to hold ahead of the loudspeaker: deep enough
    // that a machine loaded beyond its cores, whose scheduler may leave this
    // thread waiting for hundreds of ms, does not starve it (a plain player
    // keeps about 2 s). Changes are still heard at once: the queue is
    // rendered again with them.
    static constexpr int kBufferMs = 1000;
    // It asks for more once this much has played.
    static constexpr int kRequestMs = 10;
    // A start, and a rewrite of what is queued, render the whole queue the
    // server granted (at least this much) on the thread that asks for it:
    // on a machine loaded beyond its cores the output's own thread may not
    // get to run before a shorter first part has played.
    static constexpr int kFirstWriteMs = 150;

    using RenderCallback = void (*)(void* userData, float* out, int frames);
    // Whether anything is meant to sound; null: always. A stream that only
    // gets silence while nothing is meant to sound is corked.
    using ActiveProbe = bool (*)(void* userData);
    // Frames of real content the callback has rendered so far (silence put
    // in while waiting is not content); null: every frame is content.
    using ContentProbe = quint64 (*)(void* userData);
    // Where the callback's source stands (its next frame to render), so
    // that the frame being heard can be told (null: not told).
    using PositionProbe = quint64 (*)(void* userData);
    // What the output needs to render again what it holds queued: the
    // callback's source marks where it stands before each piece rendered,
    // and goes back to such a mark (false: it cannot, from there), which
    // it can be asked first.
    // What the source says about each piece it has just rendered (counts
    // of what happened up to its end, its own meaning); kept with the piece
    // and told back when the piece is heard.
    using PieceReport = WrittenPieces::Report;
    struct Rewinder {
        quint64 (*mark)(void* userData) = nullptr;
        bool (*rewind)(void* userData, quint64 mark) = nullptr;
        bool (*canRewind)(void* userData, quint64 mark) = nullptr;
        // Asked after each piece is written (silence too); null: no reports.
        void (*report)(void* userData, PieceReport* report) = nullptr;
        // How many frames the source can render from where it stands without
        // waiting for its data (a decoder still at work); null: all of them.
        quint64 (*ready)(void* userData) = nullptr;
    };
    // The piece being heard: the source frame heard in it (-1 in silence),
    // its loudest sample and the source's report of it.
    struct HeardPiece {
        qint64 position = -1;
        bool content = false;
        float peak = 0.0f;
        PieceReport report;
    };

    PulseAudioOutput();
    ~PulseAudioOutput();
    PulseAudioOutput(const PulseAudioOutput&) = delete;
    PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

    // Connects and opens a corked stream on the sink with that description,
    // or, with an empty one, on the server's default sink, following it when
    // the default changes. A named sink holds the stream: the server never
    // moves it elsewhere, and the stream is lost when the sink goes. False
    // with *error when the server, the sink or the stream cannot be reached;
    // nothing is left open then.
    bool open(const QString& sinkDescription, RenderCallback callback, ActiveProbe active, ContentProbe content,
              void* userData, QString* error, PositionProbe position = nullptr);
    void close();
    bool isOpen() const { return m_loop != nullptr; }
    // Hands an output opened without a callback (on another thread) the
    // callback that renders into it.
    void attach(RenderCallback callback, ActiveProbe active, ContentProbe content, void* userData,
                PositionProbe position = nullptr);
    // The sink the stream was opened on by name; empty when it follows the
    // default.
    QString sinkDescription() const { return m_sinkDescription; }
    // The source position (as the PositionProbe counts) of the frame being
    // heard, by the stream's timing; once the stream is lost, or with
    // whenLastAsked (a server that stopped answering: the timing would run
    // on), the frame being played when the server last asked for more. -1
    // when not known (corked, nothing written yet, no PositionProbe).
    qint64 heardPosition(bool whenLastAsked = false);
    // The piece the stream's timing says is being played now; false when
    // not known (corked, lost, nothing written, no timing yet).
    bool heardPiece(HeardPiece* piece);
    void setRewinder(Rewinder rewinder);

    // What is to be heard changes (a gain, a seek, a cue's fades or
    // envelopes, a crossfade begun): rewind() takes the source back to where
    // it stood before the first piece queued a little after the point being
    // played, and refill() renders what is queued from there again, with
    // the change in it, so that it is heard at once rather than after the
    // queue. Both with the output locked (lock()), the change between them.
    // rewind() is false (and refill() does nothing) when nothing runs or
    // the source cannot go back there.
    bool rewind();
    void refill();
    // The source position a rewind() now would go back to; -1 when it
    // would not.
    qint64 rewritePosition();

    // The callback's output is to be heard now: it is written over what is
    // queued (see above) and the stream runs. False with *error when the
    // stream is gone.
    bool start(QString* error);
    // The callback's output replaces queued sound at once (after a stop or a
    // pause), the sound at the point being played falling to silence over
    // rampFrames first. Returns how many frames of rendered sound were
    // dropped (the ramp is heard), so the caller can take its position back
    // by that much. The fall is placed when the output's thread sends it
    // (see CutPlacement), a few ms later where it waits for a core: as many
    // more of those frames are heard.
    // Followed by Start: a start() comes right after on this thread, and
    // the cut goes with it (see CutPlacement::ask()).
    qint64 cut(qint64 rampFrames, CutPlacement::Following following = CutPlacement::Following::Nothing);
    // Cuts that landed behind the sample being played, by the server's
    // answer, since the output opened.
    int lateCuts() const { return m_cutPlacement.lateLandings(); }
    // The server or the stream went away.
    bool isLost() const { return m_lost.load(std::memory_order_relaxed); }
    bool isCorked() const { return m_corked; }
    // How much longer the stream waits, after the last start, for its sink
    // to play out what the sink had queued ahead before: no block is asked
    // for meanwhile. A sink that no stream asked for a short latency may
    // have queued seconds (a null sink: 2 s) and does not take them back
    // for a stream that starts.
    int sinkWaitMs();
    int periodFrames() const;
    // What the server holds ahead of the loudspeaker (kBufferMs unless
    // CORVELLE_OUTPUT_BUFFER_MS says otherwise, for measuring).
    int bufferMs() const { return m_bufferMs; }
    // What the server granted of it (its target length, ms); -1 when not
    // open.
    int grantedBufferMs();
    // How far the queued sound now runs ahead of the frame being heard (ms);
    // -1 when not known (corked, no timing).
    int queuedAheadMs();
    // The kernel's id of the thread that renders (libpulse's mainloop), once
    // it has run; 0 before.
    qint64 renderThreadId() const { return m_renderThread.load(std::memory_order_acquire); }
    // How long the server has given no sign of playing the running stream
    // while this output's thread was there to hear it (see ServerSilence):
    // a stream stalled by its server, not one whose thread a busy machine
    // keeps waiting. 0 while it rests or its sink plays out what it held
    // before. Any thread, without the lock.
    int serverSilentMs() const { return int(m_latenessWatch.serverSilentUs() / 1000); }

    void lock();
    void unlock();

private:
    static void onContextState(struct pa_context* context, void* userData);
    static void onStreamState(struct pa_stream* stream, void* userData);
    static void onWrite(struct pa_stream* stream, size_t bytes, void* userData);
    static void onUnderflow(struct pa_stream* stream, void* userData);
    static void onServerAnswer(struct pa_stream* stream, int success, void* userData);
    // Writes a cut falling over rampFrames from where the server plays now,
    // or from asked, where it was placed when asked for (mainloop locked);
    // with asked -1 only tells how many rendered frames it would drop, and
    // where it would start (placed).
    qint64 placeCut(qint64 rampFrames, qint64 asked, qint64* placed);
    // Writes the cut asked for, if one waits, and the start asked to follow
    // it (mainloop locked).
    void placeAskedCut();
    // Writes a start (mainloop locked): from rest where the stream is read
    // next, else ahead of the sample being played or right after a cut's
    // fall (see joiningStartIndex()), as far as a write made on this output's
    // thread right before it is sent needs (sentNow; see LatenessWatch), or
    // one sent once that thread runs.
    void writeStart(bool sentNow);
    static void onTimeout(struct pa_mainloop_api* api, struct pa_time_event* event, const struct timeval* tv,
                          void* userData);
    static void onContentPoll(struct pa_mainloop_api* api, struct pa_time_event* event, const struct timeval* tv,
                              void* userData);
    // Waits (mainloop locked) until done() holds or 2 s have passed.
    template <typename Done>
    bool waitFor(Done&& done);

    void fill(size_t bytes);
    // Asks the server where it reads, nothing being written until it
    // answers (see RunDryWatch); false when the question cannot be sent.
    bool askServer(qint64 nowUs);
    // Whether the queue held out, by what the server and the clock say now
    // (see RunDryWatch), with the sample being heard and where the server
    // reads; HeldOut where there is nothing to judge.
    RunDryWatch::Verdict judgeRunDry(bool playingOut, qint64* heard, qint64* readPoint);
    // Whether the source can go back to before the chunk just rendered, to
    // render it again once the server has said where it goes.
    bool canTakeBackChunk() const;
    // Writes bytes of the callback's output (or silence) into the stream
    // from an absolute byte index on.
    void writeAt(qint64 index, qint64 bytes, bool render);
    // Content that comes after a wait has just been written over queued
    // silence: what the source has ready follows it at once, up to the
    // queue's depth. Returns the bytes written.
    qint64 followResumedContent(qint64 alreadyWritten);
    // Renders (or silences) one chunk into out (the scratch buffer unless
    // given); true when it holds content.
    bool renderChunk(qint64 bytes, bool render, float* out = nullptr);
    void writeChunk(qint64 bytes, bool content, qint64 index, int seekMode);
    // Books a rendered chunk as queued at the write index, without sending it.
    void noteChunk(const float* samples, qint64 bytes, bool content);
    // Where a write to be heard at once is placed from (see
    // StreamRunClock::latestPlayIndex()); the write index when not known.
    qint64 playIndex();
    // The stream's own idea of the byte being played; -1 without timing.
    qint64 timedPlayIndex();
    // What was written where: the source positions around each chunk.
    void noteWritten(qint64 index, qint64 bytes, bool content, const float* samples);
    // The queued chunk a rewind goes back to (mainloop locked), or null.
    const WrittenPieces::Piece* rewritePoint();
    qint64 startIndex(qint64 marginBytes);
    qint64 startIndex(qint64 marginBytes, qint64 heard) const;
    // Where a start on the caller's thread goes: right after what is queued
    // (a cut's ramp) while that still lies half the margin ahead.
    qint64 joiningStartIndex(qint64 marginBytes);
    // How far the sink has mixed ahead of the sample being heard.
    qint64 sinkAheadBytes() const { return StreamRunClock::sinkAheadBytes(m_stream, LatenessWatch::kMaxLateMarginUs); }
    // Where a resting (corked) stream is read next (mainloop locked).
    qint64 restingReadIndex() const { return StreamRunClock::restingReadIndex(m_stream, m_hasRun, m_writeIndex); }
    // What a start writes (mainloop locked): the granted target length.
    qint64 firstWriteBytes();
    // The first byte a write sent now still changes, at or after index: on
    // a server that keeps what it has read, beyond that, and lateBytes
    // further (how late such writes have lately reached it; mainloop locked).
    qint64 notTakenFrom(qint64 index, qint64 lateBytes);
    // A write is about to go to index beyond what was written: where the
    // server would play whatever its ring held before, silence goes first.
    void silenceUpTo(qint64 index);
    void setCorked(bool corked);
    // A resting stream runs, what it plays next being the byte at index.
    void runFrom(qint64 index);
    // Of wanted bytes, how many the source can render without waiting for
    // its data (mainloop locked).
    qint64 readyBytes(qint64 wanted);
    // A start found no content to play yet (the decoder is still opening the
    // file): the callback is asked again every few ms, and its first content
    // written over the queued silence at once, instead of when the server
    // next asks for data (tens of ms later).
    void pollForContent();
    void stopContentPoll();
    void release();

    static void onServerInfo(struct pa_context* context, const struct pa_server_info* info, void* userData);

    struct pa_threaded_mainloop* m_loop = nullptr;
    struct pa_context* m_context = nullptr;
    struct pa_stream* m_stream = nullptr;
    RenderCallback m_callback = nullptr;
    ActiveProbe m_active = nullptr;
    ContentProbe m_content = nullptr;
    PositionProbe m_position = nullptr;
    void* m_userData = nullptr;
    std::unique_ptr<float[]> m_scratch;
    qint64 m_scratchFrames = 0;
    std::unique_ptr<float[]> m_silence;
    // What the server does with what it has read; set when it opens.
    GraphReadAhead m_graph;
    QString m_sinkDescription;

    WrittenPieces m_written;
    // Source positions around the chunk being rendered.
    qint64 m_chunkFrom = 0;
    qint64 m_chunkTo = 0;
    // The source's mark before the chunk being rendered.
    quint64 m_chunkMark = 0;
    bool m_chunkMarked = false;
    Rewinder m_rewinder;
    bool m_refillPending = false;
    qint64 m_refillFrom = 0;
    qint64 m_refillEnd = 0;
    // The byte being played when the server last asked for more.
    qint64 m_lastPlayIndex = -1;
    // What the stream holds, for a cut to ramp down from the point being
    // played; deeper than anything queued ahead of it.
    StreamHistory m_history{qint64(kSampleRate) * std::max(4 * kBufferMs, 1000) / 1000, kChannels};

    // Byte indexes in the stream (what has been written, and up to where it
    // held content); touched with the mainloop lock held.
    qint64 m_writeIndex = 0;
    qint64 m_contentEnd = 0;
    bool m_lastChunkContent = false;
    bool m_corked = true;
    bool m_keepRunning = false;
    int m_bufferMs = kBufferMs;
    std::atomic<bool> m_lost{false};
    std::atomic<qint64> m_renderThread{0};
    bool m_timedOut = false;
    // What the sink held ahead at the last start.
    SinkPlayOut m_sinkPlayOut;
    // The stream was uncorked at least once since it opened.
    bool m_hasRun = false;
    // Where and when (pa_rtclock_now(); wall clock) it last started from
    // rest, and whether a timing of the server's has come since.
    StreamRunClock m_runClock;
    // A start found nothing to play on a resting stream: it runs once the
    // first sound is rendered.
    bool m_startPending = false;
    struct pa_time_event* m_timeout = nullptr;
    struct pa_time_event* m_contentPoll = nullptr;
    HeardFloor m_heardFloor;
    RunDryWatch m_runDry;
    // While the stream runs, its thread notes how late it gets to run, how
    // late the server takes in what it is sent, and whether it plays.
    LatenessWatch m_latenessWatch{m_graph, m_sinkPlayOut};
    CutPlacement m_cutPlacement{m_latenessWatch};
    qint64 m_contentPollEndUs = 0;
};
