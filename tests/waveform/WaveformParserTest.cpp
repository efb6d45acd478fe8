/*
 * Tests WaveformParser::parse by checking its peaks against references built here, which decode
 * the same file with AudioFileDecoder, cut the absolute mono samples into equal buckets and
 * normalise by the loudest bucket. Each test writes its audio into one temporary directory, either
 * as generated WAVs, through TestAudio encoders or through ffmpeg. It then calls parse once and
 * checks the returned Result, the signals recorded by QSignalSpy and the lines caught by
 * LogCapture. The hour-long MP3 is generated once and cached for the tests that share it. The last
 * test also hands parse a function that returns a PcmBuffer filled the way the player fills it.
 */
#include "waveform/WaveformParser.h"

#include "audiofile/AudioFileDecoder.h"
#include "audiofile/PcmBuffer.h"
#include "audiofile/PcmDecoding.h"
#include "support/LogCapture.h"
#include "support/TestAudio.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The number of points most parses ask for, and the bucket count the references use for them.
constexpr int kPoints = 2000;

// Calls visit with each decoded chunk as absolute mono samples (the average
// of both channels).
qint64 forEachMonoChunk(const QString& path, const std::function<void(const float*, qint64)>& visit)
{
    AudioFileDecoder decoder;
    // A file the decoder cannot open visits nothing and counts as 0 frames.
    if (!decoder.open(path))
        return 0;
    // The buffers hold the 65536 frames each read asks for, with stereo interleaved as left,
    // right.
    std::vector<float> stereo(65536 * 2);
    std::vector<float> mono(65536);
    qint64 total = 0;
    for (;;) {
        // Each frame is read as two channels. A read that returns 0 frames ends the file.
        const qint64 n = decoder.read(stereo.data(), 65536);
        if (n == 0)
            break;
        // Example: left 0.4 and right -0.8 give |(0.4 - 0.8) * 0.5| = 0.2.
        for (qint64 i = 0; i < n; ++i)
            mono[size_t(i)] = std::fabs((stereo[size_t(2 * i)] + stereo[size_t(2 * i + 1)]) * 0.5f);
        visit(mono.data(), n);
        // The frame count returned here is the length twoPassReference uses for its buckets.
        total += n;
    }
    return total;
}

// Divides every peak by the loudest one, so that the loudest becomes 1.0.
void normaliseByMaximum(QList<float>& peaks)
{
    const float m = peaks.isEmpty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
    // A maximum of 0.001 or less, including an empty or silent list, leaves the peaks as they are,
    // so silence stays at 0 instead of being scaled up.
    if (m > 0.001f) {
        for (float& p : peaks)
            p /= m;
    }
}

// The peaks of the whole decoded sample list cut into equal buckets, taken
// the slow way with every sample in memory.
QList<float> wholeFileReference(const QString& path, int points)
{
    std::vector<float> samples;
    forEachMonoChunk(path, [&](const float* s, qint64 n) { samples.insert(samples.end(), s, s + n); });
    QList<float> peaks;
    // With fewer samples than points, each sample is its own point: 1500 frames give 1500 points.
    if (points >= qsizetype(samples.size())) {
        peaks = QList<float>(samples.begin(), samples.end());
    } else {
        // Integer division drops the tail. Example: 10 s of 44100 Hz gives 441000 / 2000 = 220
        // samples a bucket, and the last 1000 samples are left out.
        const size_t bucket = samples.size() / size_t(points);
        for (int i = 0; i < points; ++i)
            peaks.append(*std::max_element(samples.begin() + i * bucket, samples.begin() + (i + 1) * bucket));
    }
    normaliseByMaximum(peaks);
    return peaks;
}

// The same for files too long to hold: one pass for the length, one for the
// buckets.
QList<float> twoPassReference(const QString& path, int points, qint64* frames)
{
    // The first pass only counts frames.
    const qint64 total = forEachMonoChunk(path, [](const float*, qint64) {});
    const qint64 bucket = total / points;
    QList<float> peaks(points, 0.0f);
    qint64 position = 0;
    forEachMonoChunk(path, [&](const float* s, qint64 n) {
        for (qint64 i = 0; i < n; ++i, ++position) {
            // Samples past bucket * points are dropped, the same tail that wholeFileReference
            // leaves out.
            if (position < bucket * points)
                peaks[position / bucket] = std::max(peaks[position / bucket], s[i]);
        }
    });
    normaliseByMaximum(peaks);
    *frames = total;
    return peaks;
}

