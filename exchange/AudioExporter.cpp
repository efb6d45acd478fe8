/*
 * Exports one cue's audio, either by copying the source file as it is or by decoding it and
 * writing WAV or MP3. region() turns the loop points and the duration into a millisecond range,
 * and copyApplies() decides when the copy can be used. run() starts a producer thread that decodes
 * into DecodedBlocks, while the calling thread shapes the gain, writes each block and hands it
 * back for reuse. exportCueAudio() reads the naming settings, builds the job and a unique target
 * name, and runs run() through ExportWorker before recording the name and the length written.
 */
#include "exchange/AudioExporter.h"
#include "platform/WriteFailureReason.h"

#include "audiofile/AudioFileDecoder.h"
#include "exchange/AtomicFileCopy.h"
#include "exchange/ExportGainShaper.h"
#include "exchange/ExportNames.h"
#include "exchange/ExportUi.h"
#include "exchange/ExportWorker.h"
#include "exchange/Mp3FileEncoder.h"
#include "exchange/WavFileWriter.h"
#include "model/Cue.h"
#include "settings/SettingsKeys.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Status = AudioExportResult::Status;

// A null flag means the job cannot be cancelled.
bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Stores progress as per mille of total: for example 8192 of 16384 frames stores 500. Nothing is
// stored without a counter or when total is 0. The clamp holds 1000 when done overshoots an
// estimated total.
void report(std::atomic<int>* permille, qint64 done, qint64 total)
{
    if (permille && total > 0)
        permille->store(int(std::clamp<qint64>(done * 1000 / total, 0, 1000)), std::memory_order_relaxed);
}

// A short queue of decoded blocks between the decoding thread and the
// writer. stop() releases both sides at once. Written blocks come back for
// the next decode: a fresh block for every read would be allocated, zeroed
// and paged in anew, which costs as much as writing it.
class DecodedBlocks {
public:
    struct Block {
        std::vector<float> samples;
        qint64 frames = 0;
    };
    // Bounds both the queue and the spare list: the producer waits in push while 6 blocks are
    // still unwritten.
    static constexpr size_t kDepth = 6;

    bool push(Block&& block)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped || m_queue.size() < kDepth; });
        // A stop seen after the wait drops the block, and false tells the producer to quit.
        if (m_stopped)
            return false;
        m_queue.push_back(std::move(block));
        // Wakes the writer waiting in pop.
        m_changed.notify_all();
        return true;
    }
    bool pop(Block* block)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped || m_finished || !m_queue.empty(); });
        // After stop, queued blocks are abandoned. After finish, pop keeps returning blocks until
        // the queue is empty, so the writer gets every block that was pushed.
        if (m_stopped || m_queue.empty())
            return false;
        *block = std::move(m_queue.front());
        m_queue.pop_front();
        // Wakes a producer waiting in push for room.
        m_changed.notify_all();
        return true;
    }
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }
    void stop()
    {
        std::lock_guard lock(m_mutex);
        // Releases every wait in push and pop, and every later push and pop returns false.
        m_stopped = true;
        m_changed.notify_all();
    }
    bool stopped()
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }
    // A block for the next decode, of frames frames: one handed back if
    // there is one.
    Block spare(qint64 frames)
    {
        Block block;
        {
            std::lock_guard lock(m_mutex);
            if (!m_spares.empty()) {
                block = std::move(m_spares.back());
                m_spares.pop_back();
            }
        }
        // Two interleaved floats per frame: 16384 frames need 32768 floats. A reused block already
        // has that size, so no new memory is allocated. frames stays 0 until the decode sets it.
        block.samples.resize(size_t(frames) * 2);
        block.frames = 0;
        return block;
    }
    void giveBack(Block&& block)
    {
        std::lock_guard lock(m_mutex);
        // Blocks beyond kDepth spares are freed when the argument's owner goes out of scope.
        if (m_spares.size() < kDepth)
            m_spares.push_back(std::move(block));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_queue;
    std::vector<Block> m_spares;
    bool m_finished = false;
    bool m_stopped = false;
};

