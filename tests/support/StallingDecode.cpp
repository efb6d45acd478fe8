/*
 * Builds a decode function that reads the file in blocks of 2048 frames into the buffer, sleeps
 * once, and ends it as Failed, Cancelled or Complete.
 */
#include "support/StallingDecode.h"

#include "audiofile/AudioFileDecoder.h"
#include "audiofile/PcmBuffer.h"

#include <QThread>

#include <vector>

DecodeFunction stallingDecode(qint64 atFrames, int stallMs)
{
    return [atFrames, stallMs](const QString& path, PcmBuffer& out) {
        AudioFileDecoder decoder;
        if (!decoder.open(path)) {
            out.finish(PcmBuffer::State::Failed, decoder.errorString());
            return;
        }
        constexpr qint64 kReadFrames = 2048;
        std::vector<float> samples(size_t(kReadFrames) * PcmBuffer::kChannels);
        bool stalled = false;
        for (qint64 got = 0; (got = decoder.read(samples.data(), kReadFrames)) > 0;) {
            if (out.cancelRequested()) {
                out.finish(PcmBuffer::State::Cancelled);
                return;
            }
            out.append(samples.data(), got);
            // Tested after appending, so the stall falls on a block boundary: atFrames 3000 with
            // full blocks stalls at 4096.
            if (!stalled && out.frames() >= atFrames) {
                stalled = true;
                QThread::msleep(stallMs);
            }
        }
        out.finish(PcmBuffer::State::Complete);
    };
}
