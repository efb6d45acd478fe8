/*
 * Reads an MP3 file's Xing or Info frame to learn how many samples it holds once the encoder delay
 * and padding are dropped. read() loads the head of the file and hands parse() either that head or
 * 4096 bytes read from just past long ID3v2 tags. parse() skips the tags, finds the first frame
 * header, takes the frame count, then takes delay and padding from the encoder extension. Any
 * missing or odd piece leaves the result invalid (rate 0).
 */
#include "audiofile/Mp3GaplessInfo.h"

#include <QFile>

#include <algorithm>

namespace {

// The caller checks that all the bytes from at on lie inside data.
quint32 bigEndian(const QByteArray& data, qsizetype at, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | quint8(data.at(at + i));
    return value;
}

// Where the first byte after the ID3v2 tags at the start lies.
qsizetype afterId3Tags(const QByteArray& head)
{
    qsizetype at = 0;
    while (at + 10 <= head.size() && head.mid(at, 3) == "ID3") {
        // Sizes are synchsafe, seven bits a byte, and leave out the 10-byte header: bytes 00 00 02
        // 01 give 2 * 128 + 1 = 257, so the next tag starts 267 bytes on.
        const quint32 size = (quint32(quint8(head.at(at + 6)) & 0x7f) << 21) | (quint32(quint8(head.at(at + 7)) & 0x7f) << 14)
            | (quint32(quint8(head.at(at + 8)) & 0x7f) << 7) | (quint32(quint8(head.at(at + 9)) & 0x7f));
        const bool footer = quint8(head.at(at + 5)) & 0x10;
        at += 10 + qsizetype(size) + (footer ? 10 : 0);
    }
    return at;
}

}  // namespace

Mp3GaplessInfo Mp3GaplessInfo::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray head = file.read(kHeadBytes);
    // A large tag (cover art) before the first frame: read past it.
    const qsizetype tagEnd = afterId3Tags(head);
    // Room for an info frame after the tags is already in the head.
    if (tagEnd + 4096 <= head.size())
        return parse(head);
    // Tags that reach the end of the file leave no frame to read.
    if (tagEnd >= file.size() || !file.seek(tagEnd))
        return {};
    return parse(file.read(4096));
}

Mp3GaplessInfo Mp3GaplessInfo::parse(const QByteArray& head)
{
    Mp3GaplessInfo info;
    qsizetype at = afterId3Tags(head);
    // The first frame follows the tags at once (a few stray bytes allowed).
    const qsizetype searchEnd = std::min<qsizetype>(head.size() - 4, at + 1024);
    // The frame sync is eleven set bits; the search ends four bytes early so the whole header can
    // be read.
    while (at < searchEnd && !(quint8(head.at(at)) == 0xff && (quint8(head.at(at + 1)) & 0xe0) == 0xe0))
        ++at;
    if (at >= searchEnd)
        return info;
    const quint8 b1 = quint8(head.at(at + 1));
    const quint8 b2 = quint8(head.at(at + 2));
    const quint8 b3 = quint8(head.at(at + 3));
    const int version = (b1 >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (b1 >> 1) & 3;    // 1: layer III
    const int rateIndex = (b2 >> 2) & 3;
    if (version == 1 || layer != 1 || rateIndex == 3)
        return info;
    static constexpr int kRates[3] = {44100, 48000, 32000};
    // MPEG-2 (version 2) at index 0 gives 44100 >> 1 = 22050 Hz.
    const int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const bool mono = ((b3 >> 6) & 3) == 3;
    const int samplesPerFrame = version == 3 ? 1152 : 576;
    const int sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);

    // The tag sits after the 4-byte header and the side info: at + 36 for MPEG-1 stereo.
    qsizetype tag = at + 4 + sideInfo;
    if (tag + 8 > head.size())
        return info;
    const QByteArray id = head.mid(tag, 4);
    if (id != "Xing" && id != "Info")
        return info;
    const quint32 flags = bigEndian(head, tag + 4, 4);
    qsizetype field = tag + 8;
    if (!(flags & 1) || field + 4 > head.size())
        return info;  // no frame count: nothing to count from
    const quint32 frames = bigEndian(head, field, 4);
    field += 4;
    if (flags & 2)
        field += 4;    // bytes
    if (flags & 4)
        field += 100;  // seek table
    if (flags & 8)
        field += 4;    // quality
    // The encoder's extension: its name, then delay and padding 21 bytes on.
    if (field + 24 > head.size())
        return info;
    const QByteArray encoder = head.mid(field, 4);
    if (encoder != "LAME" && encoder != "Lavf" && encoder != "Lavc")
        return info;
    const quint32 gapless = bigEndian(head, field + 21, 3);
    // Two 12-bit fields: 0x2401C0 gives a delay of 576 and padding of 448.
    const int delay = int(gapless >> 12);
    const int padding = int(gapless & 0xfff);
    const qint64 total = qint64(frames) * samplesPerFrame;
    // 1000 MPEG-1 frames give 1152000 samples; less 1024 trimmed, 1150976 remain.
    if (frames == 0 || total <= delay + padding)
        return info;
    info.m_samples = total - delay - padding;
    info.m_sampleRate = rate;
    info.m_trimmed = delay + padding;
    return info;
}