// One of the two writers behind a common face.
class Sink {
public:
    // Both writers are members, but only the one chosen here is ever used.
    explicit Sink(bool mp3)
        : m_mp3(mp3)
    {
    }
    bool open(const QString& path, int rate, QString* error)
    {
        if (m_mp3) {
            if (m_encoder.open(path, rate))
                return true;
            *error = m_encoder.errorString();
            return false;
        }
        if (m_wav.open(path, rate))
            return true;
        *error = QStringLiteral("Cannot open output file: ") + path;
        return false;
    }
    bool write(const float* samples, qint64 frames)
    {
        return m_mp3 ? m_encoder.encode(samples, frames) : m_wav.write(samples, frames);
    }
    bool finish() { return m_mp3 ? m_encoder.finish() : m_wav.finish(); }
    void discard()
    {
        if (m_mp3)
            m_encoder.discard();
        else
            m_wav.discard();
    }
    QString reason(const QString& folder, const QString& fallbackText) const
    {
        const QFileDevice::FileError error = m_mp3 ? m_encoder.fileError() : m_wav.fileError();
        const QString text = m_mp3 ? m_encoder.errorString() : m_wav.errorString();
        // An encoder failure with no file error is reported as an encoding failure rather than as
        // a disk or permission problem.
        if (m_mp3 && m_encoder.encodeError() && error == QFileDevice::NoError)
            return QStringLiteral("MP3 编码失败");
        // fallbackText is used when the writer has no error string.
        return WriteFailureReason::describe(folder, error, text.isEmpty() ? fallbackText : text);
    }
    QString failureText(const AudioExportJob& job) const
    {
        if (!m_mp3)
            return QStringLiteral("WAV write failed: ") + m_wav.errorString() + QStringLiteral(" for ") + job.targetPath;
        // Tells an encoder that took no data apart from one that failed; this text goes only to
        // the log.
        if (m_encoder.bytesWritten() == 0 && !m_encoder.encodeError())
            return QStringLiteral("MP3 encoding produced no data for ") + job.targetPath;
        return QStringLiteral("MP3 encoding failed: encodeError=%1, totalEncoded=%2 (%3)")
            .arg(m_encoder.encodeError() ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(m_encoder.bytesWritten())
            .arg(m_encoder.errorString());
    }

private:
    bool m_mp3;
    WavFileWriter m_wav;
    Mp3FileEncoder m_encoder;
};

}  // namespace

AudioExportRegion AudioExporter::region(const AudioExportJob& job)
{
    AudioExportRegion r;
    // Without a clip, the whole file is exported to its end.
    if (!job.clip) {
        r.toEnd = true;
        r.wholeFile = true;
        return r;
    }
    // An unknown duration limits nothing.
    qint64 clipEnd = job.durationMs;
    // A loop end is clamped to a known duration: a loop end of 90000 with a duration of 60000
    // gives 60000. With an unknown duration, the loop end is used as it is.
    if (job.loopEndMs > 0)
        clipEnd = job.durationMs > 0 ? std::min(job.loopEndMs, job.durationMs) : job.loopEndMs;
    qint64 start = std::max<qint64>(job.loopStartMs, 0);
    // A start at or past the end is dropped: a start of 70000 against an end of 60000 exports from
    // 0.
    if (clipEnd <= start)
        start = 0;
    if (clipEnd <= 0) {
        // No duration and no loop end: the whole file.
        r.toEnd = true;
        r.wholeFile = true;
        return r;
    }
    r.startMs = start;
    r.endMs = clipEnd;
    // Only a range from 0 to a known duration counts as the whole file. The decode then reads to
    // the end of the file instead of counting frames.
    r.wholeFile = start == 0 && job.durationMs > 0 && clipEnd == job.durationMs;
    r.toEnd = r.wholeFile;
    return r;
}

bool AudioExporter::copyApplies(const AudioExportJob& job)
{
    // The suffix is compared in upper case, so ".wav" and ".WAV" both match.
    const QString suffix = QFileInfo(job.sourcePath).suffix().toUpper();
    if (suffix != (job.mp3 ? QLatin1String("MP3") : QLatin1String("WAV")))
        return false;
    if (!region(job).wholeFile)
        return false;
    // A processed job still copies when it has no shape, or when its shape leaves every sample
    // unchanged.
    return !job.processed || !job.shape || ExportGainShaper::isIdentity(*job.shape, job.volumeA);
}

