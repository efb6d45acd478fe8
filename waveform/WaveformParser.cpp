#include "waveform/WaveformParser.h"

#include "audiofile/AudioFileDecoder.h"
#include "audiofile/PcmBuffer.h"
#include "waveform/AnalysisThreads.h"
#include "waveform/AudibleStart.h"
#include "waveform/PeakBuckets.h"
#include "waveform/PoolThreadLease.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>

#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kChunkFrames = 65536;
constexpr float kSilenceThreshold = 0.001f;
constexpr int kLeadingCheckPoints = 100;
// How often a parse reading the player's buffer looks whether more of it is
// decoded. Only the queue's parses on pool threads are given a buffer (the
// parser lives on its worker thread), so this wait never holds the window.
constexpr auto kFillPoll = std::chrono::milliseconds(2);

const QSet<QString>& supportedSuffixes()
{
    static const QSet<QString> suffixes{"mp3", "wav", "flac", "ogg", "m4a",
                                        "aac", "wma", "mp4", "m4b", "m4r"};
    return suffixes;
}

// The mono signal a stereo-to-mono downmix gives (the average of both
// channels), as absolute values. A mono source arrives on both channels at
// full level, so it comes out unchanged.
void absoluteMono(const float* stereo, qint64 frames, float* mono)
{
    for (qint64 i = 0; i < frames; ++i)
        mono[i] = std::fabs((stereo[2 * i] + stereo[2 * i + 1]) * 0.5f);
}

// Returns the factor the peaks were divided by (1 for a silent stream).
float normalise(QList<float>& peaks)
{
    float loudest = 0.0f;
    for (float p : peaks)
        loudest = std::max(loudest, p);
    if (loudest <= kSilenceThreshold)
        return 1.0f;
    for (float& p : peaks)
        p /= loudest;
    return loudest;
}

// A file that starts with silence gives quiet first points, rightly. Only
// quiet points over sound would shift the waveform to the right: that is
// what the warning is for.
void warnAboutShiftedStart(const QList<float>& peaks, float scale, qint64 frames, const AudibleStart& audible)
{
    const qsizetype checked = std::min<qsizetype>(kLeadingCheckPoints, peaks.size());
    qsizetype quiet = 0;
    while (quiet < checked && peaks[quiet] < kSilenceThreshold)
        ++quiet;
    const qint64 framesPerPoint = std::max<qint64>(1, frames / std::max<qsizetype>(1, peaks.size()));
    if (quiet > 0 && audible.reachesBefore(kSilenceThreshold * scale, quiet * framesPerPoint))
        qWarning() << "⚠️ WaveformParser - Found" << quiet << "leading zeros at the beginning!";
}

}  // namespace

WaveformParser::WaveformParser(QObject* parent)
    : QObject(parent)
    , m_timeLimit(kAnalysisTimeLimit)
{
}

WaveformParser::~WaveformParser()
{
    m_cancelRequested = true;
}

void WaveformParser::cancel()
{
    m_cancelRequested = true;
}

void WaveformParser::setTimeLimit(std::chrono::milliseconds limit)
{
    m_timeLimit = limit;
}

void WaveformParser::reset()
{
    m_isParsing = false;
    m_currentFilePath.clear();
    m_cancelRequested = false;
}

bool WaveformParser::isSupportedFormat(const QString& filePath) const
{
    return supportedSuffixes().contains(QFileInfo(filePath).suffix().toLower());
}

WaveformParser::Result WaveformParser::parse(const QString& filePath, int targetPoints,
                                              const DecodedLookup& lookUpDecoded)
{
    if (!QFileInfo::exists(filePath)) {
        qWarning() << "❌ File not found:" << filePath;
        return {};
    }
    if (!isSupportedFormat(filePath)) {
        qWarning() << "❌ Unsupported format:" << filePath;
        return {};
    }
    if (targetPoints < 1) {
        qWarning() << "❌ Invalid point count:" << targetPoints << filePath;
        return {};
    }

    m_isParsing = true;
    m_currentFilePath = filePath;
    m_targetPoints = targetPoints;
    m_cancelRequested = false;
    Q_EMIT parsingStarted(filePath);

    const Result result = decodeAudioFile(filePath, lookUpDecoded);

    m_isParsing = false;
    m_currentFilePath.clear();

    if (!result.peaks.isEmpty()) {
        Q_EMIT parsingCompleted(filePath, result.peaks);
        return result;
    }
    qWarning() << "❌ 解析失败";
    Q_EMIT parsingFailed(filePath);
    return {};
}

