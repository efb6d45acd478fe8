/*
 * Drives LAME to turn interleaved float stereo into an MP3 file written through a
 * CheckedFileWriter. open() sets up the encoder and the output file and sizes one scratch buffer.
 * encode() feeds the samples in chunks of kChunkFrames and writes each chunk's output at once.
 * finish() flushes LAME, overwrites the first frame with the info tag, and either commits or
 * discards the file. Calls go open, then encode any number of times, then finish or discard;
 * m_bytes and the error fields carry state between them, and the destructor releases LAME and
 * calls the writer's discard().
 */
#include "exchange/Mp3FileEncoder.h"

#include <lame/lame.h>

#include <algorithm>

Mp3FileEncoder::Mp3FileEncoder() = default;

Mp3FileEncoder::~Mp3FileEncoder()
{
    discard();
}

void Mp3FileEncoder::closeLame()
{
    if (m_lame) {
        lame_close(m_lame);
        m_lame = nullptr;
    }
}

bool Mp3FileEncoder::open(const QString& path, int sampleRate)
{
    // Clear counts and errors left by an earlier run, so a failed open reports only its own cause.
    m_bytes = 0;
    m_encodeError = false;
    m_error.clear();
    m_fileError = QFileDevice::NoError;
    m_lame = lame_init();
    if (!m_lame) {
        m_error = QStringLiteral("lame_init() failed");
        return false;
    }
    lame_set_num_channels(m_lame, 2);
    lame_set_in_samplerate(m_lame, sampleRate);
    lame_set_VBR(m_lame, vbr_mtrh);
    lame_set_VBR_quality(m_lame, 2.0f);
    if (lame_init_params(m_lame) < 0) {
        m_error = QStringLiteral("lame_init_params() failed");
        closeLame();
        return false;
    }
    m_file.setFileName(path);
    if (!m_file.open()) {
        m_error = QStringLiteral("Cannot open output file: ") + path;
        m_fileError = m_file.error();
        closeLame();
        return false;
    }
    // LAME's worst case for one call is 1.25 × frames + 7200 bytes, so a full chunk of 8192 frames
    // needs 17440 bytes; flush output uses the same buffer.
    m_buffer.resize(size_t(kChunkFrames * 1.25 + 7200));
    return true;
}

bool Mp3FileEncoder::writeOut(int count)
{
    // LAME may hold frames back and return 0 bytes for a chunk; that is not an error.
    if (count <= 0)
        return true;
    if (!m_file.write(reinterpret_cast<const char*>(m_buffer.data()), count)) {
        m_error = m_file.errorString();
        m_fileError = m_file.error();
        return false;
    }
    m_bytes += count;
    return true;
}

bool Mp3FileEncoder::encode(const float* interleaved, qint64 frames)
{
    if (!m_lame)
        return false;
    for (qint64 done = 0; done < frames;) {
        // Capping n at kChunkFrames keeps each call's output within m_buffer. For 20000 frames the
        // chunks are 8192, 8192 and 3616, and the offset is done × 2 floats because each frame
        // holds two channels.
        const int n = int(std::min<qint64>(kChunkFrames, frames - done));
        const int rc = lame_encode_buffer_interleaved_ieee_float(m_lame, interleaved + done * 2, n, m_buffer.data(),
                                                                 int(m_buffer.size()));
        if (rc < 0) {
            m_encodeError = true;
            m_error = QStringLiteral("lame_encode_buffer error: %1").arg(rc);
            return false;
        }
        if (!writeOut(rc))
            return false;
        done += n;
    }
    return true;
}

bool Mp3FileEncoder::finish()
{
    if (!m_lame)
        return false;
    // Emits the frames LAME still buffers; a negative result is an error code and is kept as text.
    const int flushed = lame_encode_flush(m_lame, m_buffer.data(), int(m_buffer.size()));
    if (flushed < 0) {
        m_encodeError = true;
        m_error = QStringLiteral("lame_encode_flush error: %1").arg(flushed);
    } else if (!writeOut(flushed)) {
        m_encodeError = true;
    }
    if (!m_encodeError && m_bytes > 0) {
        // The info frame replaces the placeholder frame LAME wrote first.
        unsigned char tag[2880];
        const size_t tagSize = lame_get_lametag_frame(m_lame, tag, sizeof tag);
        // The tag is written only if it fits inside the bytes already written, so it replaces the
        // placeholder frame without growing the file.
        if (tagSize > 0 && qint64(tagSize) <= m_bytes && tagSize <= sizeof tag) {
            if (!m_file.writeAt(0, reinterpret_cast<const char*>(tag), qint64(tagSize))) {
                m_encodeError = true;
                m_error = m_file.errorString();
                m_fileError = m_file.error();
            }
        }
    }
    closeLame();
    // Any error, or an encode that produced no bytes, drops the temporary file, so no partial MP3
    // is left under the final name.
    if (m_encodeError || m_bytes == 0) {
        m_file.discard();
        return false;
    }
    // Only commit() moves the temporary file to the final name; its failure is recorded like an
    // encode error.
    if (!m_file.commit()) {
        m_error = m_file.errorString();
        m_fileError = m_file.error();
        m_encodeError = true;
        return false;
    }
    return true;
}

void Mp3FileEncoder::discard()
{
    closeLame();
    m_file.discard();
}