AudioExportResult AudioExporter::run(const AudioExportJob& job, const std::atomic<bool>* cancel,
                                     std::atomic<int>* permille)
{
    AudioExportResult result;
    const QString targetFolder = QFileInfo(job.targetPath).absolutePath();
    if (copyApplies(job)) {
        QString copyReason;
        const AtomicFileCopy::Result copied =
            AtomicFileCopy::copy(job.sourcePath, job.targetPath, cancel, permille, &copyReason);
        if (copied == AtomicFileCopy::Result::Copied)
            return {Status::Copied, 0, {}};
        if (copied == AtomicFileCopy::Result::Cancelled)
            return {Status::Cancelled, 0, {}};
        qWarning().noquote() << job.logPrefix + QStringLiteral("Direct copy failed, falling back to decode") << "("
                             << copyReason << ")";
        // The render would meet the same full or read-only folder.
        if (copyReason == WriteFailureReason::diskFull() || copyReason == WriteFailureReason::noPermission()) {
            result.reason = copyReason;
            return result;
        }
    }

    // Falls back to the decoder's own rate when the job has none.
    const int rate = job.sampleRate > 0 ? job.sampleRate : AudioFileDecoder::kSampleRate;
    const AudioExportRegion r = region(job);
    // Milliseconds become frames by truncation: 1500 ms at 48000 Hz is frame 72000.
    const qint64 startFrame = qint64(double(r.startMs) * rate / 1000.0);
    // -1 means read until the decoder stops. Otherwise, for example, 60000 - 1500 = 58500 ms at
    // 48000 Hz is 2808000 frames.
    const qint64 wantedFrames = r.toEnd ? -1 : qint64(double(r.endMs - r.startMs) * rate / 1000.0);
    // A range shorter than one frame truncates to 0 and is refused before the decoder opens.
    if (wantedFrames == 0) {
        result.reason = QStringLiteral("导出范围为空");
        return result;
    }

    AudioFileDecoder decoder;
    decoder.setOutputSampleRate(rate);
    decoder.setCodecThreads(0);
    if (!decoder.open(job.sourcePath)) {
        qWarning().noquote() << job.logPrefix + QStringLiteral("Decoder init failed for") << job.sourcePath << ":"
                             << decoder.errorString();
        result.reason = QStringLiteral("无法解码音频文件");
        return result;
    }
    // The progress denominator. When reading to the end, it is the declared length minus the
    // skipped start, and never below 1.
    const qint64 expected = wantedFrames > 0 ? wantedFrames : std::max<qint64>(decoder.declaredFrames() - startFrame, 1);
    // The fade window is measured against the stored duration, or the file's
    // declared length while that is unknown.
    const qint64 dataDurationMs =
        job.durationMs > 0 ? job.durationMs : qint64(double(decoder.declaredFrames()) * 1000.0 / rate);

    // The decoder runs on a thread of its own, a few blocks ahead of the
    // shaping and the writer: decoding and encoding overlap.
    DecodedBlocks blocks;
    // Set only by the producer and read only after join().
    bool decodeFailed = false;
    std::thread producer([&] {
        // A separate buffer for the skipped audio, which is never queued.
        std::vector<float> scratch(size_t(kReadFrames) * 2);
        // Decode and drop up to the start: exact to the frame for every codec.
        for (qint64 skipped = 0; skipped < startFrame && !blocks.stopped();) {
            if (cancelled(cancel))
                break;
            const qint64 n = decoder.read(scratch.data(), std::min(kReadFrames, startFrame - skipped));
            // An end or an error while skipping just ends the skip; the main loop below meets it
            // on its first read.
            if (n <= 0)
                break;
            skipped += n;
        }
        for (qint64 read = 0; (wantedFrames < 0 || read < wantedFrames) && !cancelled(cancel);) {
            DecodedBlocks::Block block = blocks.spare(kReadFrames);
            // The last block asks only for the frames still wanted.
            const qint64 want = wantedFrames < 0 ? kReadFrames : std::min(kReadFrames, wantedFrames - read);
            const qint64 frames = decoder.read(block.samples.data(), want);
            block.frames = frames;
            // An empty read ends decoding, and so does a refused push after stop. Either way the
            // block is dropped.
            if (frames <= 0 || !blocks.push(std::move(block)))
                break;
            read += frames;
        }
        // Read after the loop, so that a read error is told apart from the end of the file.
        decodeFailed = decoder.stoppedOnError();
        // Lets pop return the remaining blocks, then false.
        blocks.finish();
    });

    const bool shape = job.processed && job.shape;
    ExportGainShaper shaper(job.shape, job.volumeA, r.startMs, dataDurationMs, rate);
    Sink sink(job.mp3);
    QString error;
    QString reason;
    bool opened = false;
    qint64 done = 0;
    Status status = Status::Written;
    DecodedBlocks::Block block;
    // Ends when the queue is drained after finish, or on the first break.
    while (blocks.pop(&block)) {
        if (cancelled(cancel)) {
            status = Status::Cancelled;
            break;
        }
        if (!opened) {
            // Opened once there is audio: a file that yields nothing leaves no file.
            if (!sink.open(job.targetPath, rate, &error)) {
                qWarning().noquote() << job.logPrefix + error;
                reason = sink.reason(targetFolder, error);
                status = Status::Failed;
                break;
            }
            opened = true;
        }
        float* samples = block.samples.data();
        if (shape)
            shaper.apply(samples, done, block.frames);
        if (!sink.write(samples, block.frames)) {
            qWarning().noquote() << job.logPrefix + sink.failureText(job);
            reason = sink.reason(targetFolder, QString());
            status = Status::Failed;
            break;
        }
        done += block.frames;
        report(permille, done, expected);
        // Only written blocks go back; on a break, the block is dropped.
        blocks.giveBack(std::move(block));
    }
    // stop() frees a producer blocked in push when the writer quit early. join() must follow
    // before decodeFailed is read and before returning, since the thread uses these locals by
    // reference.
    blocks.stop();
    producer.join();
    // A cancel that arrives after the last block still counts: the status Written becomes
    // Cancelled and the partial file is discarded.
    if (status != Status::Written || cancelled(cancel)) {
        sink.discard();
        return {status == Status::Written ? Status::Cancelled : status, done, reason};
    }
    // A read error only logs; the frames already written are kept.
    if (decodeFailed)
        qWarning().noquote() << job.logPrefix + QStringLiteral("Read error in") << job.sourcePath << ":"
                             << decoder.errorString();
    // Nothing decoded means the sink never opened, so there is no file to discard.
    if (done == 0) {
        qWarning().noquote() << job.logPrefix + QStringLiteral("No frames read for") << job.sourcePath;
        result.reason = QStringLiteral("无法解码音频文件");
        return result;
    }
    if (!sink.finish()) {
        qWarning().noquote() << job.logPrefix + sink.failureText(job);
        result.reason = sink.reason(targetFolder, QString());
        return result;
    }
    return {Status::Written, done, {}};
}

