/*
 * Builds the 44-byte float WAV header and streams interleaved stereo samples behind it through a
 * CheckedFileWriter. The calls go open(), any number of write() calls, then finish() or discard().
 * open() writes a header with zero sizes, write() appends samples and counts frames, and finish()
 * rewrites the header with the real sizes before committing.
 */
#include "exchange/WavFileWriter.h"

#include <QtEndian>

#include <cstring>
#include <vector>

namespace {

void put16(QByteArray& out, int offset, quint16 value)
{
    qToLittleEndian(value, out.data() + offset);
}

void put32(QByteArray& out, int offset, quint32 value)
{
    qToLittleEndian(value, out.data() + offset);
}

}  // namespace

// Every field is little-endian. A frame is 2 channels of 4-byte floats, 8 bytes, so block align is
// 8 and the byte rate is sampleRate*8, e.g. 48000 Hz gives 384000.
QByteArray WavFileWriter::header(int sampleRate, quint32 dataBytes)
{
    QByteArray h(kHeaderSize, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    put32(h, 4, 36u + dataBytes);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put32(h, 16, 16);
    put16(h, 20, 3);  // IEEE float
    put16(h, 22, kChannels);
    put32(h, 24, quint32(sampleRate));
    put32(h, 28, quint32(sampleRate) * 8u);
    put16(h, 32, 8);
    put16(h, 34, 32);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h, 40, dataBytes);
    return h;
}

bool WavFileWriter::open(const QString& path, int sampleRate)
{
    m_sampleRate = sampleRate;
    m_frames = 0;
    m_writeback.reset();
    m_error.clear();
    m_fileError = QFileDevice::NoError;
    m_file.setFileName(path);
    // Sizes are filled in by finish().
    if (!m_file.open() || !m_file.write(header(sampleRate, 0))) {
        m_error = m_file.errorString();
        m_fileError = m_file.error();
        m_file.discard();
        return false;
    }
    return true;
}

bool WavFileWriter::write(const float* interleaved, qint64 frames)
{
    if (frames <= 0)
        return true;
    // Checked before writing, so a refused call writes nothing and leaves the frame count
    // unchanged.
    if (m_frames + frames > kMaxFrames) {
        m_error = QStringLiteral("too long for a WAV file");
        return false;
    }
    // For example, 1000 frames give 1000 * 2 * 4 = 8000 bytes.
    const qint64 bytes = frames * kChannels * qint64(sizeof(float));
    const qint64 before = m_file.size();
    bool written = false;
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        written = m_file.write(reinterpret_cast<const char*>(interleaved), bytes);
    } else {
        // On big-endian hosts the samples are swapped into a copy, so the caller's buffer is left
        // as it was.
        std::vector<float> swapped(size_t(frames) * kChannels);
        qToLittleEndian<float>(interleaved, qsizetype(swapped.size()), swapped.data());
        written = m_file.write(reinterpret_cast<const char*>(swapped.data()), bytes);
    }
    if (!written) {
        // The file size before and after the write shows how much of the block got through.
        m_error = QStringLiteral("expected %1 but wrote %2 (%3)")
                      .arg(bytes)
                      .arg(m_file.size() - before)
                      .arg(m_file.errorString());
        m_fileError = m_file.error();
        return false;
    }
    m_frames += frames;
    m_writeback.written(m_file.handle(), m_file.size());
    return true;
}

bool WavFileWriter::finish()
{
    // kMaxFrames keeps this product within 32 bits.
    const quint32 dataBytes = quint32(m_frames * kChannels * qint64(sizeof(float)));
    const QByteArray filled = header(m_sampleRate, dataBytes);
    // The header goes back in at offset 0 with the real sizes before commit() gives the file its
    // name; if either step fails, the file is discarded.
    if (!m_file.writeAt(0, filled.constData(), kHeaderSize) || !m_file.commit()) {
        m_error = m_file.errorString();
        m_fileError = m_file.error();
        m_file.discard();
        return false;
    }
    return true;
}

void WavFileWriter::discard()
{
    m_file.discard();
}