// The file's audio as the player holds it: decoded by the player's own
// decode, all of it or (stopAt > 0) its first stopAt frames before the decode
// fails.
std::shared_ptr<PcmBuffer> decodedLikeThePlayer(const QString& path, qint64 stopAt = 0)
{
    auto whole = std::make_shared<PcmBuffer>();
    decodeFileToBuffer(path, *whole);
    // With no stopAt, or when the full decode did not reach the end, the full buffer is returned
    // unchanged.
    if (stopAt <= 0 || !whole->endReached())
        return whole;
    auto part = std::make_shared<PcmBuffer>();
    // Copies the first stopAt frames into a new buffer; copyFrames returns how many frames it
    // copied. The buffer is then closed as Failed, like a player decode that broke partway.
    std::vector<float> stereo(size_t(stopAt) * 2);
    part->append(stereo.data(), whole->copyFrames(0, stopAt, stereo.data()));
    part->finish(PcmBuffer::State::Failed, QStringLiteral("read error"));
    return part;
}

// How the generated tone is changed before it is written, one case per data row.
enum class Layout { Sine, Silence, SilentFirstHalf, SilentSecondHalf, LeftOnly, QuietFirst20Ms };

}  // namespace

// Lets Layout be used as a QTest data column.
Q_DECLARE_METATYPE(Layout)

class WaveformParserTest : public QObject {
    Q_OBJECT

private:
    // Holds every file the tests write. It lasts as long as the test object, so files made by one
    // row can be reused by later rows.
    QTemporaryDir m_dir;
    // Empty until ffmpeg has produced the hour-long file.
    QString m_longFile;
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString longFile();

private Q_SLOTS:
    void parsesGeneratedFiles_data();
    void parsesGeneratedFiles();
    void refusesOrFailsBadInput_data();
    void refusesOrFailsBadInput();
    void recognisesImportSuffixes_data();
    void recognisesImportSuffixes();
    void everyImportFormatParses_data();
    void everyImportFormatParses();
    void keepsEveryPeakWhenTheLengthIsOnlyEstimated();
    void reportsProgressInTenPercentSteps();
    void cancelStopsALongParse();
    void cancelStopsAShortParse();
    void parsesAnHourLongMp3Completely();
    void parsesFiveHoursCompletely();
    void givesUpAfterItsTimeLimit();
    void readsThePlayersDecodedData_data();
    void readsThePlayersDecodedData();
};

QString WaveformParserTest::longFile()
{
    // Returns the cached path. A failed generation leaves it empty, so the next call tries again.
    if (!m_longFile.isEmpty())
        return m_longFile;
    // An hour of a 1 kHz tone whose level rises steadily from start to end,
    // so every part of the file has its own peak.
    const QString file = path("hour.mp3");
    QProcess ffmpeg;
    // A 1 kHz tone at 44.1 kHz mono for 3600 s, with its volume recomputed every frame from 0.05
    // up to 0.95, encoded as 64 kbit/s MP3.
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=1000:sample_rate=44100:duration=3600", "-af",
                            "volume='0.05+0.9*t/3600':eval=frame", "-ac", "1", "-c:a", "libmp3lame",
                            "-b:a", "64k", "-compression_level", "9", file});
    // Waits up to five minutes. Only a normal exit with code 0 sets the cache; otherwise the empty
    // path makes the callers fail with their own message.
    if (ffmpeg.waitForFinished(300000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0)
        m_longFile = file;
    return m_longFile;
}

