/*
 * Turns 16-bit little-endian PCM into a file on disk, either as WAV with a 44-byte header built
 * here or as VBR MP3 through LAME. write() checks the input and opens a CheckedFileWriter on the
 * target. For WAV it writes the header and the raw bytes; for MP3 it hands the writer to
 * writeMp3(). It calls commit() only after that step succeeds, and any failure returns false with
 * the reason in *error. writeMp3() feeds LAME in chunks, flushes it, and then writes LAME's info
 * frame over the first frame of the file.
 */
#include "recording/RecordingFileWriter.h"

#include "platform/CheckedFileWriter.h"

#include <QtEndian>

#include <lame/lame.h>

#include <algorithm>
#include <vector>

namespace {

// Appends the low bytes of value, least significant first: value 0x12345678 with bytes 4 gives 78
// 56 34 12.
void putLe(QByteArray& out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// error may be null, and the text is then dropped.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

}  // namespace

RecordingFileWriter::Format RecordingFileWriter::formatForPath(const QString& path)
{
    return path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive) ? Format::Mp3 : Format::Wav;
}

QByteArray RecordingFileWriter::wavHeader(qint64 dataBytes, int channels, int sampleRate)
{
    // write() refuses data that would overflow the 32-bit RIFF size, so for WAV output the cast
    // keeps the whole length.
    const quint32 size = quint32(dataBytes);
    QByteArray header;
    header.reserve(44);
    header.append("RIFF");
    // The RIFF size counts everything after its own field: the 36 header bytes that follow, plus
    // the data.
    putLe(header, size + 36, 4);
    header.append("WAVE");
    header.append("fmt ");
    putLe(header, 16, 4);
    // Format tag 1 is integer PCM. The 16-bit sample size is fixed in this header, so the caller's
    // PCM must be 16-bit.
    putLe(header, 1, 2);
    putLe(header, quint32(channels), 2);
    putLe(header, quint32(sampleRate), 4);
    // Byte rate and block align for 16-bit samples: 48000 Hz stereo gives 48000 * 2 * 2 = 192000
    // bytes a second and 4 bytes a frame.
    putLe(header, quint32(sampleRate * channels * 16 / 8), 4);
    putLe(header, quint32(channels * 16 / 8), 2);
    putLe(header, 16, 2);
    header.append("data");
    putLe(header, size, 4);
    return header;
}

