/*
 * Plays a file nothing has decoded yet: start opens a decoder, decodes the first frames into a
 * fixed buffer and hands them to the player. A feeder thread then decodes on in 4096-frame steps,
 * extending the player after each step, until the buffer fills, the file ends or stop is called.
 * stop joins the feeder before it frees the decoder.
 */
#include "PlainColdStart.h"

#include "support/PlainPulsePlayer.h"
#include "audiofile/AudioFileDecoder.h"

#include <algorithm>

namespace {

constexpr qint64 kFeedFrames = 4096;

}  // namespace

PlainColdStart::PlainColdStart(PlainPulsePlayer& player, qint64 capacityFrames)
    : m_player(player)
    , m_samples(size_t(std::max<qint64>(capacityFrames, 1) * AudioFileDecoder::kChannels))
{
}

PlainColdStart::~PlainColdStart()
{
    stop();
}

bool PlainColdStart::start(const QString& path, qint64 firstFrames)
{
    stop();
    m_decoder = std::make_unique<AudioFileDecoder>();
    if (!m_decoder->open(path))
        return false;
    const qint64 capacity = qint64(m_samples.size()) / AudioFileDecoder::kChannels;
    const qint64 first = m_decoder->read(m_samples.data(), std::min(firstFrames, capacity));
    if (first <= 0)
        return false;
    m_player.play(m_samples.data(), first);
    // Cleared before the thread starts, because the stop call above left it true.
    m_stopping = false;
    m_feeder = std::thread([this, first] { feed(first); });
    return true;
}

void PlainColdStart::stop()
{
    m_player.stop();
    m_stopping = true;
    if (m_feeder.joinable())
        m_feeder.join();
    m_decoder.reset();
}

void PlainColdStart::feed(qint64 decoded)
{
    const qint64 capacity = qint64(m_samples.size()) / AudioFileDecoder::kChannels;
    while (!m_stopping.load() && decoded < capacity) {
        const qint64 n = m_decoder->read(m_samples.data() + decoded * AudioFileDecoder::kChannels,
                                         std::min(kFeedFrames, capacity - decoded));
        if (n <= 0)
            return;
        decoded += n;
        m_player.extend(decoded);
    }
}