void WaveformParserTest::parsesGeneratedFiles_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<int>("expectedPoints");
    QTest::addColumn<qint64>("expectedMs");
    QTest::addColumn<int>("leadingQuiet");  // quiet first points (of at most 100 looked at)

    QTest::newRow("3 min stereo") << 44100 << 2 << 180.0 << Layout::Sine << 2000 << qint64(180000) << 0;
    QTest::newRow("mono 22050 Hz") << 22050 << 1 << 30.0 << Layout::Sine << 2000 << qint64(30000) << 0;
    QTest::newRow("stereo 48000 Hz") << 48000 << 2 << 20.0 << Layout::Sine << 2000 << qint64(20000) << 0;
    QTest::newRow("mono 96000 Hz") << 96000 << 1 << 10.0 << Layout::Sine << 2000 << qint64(10000) << 0;
    // The whole first half is zero, so all 100 of the points counted are quiet.
    QTest::newRow("silent first half") << 44100 << 2 << 10.0 << Layout::SilentFirstHalf << 2000 << qint64(10000) << 100;
    // 20 ms is 882 frames. At 220 frames a point, 4 points are fully silent, and the 5th (frames
    // 880 to 1099) already holds the tone.
    QTest::newRow("20 ms of silence first") << 44100 << 2 << 10.0 << Layout::QuietFirst20Ms << 2000 << qint64(10000) << 4;
    QTest::newRow("silent second half") << 44100 << 2 << 10.0 << Layout::SilentSecondHalf << 2000 << qint64(10000) << 0;
    QTest::newRow("left channel only") << 44100 << 2 << 5.0 << Layout::LeftOnly << 2000 << qint64(5000) << 0;
    QTest::newRow("silence") << 44100 << 2 << 5.0 << Layout::Silence << 2000 << qint64(5000) << 100;
    // 1500 frames at 44100 Hz last 34.01 ms. With fewer frames than points, each frame is a point,
    // and the first one, sin(0), is quiet.
    QTest::newRow("1500 frames") << 44100 << 1 << 1500.0 / 44100 << Layout::Sine << 1500 << qint64(34) << 1;  // sin(0)
    // 2000 frames give 2000 buckets of one frame each, lasting 45.35 ms.
    QTest::newRow("2000 frames") << 44100 << 2 << 2000.0 / 44100 << Layout::Sine << 2000 << qint64(45) << 1;
}

void WaveformParserTest::parsesGeneratedFiles()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(double, seconds);
    QFETCH(Layout, layout);
    QFETCH(int, expectedPoints);
    QFETCH(qint64, expectedMs);
    QFETCH(int, leadingQuiet);

    TestAudio::WavSpec spec;
    spec.sampleRate = sampleRate;
    spec.channels = channels;
    spec.seconds = seconds;
    spec.frequency = 997.0;
    spec.amplitude = 0.6;
    // Only Silence is generated silent. Every other layout starts as a sine and is then zeroed in
    // part.
    spec.signal = layout == Layout::Silence ? TestAudio::Signal::Silence : TestAudio::Signal::Sine;
    QVector<float> samples = TestAudio::generate(spec);
    // Rounds half down to whole frames. Example: 10 s of stereo is 882000 samples, so half is
    // 441000 samples, or 220500 frames.
    const qsizetype half = samples.size() / channels / 2 * channels;
    if (layout == Layout::SilentFirstHalf)
        std::fill(samples.begin(), samples.begin() + half, 0.0f);
    if (layout == Layout::SilentSecondHalf)
        std::fill(samples.begin() + half, samples.end(), 0.0f);
    if (layout == Layout::QuietFirst20Ms)
        std::fill(samples.begin(), samples.begin() + sampleRate / 50 * channels, 0.0f);
    if (layout == Layout::LeftOnly) {
        // Odd indices are the right channel in interleaved stereo.
        for (qsizetype i = 1; i < samples.size(); i += 2)
            samples[i] = 0.0f;
    }
    // The data tag, with spaces replaced, names the file, so each row writes its own file.
    const QString file = path(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-') + ".wav");
    QVERIFY(TestAudio::writeWav(file, samples, sampleRate, channels, TestAudio::SampleFormat::Float32));

    WaveformParser parser;
    QSignalSpy started(&parser, &WaveformParser::parsingStarted);
    QSignalSpy completed(&parser, &WaveformParser::parsingCompleted);
    QSignalSpy failed(&parser, &WaveformParser::parsingFailed);
    LogCapture log;
    // Nothing waits after parse, so the spies must have recorded every signal by the time it
    // returns.
    const WaveformParser::Result result = parser.parse(file, kPoints);

    QCOMPARE(result.peaks.size(), qsizetype(expectedPoints));
    // Allows 1 ms of rounding in the duration.
    QVERIFY2(std::llabs(result.durationMs - expectedMs) <= 1, qPrintable(QString::number(result.durationMs)));
    // Exact float equality: the parser's buckets and normalisation must match the slow whole-file
    // reference.
    QCOMPARE(result.peaks, wholeFileReference(file, kPoints));

    const float loudest = *std::max_element(result.peaks.begin(), result.peaks.end());
    // Normalisation lifts the loudest point to 1.0, except for silence, which it leaves at 0.
    QCOMPARE(loudest, layout == Layout::Silence ? 0.0f : 1.0f);
    if (layout == Layout::SilentSecondHalf)
        QCOMPARE(result.peaks.back(), 0.0f);
    if (layout == Layout::SilentFirstHalf)
        QCOMPARE(result.peaks.front(), 0.0f);

    // A quiet start is the file's own: the points show it and nothing claims
    // a fault.
    int quiet = 0;
    // Counts leading points below 0.001, stopping at 100 or at the end of the list.
    while (quiet < 100 && quiet < result.peaks.size() && result.peaks[quiet] < 0.001f)
        ++quiet;
    QCOMPARE(quiet, leadingQuiet);
    QVERIFY2(!log.contains("leading zeros") && !log.contains("⚠️"), qPrintable(log.lines().join('\n')));

    QCOMPARE(started.size(), 1);
    // parsingStarted carries the path first; parsingCompleted carries the peaks as its second
    // argument.
    QCOMPARE(started.at(0).at(0).toString(), file);
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.at(0).at(1).value<QList<float>>(), result.peaks);
    QCOMPARE(failed.size(), 0);
}