qint64 WaveformParser::readDecoded(const PcmBuffer& decoded, qint64 position, float* stereo, qint64 frames,
                                   const QDeadlineTimer& deadline) const
{
    for (;;) {
        // State before count: a buffer no longer filling has its final count.
        const PcmBuffer::State state = decoded.state();
        const qint64 available = decoded.frames() - position;
        if (available >= frames || (available > 0 && state != PcmBuffer::State::Filling))
            return decoded.copyFrames(position, std::min(available, frames), stereo);
        if (state != PcmBuffer::State::Filling)
            return decoded.endReached() ? 0 : -1;
        if (m_cancelRequested)
            return 0;
        if (deadline.hasExpired())
            return -1;
        std::this_thread::sleep_for(kFillPoll);
    }
}

WaveformParser::Result WaveformParser::decodeAudioFile(const QString& filePath, const DecodedLookup& lookUpDecoded)
{
    // Declared first, so the held pool threads go back only after the
    // decoder's threads have ended.
    PoolThreadLease lease(QThreadPool::globalInstance());
    AudioFileDecoder decoder;
    if (!openForAnalysis(decoder, filePath, lease)) {
        qWarning() << "❌ FFmpeg: 打开文件失败, error code:" << decoder.errorString();
        return {};
    }
    // The open may have waited for FFmpeg until the window was painted: a
    // parse displaced meanwhile gives its pool thread back now.
    if (m_cancelRequested)
        return {};
    // Asked for only now: at a start the player's decode of the selected
    // cue begins while both wait for FFmpeg, and a buffer looked for before
    // was missed, the file then decoded twice on a machine of two cores.
    const std::shared_ptr<const PcmBuffer> decoded = lookUpDecoded ? lookUpDecoded() : nullptr;

    // The container's length only drives progress and predicts the bucket
    // size; the real length is what the decoder delivers.
    const qint64 declaredFrames = decoder.declaredFrames();
    PeakBuckets buckets(m_targetPoints, declaredFrames);
    AudibleStart audible;
    std::vector<float> stereo(static_cast<size_t>(kChunkFrames) * AudioFileDecoder::kChannels);
    std::vector<float> mono(static_cast<size_t>(kChunkFrames));

    // Any length is parsed; only a decode that runs past the time limit is
    // given up.
    const QDeadlineTimer deadline(m_timeLimit);
    qint64 decodedFrames = 0;
    int lastProgress = 0;
    bool fromDecoded = decoded != nullptr;
    for (;;) {
        // Every chunk (about 1.5 s of audio): a displaced parse holds the
        // pool thread that the selected cue's parse waits for, and one
        // checked only every 100 chunks ran a file of under 2.5 minutes to
        // its end.
        if (m_cancelRequested)
            return {};
        if (deadline.hasExpired()) {
            qWarning() << "⚠️ 解析超时，强制终止";
            return {};
        }

        qint64 frames = 0;
        if (fromDecoded) {
            frames = readDecoded(*decoded, decodedFrames, stereo.data(), kChunkFrames, deadline);
            if (m_cancelRequested)
                return {};
            if (frames < 0 && deadline.hasExpired()) {
                qWarning() << "⚠️ 解析超时，强制终止";
                return {};
            }
            if (frames < 0) {
                // The player's decode stopped short: the file itself, from
                // the start (nothing was read from it yet).
                fromDecoded = false;
                buckets = PeakBuckets(m_targetPoints, declaredFrames);
                audible = AudibleStart();
                decodedFrames = 0;
                lastProgress = 0;
                continue;
            }
        } else {
            frames = decoder.read(stereo.data(), kChunkFrames);
        }
        if (frames == 0) {
            if (decoder.stoppedOnError())
                qWarning() << "❌ 读取音频数据失败, error code:" << decoder.errorString();
            break;
        }
        absoluteMono(stereo.data(), frames, mono.data());
        buckets.add(mono.data(), qsizetype(frames));
        audible.add(mono.data(), qsizetype(frames));
        decodedFrames += frames;

        if (declaredFrames > 0) {
            const qint64 percent = decodedFrames * 100 / declaredFrames;
            if (percent > lastProgress && percent % 10 == 0) {
                lastProgress = int(percent);
                Q_EMIT parsingProgress(lastProgress);
            }
        }
    }
    decoder.close();

    if (decodedFrames == 0) {
        qWarning() << "❌ 没有读取到任何音频数据";
        return {};
    }

    Result result;
    result.durationMs = qint64(double(decodedFrames) / AudioFileDecoder::kSampleRate * 1000.0);
    result.peaks = buckets.peaks();
    const float scale = normalise(result.peaks);
    warnAboutShiftedStart(result.peaks, scale, decodedFrames, audible);
    return result;
}
