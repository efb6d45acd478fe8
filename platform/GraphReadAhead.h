#pragma once

#include <QtGlobal>

#include <array>

// What a sound server does with what it has already read from a playback
// stream, and so where a write that is to be heard at once must go.
//
// PulseAudio's sinks take back what they have mixed ahead of the sample
// being played and mix it again with what is written over it. PipeWire's
// pulse server does not: its graph reads the stream a quantum at a time, a
// step of the read index it reports, and what lies before that index is
// gone; a write there is dropped, and a change, a cut or a start written
// there is heard late, entered halfway, with a step. There a write goes
// beyond the read index carried on by the clock by twice what the graph
// reads at once (the index told is from before the graph's last read, and
// the next read may come before the write), plus what the server's
// handling adds.
//
// Byte indexes of a stream of 32-bit float stereo at 44100 Hz. Plain values,
// kept under the output's mainloop lock.
class GraphReadAhead {
public:
    // Silence written before a write that lands beyond what was written,
    // where the server plays what its ring held there a lap before (sound of
    // 12 s ago) rather than silence: the rest of such a gap lies before what
    // it has read.
    static constexpr qint64 kGapSilenceBytes = 500 * 44100 / 1000 * 2 * qint64(sizeof(float));

    enum class Server {
        // PulseAudio: what a sink mixed ahead is taken back.
        TakesBack,
        // PipeWire's pulse server: what its graph has read is gone.
        KeepsWhatItRead,
    };

    // A new stream on the server that names itself so (pa_server_info's
    // server_name; PipeWire's says "PulseAudio (on PipeWire x.y.z)").
    void reset(const char* serverName);
    Server server() const { return m_server; }
    // A timing of the server's: the read index it told.
    void noteReadIndex(qint64 readIndex);
    // What the graph reads at once: the smallest step of the read index
    // seen (a step between two timings is a whole number of reads), a
    // desktop's quantum (1024 frames at 48 kHz) until one is seen.
    qint64 stepBytes() const;
    // How much beyond the read index just told a queue must reach for a
    // write sent now to land before it has played out, given how much later
    // than now the write may reach the server: that (and a little) on
    // PipeWire; nothing on PulseAudio, which takes back what it has mixed
    // ahead. Not a whole read of the graph: a queue shorter than that is
    // routine there right after a start on a short queue, and the write
    // reaches the graph before its next read; taken for dry, the sound was
    // sent a read beyond, a hole of some 60 ms in the cue.
    qint64 landingBytes(qint64 lateBytes) const;
    // The first byte a write sent now still changes, at or after index,
    // given where the server reads now and how much later than now the
    // write may reach it.
    qint64 notTakenFrom(qint64 index, qint64 readIndexNow, qint64 lateBytes) const;
    // How far beyond the read index a resting stream's first sound goes
    // when it runs again: PipeWire's graph now and then reads the first
    // block of a stream just uncorked without its sink playing it (a
    // stream that starts new keeps it), so that block is left silent. One
    // read of the graph as it reads now: the smallest of the last few steps
    // of the read index (a timing often comes two or three reads after the
    // one before, and each such read is 6 ms more of silence before the
    // cue), the largest quantum of a default graph (2048 frames) until one
    // is seen; 0 on PulseAudio.
    qint64 restStartBytes() const;
    // Whether a new stream runs silence for a moment as soon as it opens, to
    // rest again on its own once it has been read a few times: on PipeWire,
    // so that the show's first start from rest goes one read of the graph
    // past the read index, as every later one does, rather than a whole
    // default quantum (46 ms of silence before the first cue). Not on
    // PulseAudio, where a start from rest needs no margin.
    bool runsAtOpen() const { return m_server == Server::KeepsWhatItRead; }
    // Whether a stream asks the server to request its data every minreq
    // rather than to fit its latency to the queue. PipeWire's pulse server
    // takes the latency asked so as the graph's step: from a second's
    // queue the largest it allows (2048 frames, 46 ms), and a change then
    // goes two such reads beyond what was read, heard some 95 ms late
    // wherever no other program asks for less; from a request's worth, a
    // few ms, the same second queued. PulseAudio fits its sink's latency.
    bool readsByRequest() const { return m_server == Server::KeepsWhatItRead; }

private:
    Server m_server = Server::TakesBack;
    qint64 m_lastReadIndex = -1;
    qint64 m_step = 0;
    // The last steps of the read index, the newest at m_nextRecent - 1; few
    // enough that a graph whose reads grew is followed within a tenth of a
    // second of timings.
    static constexpr int kRecentSteps = 8;
    std::array<qint64, kRecentSteps> m_recentSteps{};
    int m_recentCount = 0;
    int m_nextRecent = 0;
};