void WaveformParserTest::refusesOrFailsBadInput_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");  // null: no file
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("expectedLog");
    QTest::addColumn<bool>("started");

    // These rows are refused before a parse starts, so neither parsingStarted nor parsingFailed is
    // emitted.
    QTest::newRow("missing file") << "missing.wav" << QByteArray() << kPoints << "❌ File not found:" << false;
    QTest::newRow("aiff suffix") << "tone.aiff" << QByteArray("FORM....AIFF") << kPoints << "❌ Unsupported format:" << false;
    QTest::newRow("no suffix") << "tone" << QByteArray("RIFF") << kPoints << "❌ Unsupported format:" << false;
    // The file itself is valid, so only the point count of 0 is refused.
    QTest::newRow("no points") << "good.wav" << QByteArray("") << 0 << "❌ Invalid point count:" << false;
    // These rows are accepted and started, then fail while decoding: one parsingStarted and one
    // parsingFailed.
    QTest::newRow("zero bytes") << "empty.mp3" << QByteArray("") << kPoints << "❌ 解析失败" << true;
    QTest::newRow("text as wav") << "notes.wav" << QByteArray("RIFF and then only text, no audio") << kPoints
                                 << "❌ 解析失败" << true;
    // A byte pattern from a fixed formula, so every run feeds the parser the same bytes.
    QByteArray garbage(200000, '\0');
    for (qsizetype i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + i / 13) & 0xff);
    QTest::newRow("garbage as mp3") << "noise.mp3" << garbage << kPoints << "❌ 解析失败" << true;
}

void WaveformParserTest::refusesOrFailsBadInput()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(int, points);
    QFETCH(QString, expectedLog);
    QFETCH(bool, started);

    const QString file = path(fileName);
    // good.wav is written as a default valid WAV.
    if (fileName == "good.wav") {
        QVERIFY(TestAudio::writeWav(file, TestAudio::WavSpec{}));
    } else if (!content.isNull()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }

    WaveformParser parser;
    QSignalSpy startedSpy(&parser, &WaveformParser::parsingStarted);
    QSignalSpy failed(&parser, &WaveformParser::parsingFailed);
    QSignalSpy completed(&parser, &WaveformParser::parsingCompleted);
    LogCapture log;
    const WaveformParser::Result result = parser.parse(file, points);

    QVERIFY(result.peaks.isEmpty());
    QCOMPARE(result.durationMs, qint64(0));
    QVERIFY2(log.contains(expectedLog), qPrintable(log.lines().join('\n')));
    // Started and failed counts move together: a refused parse emits neither, and a started one
    // fails once.
    QCOMPARE(startedSpy.size(), started ? 1 : 0);
    QCOMPARE(failed.size(), started ? 1 : 0);
    QCOMPARE(completed.size(), 0);
}