bool AudioExporter::exportCueAudio(Cue* cue, int position, const QString& outputFolder, const QString& format,
                                   int sampleRate, const QString& type, QString& outputName,
                                   QSet<QString>* namesTaken, ExportUi* ui, int progressBase, int progressSpan,
                                   bool* wasCancelled, QString* failureReason, qint64* exportedMs)
{
    // Cleared first, so that every early return leaves it false.
    if (wasCancelled)
        *wasCancelled = false;
    if (!cue)
        return false;
    // A missing source fails before any name is taken.
    if (!QFileInfo::exists(cue->filePath())) {
        qWarning() << "[Export Audio] File not found:" << cue->filePath();
        if (failureReason)
            *failureReason = QStringLiteral("音频文件不存在");
        return false;
    }
    QSettings settings;
    using namespace SettingsKeys;
    ExportNames::CueNaming naming;
    naming.useSeq = settings.value(kExportUseSeq, kExportUseSeqDefaultExport).toBool();
    naming.useAlias = settings.value(kExportUseAlias, kExportUseAliasDefaultExport).toBool();
    naming.useFilename = settings.value(kExportUseFilename, kExportUseFilenameDefaultExport).toBool();

    AudioExportJob job = AudioExportJob::fromCue(*cue);
    job.mp3 = isMp3(format);
    job.sampleRate = sampleRate > 0 ? sampleRate : 44100;
    job.clip = type == QLatin1String("clip");
    // Only clips are shaped; "full" exports the file raw.
    job.processed = job.clip;
    job.logPrefix = QStringLiteral("[Export Audio] ");

    // The list names the file relatively, for every player.
    const QString name = ExportNames::listedFileName(
        ExportNames::cueFileName(naming, position + 1, cue->alias(), cue->filePath(), cue->id()));
    // An existing file of a former export is replaced; a name already used
    // by this export is not.
    const QString fileName = ExportNames::uniqueFileName(outputFolder, name, extension(job.mp3),
                                                         namesTaken ? *namesTaken : QSet<QString>(), false);
    job.targetPath = QDir(outputFolder).filePath(fileName);
    // A target outside the output folder returns false without a failure reason.
    if (!ExportNames::isInside(outputFolder, job.targetPath))
        return false;

    AudioExportResult result;
    // ExportWorker::run returns whether the user cancelled, while result is filled inside the
    // lambda.
    const bool cancelled = ExportWorker::run(
        [&](const std::atomic<bool>& cancel, std::atomic<int>& permille) { result = run(job, &cancel, &permille); },
        ui, progressBase, progressSpan);
    if (wasCancelled)
        *wasCancelled = cancelled && result.status == Status::Cancelled;
    if (!result.succeeded()) {
        if (failureReason)
            *failureReason = result.reason;
        return false;
    }
    // The name is reserved only after success, so a failed export's name can be used again.
    if (namesTaken)
        namesTaken->insert(fileName.toLower());
    outputName = fileName;
    // For example, 2646000 frames at 44100 Hz give 60000 ms.
    if (exportedMs) {
        // A copy is the whole file; a rendering holds the frames written.
        *exportedMs = result.status == Status::Copied ? job.durationMs
                                                      : qRound64(double(result.frames) * 1000.0 / job.sampleRate);
    }
    return true;
}