bool RecordingFileWriter::write(const QString& path, const QByteArray& pcm, int channels, int sampleRate,
                                Format format, QString* error)
{
    if (pcm.isEmpty() || channels < 1 || sampleRate < 1) {
        setError(error, QStringLiteral("no audio to write"));
        return false;
    }
    // The RIFF size field holds data plus 36 in 32 bits, so at most 0xffffffff - 36 data bytes
    // fit.
    if (format == Format::Wav && qint64(pcm.size()) > qint64(0xffffffffLL) - 36) {
        setError(error, QStringLiteral("recording too long for a WAV file"));
        return false;
    }
    // Written in place of the target only at commit(): a failure keeps the old file.
    CheckedFileWriter file(path);
    if (!file.open()) {
        setError(error, file.errorString());
        return false;
    }
    if (format == Format::Wav) {
        if (!file.write(wavHeader(pcm.size(), channels, sampleRate)) || !file.write(pcm)) {
            setError(error, file.errorString());
            return false;
        }
    } else if (!writeMp3(file, pcm, channels, sampleRate, error)) {
        return false;
    }
    if (!file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

bool RecordingFileWriter::writeMp3(CheckedFileWriter& file, const QByteArray& pcm, int channels, int sampleRate,
                                   QString* error)
{
    lame_global_flags* lame = lame_init();
    if (!lame) {
        setError(error, QStringLiteral("MP3 encoder could not be created"));
        return false;
    }
    // LAME ignores a refused setting and would encode with its default.
    const bool settingsTaken = lame_set_num_channels(lame, channels) >= 0
                               && lame_set_in_samplerate(lame, sampleRate) >= 0
                               && lame_set_VBR(lame, vbr_mtrh) >= 0 && lame_set_VBR_q(lame, 2) >= 0;
    if (!settingsTaken || lame_init_params(lame) < 0) {
        lame_close(lame);
        setError(error, QStringLiteral("MP3 encoder rejected %1 Hz, %2 channels").arg(sampleRate).arg(channels));
        return false;
    }

    // Each call takes at most 8192 frames, and the output buffer is sized from that: 8192 * 5 / 4
    // + 7200 = 17440 bytes.
    constexpr qint64 kChunkFrames = 8192;
    // LAME's own bound for one call: 1.25 x samples + 7200.
    std::vector<unsigned char> out(size_t(kChunkFrames * 5 / 4 + 7200));
    const qint64 frameBytes = qint64(channels) * 2;
    // A trailing partial frame is dropped: 10 bytes of stereo give 10 / 4 = 2 frames.
    const qint64 totalFrames = pcm.size() / frameBytes;
    // Samples in host order for LAME (the buffer is little-endian).
    std::vector<short> chunk(size_t(kChunkFrames * channels));
    qint64 written = 0;
    bool ok = true;
    for (qint64 frame = 0; frame < totalFrames && ok; frame += kChunkFrames) {
        // The last chunk is the remainder: 20000 frames go in as 8192, 8192 and 3616.
        const qint64 frames = std::min(kChunkFrames, totalFrames - frame);
        const char* src = pcm.constData() + frame * frameBytes;
        for (qint64 i = 0; i < frames * channels; ++i)
            chunk[size_t(i)] = qFromLittleEndian<qint16>(src + i * 2);
        int result = 0;
        // Mono passes the one sample buffer as both the left and the right input.
        if (channels == 1)
            result = lame_encode_buffer(lame, chunk.data(), chunk.data(), int(frames), out.data(), int(out.size()));
        else
            result = lame_encode_buffer_interleaved(lame, chunk.data(), int(frames), out.data(), int(out.size()));
        if (result < 0) {
            setError(error, QStringLiteral("MP3 encoder error %1").arg(result));
            ok = false;
        } else if (result > 0) {
            // LAME may hold samples back and return 0 bytes; only returned bytes are written and
            // counted in written.
            if (!file.write(reinterpret_cast<const char*>(out.data()), result)) {
                setError(error, file.errorString());
                ok = false;
            }
            written += result;
        }
    }
    if (ok) {
        // The flush emits the frames LAME still holds, and it runs only when every chunk
        // succeeded.
        const int result = lame_encode_flush(lame, out.data(), int(out.size()));
        if (result < 0) {
            setError(error, QStringLiteral("MP3 encoder error %1").arg(result));
            ok = false;
        } else if (result > 0) {
            if (!file.write(reinterpret_cast<const char*>(out.data()), result)) {
                setError(error, file.errorString());
                ok = false;
            }
            written += result;
        }
    }
    if (ok && written > 0) {
        // The info frame (exact length, encoder delay) replaces the
        // placeholder frame LAME wrote first; without it players and the
        // cue's duration probe guess the length of a VBR file from its
        // first frame.
        unsigned char tag[2880];
        const size_t tagSize = lame_get_lametag_frame(lame, tag, sizeof tag);
        // The info frame overwrites the start of the file only if LAME returned one that fits the
        // buffer and is no longer than what was written.
        if (tagSize > 0 && tagSize <= sizeof tag && qint64(tagSize) <= written
            && !file.writeAt(0, reinterpret_cast<const char*>(tag), qint64(tagSize))) {
            setError(error, file.errorString());
            ok = false;
        }
    }
    // Reached on every path after a successful lame_init_params, whether encoding succeeded or
    // not.
    lame_close(lame);
    // An encoder that took the settings but returned no bytes counts as a failure, so an empty MP3
    // is never committed.
    if (ok && written == 0) {
        setError(error, QStringLiteral("MP3 encoder produced no data"));
        ok = false;
    }
    return ok;
}