void WaveformParserTest::recognisesImportSuffixes_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("supported");
    // The check ignores case and looks only at the suffix after the last dot in the file name: the
    // directory's dots do not count, as "/dir.x/take.two.flac" and "/dir.mp3/file" show.
    for (const char* name : {"a.mp3", "b.MP3", "c.Wav", "d.flac", "e.ogg", "f.m4a", "g.aac", "h.wma", "i.mp4",
                             "j.m4b", "k.m4r", "/dir.x/take.two.flac"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // A suffix that is not last, no suffix at all, or a bare "mp3" with no dot are all refused.
    for (const char* name : {"a.aiff", "b.opus", "c.mp3.txt", "noext", "/dir.mp3/file", "mp3"})
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void WaveformParserTest::recognisesImportSuffixes()
{
    QFETCH(QString, fileName);
    QFETCH(bool, supported);
    QCOMPARE(WaveformParser().isSupportedFormat(fileName), supported);
}

void WaveformParserTest::everyImportFormatParses_data()
{
    QTest::addColumn<QString>("suffix");
    for (const char* suffix : {"mp3", "wav", "flac", "ogg", "m4a", "aac", "wma"})
        QTest::newRow(suffix) << QString::fromLatin1(suffix);
}

void WaveformParserTest::everyImportFormatParses()
{
    QFETCH(QString, suffix);
    TestAudio::WavSpec spec;
    spec.seconds = 3.0;
    const QString file = path("format." + suffix);
    QVERIFY(TestAudio::makeFile(file, spec));

    WaveformParser parser;
    const WaveformParser::Result result = parser.parse(file, kPoints);
    QCOMPARE(result.peaks.size(), qsizetype(kPoints));
    QCOMPARE(*std::max_element(result.peaks.begin(), result.peaks.end()), 1.0f);
    // Lossy codecs pad the ends a little.
    QVERIFY2(result.durationMs >= 2950 && result.durationMs <= 3100, qPrintable(QString::number(result.durationMs)));
    // The middle of a steady three-second tone must be close to the loudest point.
    QVERIFY(result.peaks[kPoints / 2] > 0.9f);
}

void WaveformParserTest::keepsEveryPeakWhenTheLengthIsOnlyEstimated()
{
    // An ADTS stream has no length in its header; the estimate from the bit
    // rate is off by a few per cent, so the buckets come from the block
    // maxima. A minute is longer than those hold sample by sample.
    TestAudio::WavSpec spec;
    spec.seconds = 60.0;
    spec.frequency = 1000.0;
    QVector<float> samples = TestAudio::generate(spec);
    // The level rises linearly from 0.1 to 1.0 over the minute, so each bucket's peak differs from
    // its neighbours.
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] *= float(0.1 + 0.9 * double(i) / double(samples.size()));
    const QString wav = path("rising.wav");
    const QString file = path("rising.aac");
    QVERIFY(TestAudio::writeWav(wav, samples, spec.sampleRate, spec.channels));
    // The WAV is only the source; the parse and the reference both read the AAC.
    QVERIFY(TestAudio::encode(wav, file));

    WaveformParser parser;
    const WaveformParser::Result result = parser.parse(file, kPoints);
    // The reference decodes the AAC itself, so codec changes to the samples affect both sides
    // alike.
    const QList<float> reference = wholeFileReference(file, kPoints);
    QCOMPARE(result.peaks.size(), qsizetype(kPoints));
    // Each bucket has its own maximum, or a neighbour's from a block (a few
    // samples) across the edge.
    for (int i = 0; i < kPoints; ++i) {
        // The loudest of this bucket and the two beside it, with the index held inside the list at
        // both ends.
        const float neighbours = std::max({reference[std::max(0, i - 1)], reference[i],
                                           reference[std::min(kPoints - 1, i + 1)]});
        QVERIFY2(result.peaks[i] >= reference[i] && result.peaks[i] <= neighbours, qPrintable(QString::number(i)));
    }
    // The estimated length must fall within 100 ms of the minute.
    QVERIFY2(std::llabs(result.durationMs - 60000) <= 100, qPrintable(QString::number(result.durationMs)));
}

void WaveformParserTest::reportsProgressInTenPercentSteps()
{
    // 50 chunks of 65536 frames: each read adds 2 %, so every multiple of
    // 10 is reached exactly once.
    TestAudio::WavSpec spec;
    // Exactly 50 * 65536 frames at 44100 Hz.
    spec.seconds = 50.0 * 65536 / 44100;
    QVERIFY(TestAudio::writeWav(path("progress.wav"), spec));

    WaveformParser parser;
    QSignalSpy progress(&parser, &WaveformParser::parsingProgress);
    QVERIFY(!parser.parse(path("progress.wav"), kPoints).peaks.isEmpty());

    QList<int> percents;
    for (const QList<QVariant>& args : progress)
        percents << args.at(0).toInt();
    // Only multiples of 10 are reported, each one once, ending at 100.
    QCOMPARE(percents, (QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

void WaveformParserTest::cancelStopsALongParse()
{
    const QString file = longFile();
    QVERIFY2(!file.isEmpty(), "ffmpeg could not generate the long file");

    WaveformParser parser;
    parser.cancel();  // a cancel before the parse is cleared when it starts
    // Cancels from within the first progress report, which runs during parse.
    connect(&parser, &WaveformParser::parsingProgress, &parser, [&parser] { parser.cancel(); });
    QSignalSpy failed(&parser, &WaveformParser::parsingFailed);
    QSignalSpy progress(&parser, &WaveformParser::parsingProgress);
    LogCapture log;
    const WaveformParser::Result result = parser.parse(file, kPoints);

    QVERIFY(result.peaks.isEmpty());
    QCOMPARE(result.durationMs, qint64(0));
    QCOMPARE(failed.size(), 1);
    // A cancel is logged with the same failure line as a decode error.
    QVERIFY(log.contains("❌ 解析失败"));
    // Cancelled at 10 % (chunk 243 of about 2423) and seen before the next
    // chunk, long before 20 % is reached.
    QCOMPARE(progress.size(), 1);
}

void WaveformParserTest::cancelStopsAShortParse()
{
    // A parse displaced by the selected cue is cancelled as it begins; the
    // selected cue's parse waits for its pool thread.
    TestAudio::WavSpec spec;
    spec.seconds = 60.0;  // 41 chunks
    QVERIFY(TestAudio::writeWav(path("minute.wav"), spec));

    WaveformParser parser;
    // Cancels from the parsingStarted handler, before any chunk is read.
    connect(&parser, &WaveformParser::parsingStarted, &parser, [&parser] { parser.cancel(); });
    QSignalSpy progress(&parser, &WaveformParser::parsingProgress);
    QSignalSpy failed(&parser, &WaveformParser::parsingFailed);
    LogCapture log;
    const WaveformParser::Result result = parser.parse(path("minute.wav"), kPoints);
    QVERIFY2(result.peaks.isEmpty(), qPrintable(QStringLiteral("%1 peaks, %2 progress reports after a cancel")
                                                     .arg(result.peaks.size())
                                                     .arg(progress.size())));
    // The cancel must be seen before the first chunk's progress.
    QCOMPARE(progress.size(), 0);
    QCOMPARE(failed.size(), 1);
    QVERIFY(log.contains("❌ 解析失败"));
}

void WaveformParserTest::parsesAnHourLongMp3Completely()
{
    const QString file = longFile();
    QVERIFY2(!file.isEmpty(), "ffmpeg could not generate the long file");

    WaveformParser parser;
    QSignalSpy progress(&parser, &WaveformParser::parsingProgress);
    // Held by pointer so capture can end before the timing line below, which would otherwise count
    // as a logged line.
    auto log = std::make_unique<LogCapture>();
    QElapsedTimer timer;
    timer.start();
    const WaveformParser::Result result = parser.parse(file, kPoints);
    const qint64 elapsed = timer.elapsed();
    const QStringList logged = log->lines();
    log.reset();
    qInfo() << "hour-long MP3 parsed in" << elapsed << "ms";

    QCOMPARE(result.peaks.size(), qsizetype(kPoints));
    // The whole hour, give or take the codec's padding.
    QVERIFY2(std::llabs(result.durationMs - 3600000) <= 100, qPrintable(QString::number(result.durationMs)));
    // Progress must reach at least 90 %.
    QVERIFY(progress.last().at(0).toInt() >= 90);
    QVERIFY2(logged.isEmpty(), qPrintable(logged.join('\n')));

    // The level rises over the hour, so the peaks rise with it to the end.
    QCOMPARE(result.peaks.back(), 1.0f);
    // The level starts at 0.05. After dividing by the final 0.95, the first point is about 0.053.
    QVERIFY(result.peaks.front() < 0.07f);
    // Point 999 ends near the half-hour mark, where the level is 0.5; normalised, that is 0.5 /
    // 0.95 ≈ 0.526.
    QVERIFY(std::fabs(result.peaks[999] - 0.5f / 0.95f) < 0.02f);

    qint64 frames = 0;
    // The two-pass reference holds no more than one chunk of samples, so it can cover the whole
    // hour exactly.
    QCOMPARE(result.peaks, twoPassReference(file, kPoints, &frames));
    // The duration is the decoded frame count converted to ms and truncated.
    QCOMPARE(result.durationMs, qint64(double(frames) / 44100 * 1000.0));
}

void WaveformParserTest::parsesFiveHoursCompletely()
{
    // Five hours of 2 kHz mono FLAC, silent but for a 200 Hz tone at three
    // places with their own levels: the first minute (0.3), nine seconds
    // at 2.5 hours (0.6) and the last two minutes (1.0). Each of the 2000
    // points covers 9 s.
    const QString file = path("five-hours.flac");
    const QString tone = QStringLiteral("sine=f=200:r=2000:d=%1,volume=%2");
    const QString silence = QStringLiteral("anullsrc=r=2000:cl=mono:d=%1");
    // The segments add up to 60 + 8940 + 9 + 8871 + 120 = 18000 s. The 0.6 tone starts at 9000 s,
    // which is point 1000, and the last tone starts at 17880 s, inside point 1986.
    const QString graph = tone.arg(60).arg(0.3) + "[a];" + silence.arg(8940) + "[b];" + tone.arg(9).arg(0.6)
        + "[c];" + silence.arg(8871) + "[d];" + tone.arg(120).arg(1.0) + "[e];[a][b][c][d][e]concat=n=5:v=0:a=1";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-filter_complex", graph,
                            "-c:a", "flac", "-sample_fmt", "s16", file});
    // Allows two minutes for encoding.
    QVERIFY(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);

    WaveformParser parser;
    QSignalSpy completed(&parser, &WaveformParser::parsingCompleted);
    auto log = std::make_unique<LogCapture>();
    QElapsedTimer timer;
    timer.start();
    const WaveformParser::Result result = parser.parse(file, kPoints);
    const qint64 elapsed = timer.elapsed();
    const QStringList logged = log->lines();
    log.reset();
    qInfo() << "five hours parsed in" << elapsed << "ms";

    QVERIFY2(logged.isEmpty(), qPrintable(logged.join('\n')));
    QCOMPARE(completed.size(), 1);
    QCOMPARE(result.peaks.size(), qsizetype(kPoints));
    // Five hours to the millisecond, since FLAC is lossless and adds no padding.
    QCOMPARE(result.durationMs, qint64(5 * 3600 * 1000));
    // The loudest point is 1.0, so normalising leaves the 0.3 and 0.6 tones at their own levels.
    QVERIFY(std::fabs(result.peaks[0] - 0.3f) < 0.01f);
    QVERIFY(std::fabs(result.peaks[1000] - 0.6f) < 0.01f);
    QCOMPARE(result.peaks[kPoints - 1], 1.0f);
    // Silent points spread across the file, including the points on either side of the 0.6 tone
    // and the last point before the final tone.
    for (int i : {10, 500, 998, 1002, 1500, 1985})
        QVERIFY2(result.peaks[i] < 0.001f, qPrintable(QString::number(i)));
}

void WaveformParserTest::givesUpAfterItsTimeLimit()
{
    TestAudio::WavSpec spec;
    spec.seconds = 60.0;
    QVERIFY(TestAudio::writeWav(path("minute-for-the-clock.wav"), spec));

    WaveformParser parser;
    // A limit of 0 ms must end the parse at its first check of the clock.
    parser.setTimeLimit(std::chrono::milliseconds(0));
    QSignalSpy failed(&parser, &WaveformParser::parsingFailed);
    LogCapture log;
    const WaveformParser::Result result = parser.parse(path("minute-for-the-clock.wav"), kPoints);
    QVERIFY(result.peaks.isEmpty());
    QCOMPARE(result.durationMs, qint64(0));
    QCOMPARE(failed.size(), 1);
    // A timeout is logged with its own warning line.
    QVERIFY(log.contains("⚠️ 解析超时，强制终止"));
}


void WaveformParserTest::readsThePlayersDecodedData_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("complete") << "complete";
    QTest::newRow("still filling") << "filling";
    QTest::newRow("its decode failed halfway: the file is decoded") << "failed";
    QTest::newRow("unlike the file: the buffer is what is read") << "unlike";
}

// A cue the player has decoded is not decoded a second time for its
// waveform: its buffer is read, as it is or as it fills, and gives the
// peaks the file gives.
void WaveformParserTest::readsThePlayersDecodedData()
{
    QFETCH(QString, kind);
    TestAudio::WavSpec spec;
    spec.seconds = 20.0;
    spec.signal = TestAudio::Signal::Noise;
    const QString file = path("decoded.mp3");
    // The MP3 is made by the first row and reused by the later ones.
    if (!QFileInfo::exists(file))
        QVERIFY(TestAudio::makeFile(file, spec));
    WaveformParser plain;
    // A parse of the file alone gives the peaks each row is measured against.
    const WaveformParser::Result fromFile = plain.parse(file, kPoints);
    QCOMPARE(fromFile.peaks.size(), qsizetype(kPoints));

    std::shared_ptr<PcmBuffer> decoded;
    std::shared_ptr<PcmBuffer> whole = decodedLikeThePlayer(file);
    QVERIFY(whole);
    std::thread writer;
    if (kind == "complete") {
        decoded = whole;
    } else if (kind == "filling") {
        // Written a little at a time while the parse reads.
        decoded = std::make_shared<PcmBuffer>();
        // Copies the full buffer over in 4096-frame blocks with 200 µs pauses, then marks it
        // Complete.
        writer = std::thread([decoded, whole] {
            std::vector<float> block(4096 * 2);
            for (qint64 at = 0; at < whole->frames();) {
                const qint64 n = whole->copyFrames(at, 4096, block.data());
                decoded->append(block.data(), n);
                at += n;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            decoded->finish(PcmBuffer::State::Complete);
        });
    } else if (kind == "failed") {
        // Holds half the frames and then reports Failed. The expected peaks are still the file's
        // own.
        decoded = decodedLikeThePlayer(file, whole->frames() / 2);
    } else {
        // The first half silent: only a parse that reads the buffer sees it.
        std::vector<float> samples(size_t(whole->frames()) * 2);
        whole->copyFrames(0, whole->frames(), samples.data());
        // Zeroing the first half of the samples silences the first half of the frames, both
        // channels.
        std::fill(samples.begin(), samples.begin() + qsizetype(samples.size() / 2), 0.0f);
        decoded = PcmBuffer::fromInterleaved(samples.data(), whole->frames());
    }

    WaveformParser parser;
    // The third argument is a function that returns the buffer for parse to read.
    const WaveformParser::Result result = parser.parse(file, kPoints, [&decoded] { return decoded; });
    // The writer thread is joined before any check can return early.
    if (writer.joinable())
        writer.join();
    // Every row must report the same duration as the file.
    QCOMPARE(result.durationMs, fromFile.durationMs);
    if (kind == "unlike") {
        QCOMPARE(result.peaks.size(), fromFile.peaks.size());
        // Points 0 to 998 lie within the zeroed half, so all of them are 0.
        QCOMPARE(*std::max_element(result.peaks.cbegin(), result.peaks.cbegin() + kPoints / 2 - 1), 0.0f);
        QVERIFY(result.peaks != fromFile.peaks);
    } else {
        QCOMPARE(result.peaks, fromFile.peaks);
    }
}

QTEST_GUILESS_MAIN(WaveformParserTest)
#include "WaveformParserTest.moc"
