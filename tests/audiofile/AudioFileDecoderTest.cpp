/*
 * Tests the audio import path on files made at run time: the probe that reads a length from the
 * header, the decoder that turns a supported file into interleaved stereo float at its fixed
 * output rate, validation, and the PCM buffer filled from a whole file. Test files come from
 * TestAudio or from the ffmpeg command run as a child process, which also gives the reference
 * decode that the decoder must match byte for byte. Damaged, cut, mistyped and oddly named files
 * check that the probe gives 0, that validation gives a reason, and that decoding carries on past
 * damage and reports a short file. Everything runs without a GUI, in one temporary directory owned
 * by the test object.
 */
#include "audiofile/AudioFileDecoder.h"
#include "audiofile/AudioFileProbe.h"
#include "audiofile/PcmBuffer.h"
#include "audiofile/PcmDecoding.h"
#include "platform/PoolTask.h"
#include "support/LogCapture.h"
#include "support/TestAudio.h"

#include <QFile>
#include <QtEndian>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Reads the whole file in 4096-frame chunks into one interleaved stereo vector; read returns
// frames, so n frames are 2n floats. If open fails the vector is empty and neither out-value is
// written.
std::vector<float> decodeAll(const QString& path, qint64* declared = nullptr, bool* stoppedOnError = nullptr)
{
    AudioFileDecoder decoder;
    std::vector<float> samples;
    if (!decoder.open(path))
        return samples;
    if (declared)
        *declared = decoder.declaredFrames();
    std::vector<float> chunk(4096 * 2);
    for (;;) {
        const qint64 n = decoder.read(chunk.data(), 4096);
        // The loop ends only on a read of 0 frames; whether that came from the end of the file or
        // an error is told apart by stoppedOnError.
        if (n == 0)
            break;
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + n * 2);
    }
    if (stoppedOnError)
        *stoppedOnError = decoder.stoppedOnError();
    return samples;
}

QByteArray runFfmpeg(const QStringList& args, bool* ok)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin"} + args);
    // Up to two minutes; a timeout or a non-zero exit makes ok false, but whatever was written to
    // stdout is still returned.
    const bool finished = ffmpeg.waitForFinished(120000);
    const QByteArray output = ffmpeg.readAllStandardOutput();
    *ok = finished && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    return output;
}

// Pink noise (a stand-in for music) with its own signal on each channel,
// encoded by the suffix of path; extraArgs go to the encoder.
bool makeNoise(const QString& path, double seconds, int rate, int channels, const QStringList& extraArgs = {})
{
    // %3 is left open on purpose: the graph fills it with seed 1 for the left channel and seed 2
    // for the right, so the two channels differ.
    const QString noise = QStringLiteral("anoisesrc=d=%1:c=pink:r=%2:a=0.3:seed=%3").arg(seconds).arg(rate);
    const QString graph = channels == 1 ? noise.arg(1)
                                        : noise.arg(1) + "[l];" + noise.arg(2) + "[r];[l][r]amerge=inputs=2";
    const QString wav = path + ".source.wav";
    bool ok = false;
    runFfmpeg({"-y", "-filter_complex", graph, wav}, &ok);
    // A WAV target takes the generated file as it is; any other suffix is encoded from it with
    // extraArgs, and the intermediate file is removed either way.
    ok = ok && (path.endsWith(".wav") ? QFile::rename(wav, path) : TestAudio::encode(wav, path, extraArgs));
    QFile::remove(wav);
    return ok;
}

// Overwrites count bytes from the middle of the file on with garbage.
bool damageMiddle(const QString& path, qint64 count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // Fixed seed, so the same bytes get the same garbage on every run and a failure can be
    // repeated.
    QRandomGenerator rng(99);
    const qint64 start = bytes.size() / 2;
    // The start is always inside the file, and the end is clamped to its size, so a count past the
    // end damages only up to the last byte.
    for (qint64 i = start; i < std::min<qint64>(start + count, bytes.size()); ++i)
        bytes[i] = char(rng.bounded(256));
    // The whole file is written back from offset 0 at the same length, so only the overwritten
    // bytes differ from before.
    return file.seek(0) && file.write(bytes) == bytes.size();
}

bool cutTo(const QString& path, qint64 bytes)
{
    QFile file(path);
    // Shrinks the file in place to the given size, keeping its first bytes, as a download or copy
    // that stopped early would.
    return file.open(QIODevice::ReadWrite) && file.resize(bytes);
}

// Frame index at which the frames of needle start inside haystack, or -1.
qint64 findFrames(const std::vector<float>& haystack, const float* needle, qint64 frames)
{
    // The search is over raw bytes, so a match is bit for bit with no tolerance, and -0.0 does not
    // match 0.0.
    const auto bytesOf = [](const float* f) { return reinterpret_cast<const char*>(f); };
    const char* begin = bytesOf(haystack.data());
    const char* end = begin + haystack.size() * sizeof(float);
    const char* found = std::search(begin, end, bytesOf(needle), bytesOf(needle) + frames * 2 * sizeof(float));
    const qint64 offset = found - begin;
    // A match must start on a frame boundary, a multiple of 8 bytes: an offset of 16 bytes gives
    // frame 2, while a match at 4 bytes gives -1 without searching further.
    return found == end || offset % (2 * sizeof(float)) != 0 ? -1 : offset / qint64(2 * sizeof(float));
}

float peak(const std::vector<float>& samples, size_t from, size_t to, int channel)
{
    float p = 0.0f;
    // from and to are frame indices: the sample index starts at from*2+channel, steps over the
    // other channel, and stops at the vector's end if to lies past it.
    for (size_t i = from * 2 + channel; i < std::min(to * 2, samples.size()); i += 2)
        p = std::max(p, std::fabs(samples[i]));
    return p;
}

}  // namespace

class AudioFileDecoderTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Every test and row writes into this one directory, so a name reused by a later row replaces
    // the earlier file.
    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void probeAcceptsEveryImportFormat_data();
    void probeAcceptsEveryImportFormat();
    void probeMeasuresInOutputFrames();
    void probeGivesTheLengthAsDecoded_data();
    void probeGivesTheLengthAsDecoded();
    void probeOpensAwkwardFileNames();
    void probeRefusesBrokenInput_data();
    void probeRefusesBrokenInput();
    void decodesMonoAtFullLevelOnBothChannels();
    void decodesToTheRealEndOfAFile();
    void decodesLikeTheFfmpegCommand_data();
    void decodesLikeTheFfmpegCommand();
    void skipsDamageInEveryFormat_data();
    void skipsDamageInEveryFormat();
    void reportsACutFileAsShort_data();
    void reportsACutFileAsShort();
    void decodesAtTheSameTimeOnSeveralThreads();
    void codecThreadsDecodeTheSameSamples();
    void validateAudioFileGivesReasons_data();
    void validateAudioFileGivesReasons();
    void absurdDeclaredLengthCountsAsUnknown();
    void refusesADamagedSampleRate();
    void holdsSixteenBitAudioInHalfTheMemory_data();
    void holdsSixteenBitAudioInHalfTheMemory();
};

void AudioFileDecoderTest::probeAcceptsEveryImportFormat_data()
{
    QTest::addColumn<QString>("suffix");
    for (const char* suffix : {"mp3", "wav", "flac", "ogg", "m4a", "aac", "wma"})
        QTest::newRow(suffix) << QString::fromLatin1(suffix);
}

void AudioFileDecoderTest::probeAcceptsEveryImportFormat()
{
    QFETCH(QString, suffix);
    const QString file = path("three-seconds." + suffix);
    TestAudio::WavSpec spec;
    spec.seconds = 3.0;
    QVERIFY(TestAudio::makeFile(file, spec));

    const qint64 ms = probeDurationMs(file);
    // Lossy codecs pad a little; the length must still be about 3 s.
    QVERIFY2(ms >= 2950 && ms <= 3100, qPrintable(QString::number(ms)));

    const std::vector<float> samples = decodeAll(file);
    // Floats over two channels over the output rate; for example 264600 floats are 132300 frames,
    // 3.0 s at 44100 Hz.
    const double seconds = double(samples.size()) / 2 / AudioFileDecoder::kSampleRate;
    QVERIFY2(std::fabs(seconds - 3.0) < 0.08, qPrintable(QString::number(seconds)));
    // Left-channel peak over the second second (frames 44100 to 88200), so the level is checked
    // away from the file's edges.
    QVERIFY(peak(samples, 44100, 88200, 0) > 0.4f);
}

void AudioFileDecoderTest::probeMeasuresInOutputFrames()
{
    // A 48 kHz file of 10 s is 10000 ms, and the result is truncated.
    TestAudio::WavSpec spec;
    spec.sampleRate = 48000;
    spec.seconds = 10.0;
    QVERIFY(TestAudio::writeWav(path("48k.wav"), spec));
    // 10 s at 48000 Hz is 480000 source frames, which is 10000 ms whatever the output rate.
    QCOMPARE(probeDurationMs(path("48k.wav")), qint64(10000));

    spec.sampleRate = 44100;
    spec.seconds = 1.9999;  // 88195.59 frames -> 88196 frames = 1999.9 ms
    QVERIFY(TestAudio::writeWav(path("short.wav"), spec));
    QCOMPARE(probeDurationMs(path("short.wav")), qint64(1999));

    spec.seconds = 60.0;
    QVERIFY(TestAudio::writeWav(path("minute.wav"), spec));
    // 60 s is 2646000 frames at 44100 Hz, exactly 60000 ms, with nothing lost in the division.
    QCOMPARE(probeDurationMs(path("minute.wav")), qint64(60000));
}

void AudioFileDecoderTest::probeGivesTheLengthAsDecoded_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("encoderArgs");

    QTest::newRow("mp3 at a constant rate") << "cbr.mp3" << 44100 << 2 << QStringList{"-b:a", "192k"};
    QTest::newRow("mp3 at a variable rate") << "vbr.mp3" << 44100 << 2 << QStringList{"-q:a", "4"};
    QTest::newRow("mp3 of 48 kHz") << "48k.mp3" << 48000 << 2 << QStringList{"-b:a", "160k"};
    QTest::newRow("mp3 of 22.05 kHz mono (MPEG-2)") << "22k.mp3" << 22050 << 1 << QStringList{"-b:a", "48k"};
    // A tag larger than the head read at once, as cover art makes it.
    QTest::newRow("mp3 behind a large tag") << "tagged.mp3" << 44100 << 2
                                            << QStringList{"-b:a", "128k", "-metadata",
                                                           "comment=" + QString(90000, QLatin1Char('x'))};
    QTest::newRow("flac") << "lossless.flac" << 44100 << 2 << QStringList{};
    // The rows without encoder arguments take the encoder's defaults; for the wav row the
    // arguments are ignored, as makeNoise renames the generated file.
    QTest::newRow("wav of 48 kHz") << "noise-48k.wav" << 48000 << 2 << QStringList{};
}

void AudioFileDecoderTest::probeGivesTheLengthAsDecoded()
{
    // The length read from the header is the one the decoded file has: a
    // cue's length shown from it must not change once the file is decoded.
    QFETCH(QString, fileName);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QStringList, encoderArgs);
    const QString file = path(fileName);
    QVERIFY(makeNoise(file, 7.3, rate, channels, encoderArgs));

    const qint64 probed = probeDurationMs(file);
    // Frames really decoded, turned into ms by framesToMs at the output rate; the header's figure
    // may differ from it by 1 ms at most.
    const qint64 decodedFrames = qint64(decodeAll(file).size() / 2);
    const qint64 decoded = AudioFileDecoder::framesToMs(decodedFrames, AudioFileDecoder::kSampleRate);
    QVERIFY2(std::abs(probed - decoded) <= 1,
             qPrintable(QStringLiteral("header %1 ms, decoded %2 ms").arg(probed).arg(decoded)));
}

void AudioFileDecoderTest::probeOpensAwkwardFileNames()
{
    // Names with non-ASCII text, both kinds of quote, a colon, a question mark and a scheme-like
    // prefix; the probe must read each as a plain local file.
    const QStringList names = {
        QStringLiteral("婚礼 进场音乐.mp3"),
        QStringLiteral("quote \"double\" and 'single'.wav"),
        QStringLiteral("colon: and question?.flac"),
        QStringLiteral("http:not-a-url.wav"),
    };
    TestAudio::WavSpec spec;
    spec.seconds = 2.0;
    for (const QString& name : names) {
        QVERIFY2(TestAudio::makeFile(path(name), spec), qPrintable(name));
        const qint64 ms = probeDurationMs(path(name));
        QVERIFY2(ms >= 1990 && ms <= 2100, qPrintable(name + ": " + QString::number(ms)));
    }
}

void AudioFileDecoderTest::probeRefusesBrokenInput_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expectedLog");

    // An empty path and a missing file expect the same log text; a file that exists but cannot be
    // opened expects the other.
    QTest::newRow("empty path") << QString() << QByteArray() << "文件不存在或路径为空";
    QTest::newRow("missing file") << "missing.mp3" << QByteArray() << "文件不存在或路径为空";
    QTest::newRow("zero bytes") << "empty.mp3" << QByteArray("") << "打开失败";
    QTest::newRow("text as mp3") << "notes.mp3" << QByteArray("just some text\nnot audio at all\n") << "打开失败";
    QTest::newRow("text as wav") << "notes.wav" << QByteArray("RIFF but nothing else") << "打开失败";
    QTest::newRow("playlist as flac") << "list.flac" << QByteArray("#EXTM3U\n/etc/passwd\n") << "打开失败";
}

void AudioFileDecoderTest::probeRefusesBrokenInput()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, expectedLog);

    QString file;
    if (!fileName.isEmpty()) {
        file = path(fileName);
        // Only non-null content is written: the missing-file row has null content and so gets no
        // file, while the zero-bytes row's empty but non-null content creates a file of 0 bytes.
        if (!content.isNull()) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
    }
    LogCapture log;
    QCOMPARE(probeDurationMs(file), qint64(0));
    // The expected text may appear in any captured line; on failure all the captured lines are
    // printed.
    QVERIFY2(log.contains(expectedLog), qPrintable(log.lines().join('\n')));
}

void AudioFileDecoderTest::decodesMonoAtFullLevelOnBothChannels()
{
    TestAudio::WavSpec spec;
    spec.channels = 1;
    spec.amplitude = 0.8;
    spec.seconds = 1.0;
    QVERIFY(TestAudio::writeWav(path("mono.wav"), spec));
    const std::vector<float> samples = decodeAll(path("mono.wav"));
    // 1 s of mono at 44100 Hz comes out as 44100 stereo frames, 88200 floats: nothing is
    // resampled, and one channel becomes two.
    QCOMPARE(samples.size(), size_t(44100 * 2));
    QVERIFY(std::fabs(peak(samples, 0, 44100, 0) - 0.8f) < 0.01f);
    QVERIFY(std::fabs(peak(samples, 0, 44100, 1) - 0.8f) < 0.01f);
    // Together with the peaks of 0.8 on each side, equal pairs show that the mono channel is put
    // on both sides at its own level.
    for (size_t i = 0; i < samples.size(); i += 2)
        QCOMPARE(samples[i], samples[i + 1]);
}

void AudioFileDecoderTest::decodesToTheRealEndOfAFile()
{
    // A click in the very last frames must come out: nothing of the tail is
    // lost to an unflushed resampler, also from another sample rate.
    for (int rate : {44100, 48000, 22050}) {
        const int frames = rate * 2;
        QVector<float> samples(frames * 2, 0.0f);
        // Ten frames of 0.9 on both channels, ending 10 frames before the end of the file;
        // everything else is silence.
        for (int i = frames - 20; i < frames - 10; ++i)
            samples[i * 2] = samples[i * 2 + 1] = 0.9f;
        const QString file = path(QStringLiteral("tail-%1.wav").arg(rate));
        QVERIFY(TestAudio::writeWav(file, samples, rate, 2));

        const std::vector<float> decoded = decodeAll(file);
        const size_t outFrames = decoded.size() / 2;
        // Every file is 2 s long, so every decode must be 88200 output frames within 2; at 22050
        // Hz, for example, 44100 source frames become 88200.
        QVERIFY2(std::llabs(qint64(outFrames) - 88200) <= 2, qPrintable(QString::number(outFrames)));
        // The click must show in the last 100 output frames; at 22050 Hz it lies at source frames
        // 44080 to 44089, about output frames 88160 to 88178.
        QVERIFY2(peak(decoded, outFrames - 100, outFrames, 0) > 0.5f, qPrintable(QString::number(rate)));
    }
}

void AudioFileDecoderTest::decodesLikeTheFfmpegCommand_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    for (const char* suffix : {"mp3", "wav", "flac", "ogg", "m4a", "aac", "wma"}) {
        // Three rows for each of the seven formats: two stereo rates and one mono rate, so both
        // resampling and channel copying are covered.
        QTest::addRow("%s stereo 44.1 kHz", suffix) << QString::fromLatin1(suffix) << 44100 << 2;
        QTest::addRow("%s stereo 48 kHz", suffix) << QString::fromLatin1(suffix) << 48000 << 2;
        QTest::addRow("%s mono 22.05 kHz", suffix) << QString::fromLatin1(suffix) << 22050 << 1;
    }
}

void AudioFileDecoderTest::decodesLikeTheFfmpegCommand()
{
    // Every sample as the ffmpeg command decodes the file to 32-bit float
    // stereo at 44100 Hz (mono on both channels at full level).
    QFETCH(QString, suffix);
    QFETCH(int, rate);
    QFETCH(int, channels);
    const QString file = path(QStringLiteral("corpus-%1-%2.%3").arg(rate).arg(channels).arg(suffix));
    QVERIFY(makeNoise(file, 4.0, rate, channels));

    // The reference: decoded to raw 32-bit little-endian float at 44100 Hz, written to stdout
    // because the output is "-".
    QStringList args{"-i", file, "-f", "f32le", "-ar", "44100"};
    // Mono is copied onto both channels by the pan filter (c0 and c1 both from c0); stereo keeps
    // two channels.
    args << (channels == 1 ? QStringList{"-af", "pan=stereo|c0=c0|c1=c0"} : QStringList{"-ac", "2"}) << "-";
    bool ok = false;
    const QByteArray reference = runFfmpeg(args, &ok);
    QVERIFY(ok);

    const std::vector<float> ours = decodeAll(file);
    // Lengths are compared first, so the memcmp below covers both buffers whole and a different
    // length fails here.
    QCOMPARE(qsizetype(ours.size() * sizeof(float)), reference.size());
    // Index of the first float that differs, halved below into a frame, used only in the failure
    // message; the size check has already made both buffers the same length.
    const size_t firstDifference =
        std::mismatch(ours.begin(), ours.end(), reinterpret_cast<const float*>(reference.constData())).first
        - ours.begin();
    QVERIFY2(std::memcmp(ours.data(), reference.constData(), size_t(reference.size())) == 0,
             qPrintable(QStringLiteral("first difference at frame %1").arg(firstDifference / 2)));
}

void AudioFileDecoderTest::skipsDamageInEveryFormat_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("seconds");
    // 40 s files for every format but m4a, which has its own longer row.
    for (const char* suffix : {"mp3", "wav", "flac", "ogg", "aac", "wma"})
        QTest::newRow(suffix) << QString::fromLatin1(suffix) << 40;
    // The case seen: AAC in MP4 stopped at the damage, half way through.
    QTest::newRow("m4a") << QStringLiteral("m4a") << 180;
}

void AudioFileDecoderTest::skipsDamageInEveryFormat()
{
    QFETCH(QString, suffix);
    QFETCH(int, seconds);
    const QString clean = path("clean-" + QString::number(seconds) + "." + suffix);
    const QString damaged = path("damaged-" + QString::number(seconds) + "." + suffix);
    QVERIFY(makeNoise(clean, seconds, 44100, 2));
    QVERIFY(QFile::copy(clean, damaged));
    // About two seconds' worth of bytes overwritten in the middle.
    QVERIFY(damageMiddle(damaged, QFileInfo(clean).size() * 2 / seconds));

    const std::vector<float> whole = decodeAll(clean);
    // Starts true, so a file that fails to open, and so never writes it, also fails the check
    // below.
    bool stoppedOnError = true;
    const std::vector<float> decoded = decodeAll(damaged, nullptr, &stoppedOnError);
    const double wholeSeconds = double(whole.size()) / 2 / 44100;
    const double decodedSeconds = double(decoded.size()) / 2 / 44100;
    qInfo("%s of %.3f s with 2 s damaged in the middle decodes %.3f s", qPrintable(suffix), wholeSeconds,
          decodedSeconds);

    QVERIFY(!stoppedOnError);
    // What is lost is the damage and what shares a packet or page with it.
    QVERIFY2(decodedSeconds > wholeSeconds - 4.0, qPrintable(QString::number(decodedSeconds)));
    // The rest of the file comes out sample for sample: a second taken from
    // near the end of the clean decode is there.
    const qint64 probe = qint64(whole.size() / 2) - 6 * 44100;
    // A second of clean frames starting 6 s before the end must be found exactly, past half the
    // damaged decode's frames (decoded.size() / 4 floats). For 40 s: the probe starts at frame
    // 1499400, and a 38 s decode gives a bound of 837900.
    QVERIFY(findFrames(decoded, whole.data() + probe * 2, 44100) > qint64(decoded.size() / 4));
}

void AudioFileDecoderTest::reportsACutFileAsShort_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("encoderArgs");
    // Whether the container states a length that the cut file can then contradict.
    QTest::addColumn<bool>("declaresItsLength");
    QTest::newRow("flac") << "cut.flac" << QStringList() << true;
    QTest::newRow("mp3 with a length header") << "cut.mp3" << QStringList() << true;
    QTest::newRow("m4a with its index in front") << "cut.m4a" << QStringList{"-movflags", "+faststart"} << true;
    // WAV takes its length from the data there is.
    QTest::newRow("wav") << "cut.wav" << QStringList() << false;
}

void AudioFileDecoderTest::reportsACutFileAsShort()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, encoderArgs);
    QFETCH(bool, declaresItsLength);
    const QString file = path(fileName);
    QVERIFY(makeNoise(file, 20.0, 44100, 2, encoderArgs));
    // A third of the bytes remain, roughly 6.7 s of the 20 s for a fairly even bit rate, within
    // the 3 to 10 s the buffer must hold.
    QVERIFY(cutTo(file, QFileInfo(file).size() / 3));

    // Held in a unique_ptr so that capture ends at reset, before the test's own qInfo line.
    auto log = std::make_unique<LogCapture>();
    PcmBuffer buffer;
    // The cut file goes through the buffer, validation and the probe in turn, all while the log is
    // captured.
    decodeFileToBuffer(file, buffer);
    QString reason;
    const bool valid = validateAudioFile(file, &reason);
    const qint64 probed = probeDurationMs(file);
    const bool loggedShort = log->contains("[Decode] Shorter than declared:");
    log.reset();
    qInfo() << fileName << "probes at" << probed << "ms, decodes" << buffer.durationMs() << "ms, state"
            << int(buffer.state()) << buffer.errorString() << reason;

    // Whatever the container says, the buffer holds what really decodes.
    QVERIFY2(buffer.durationMs() > 3000 && buffer.durationMs() < 10000, qPrintable(QString::number(buffer.durationMs())));
    if (declaresItsLength) {
        QVERIFY(probed >= 19900);  // the container's word
        QCOMPARE(buffer.state(), PcmBuffer::State::Short);
        QVERIFY(buffer.endReached());
        // Both numbers in the message come from the calls above: the ms actually decoded against
        // the probed length.
        QCOMPARE(buffer.errorString(), QStringLiteral("only %1 of %2 ms decode").arg(buffer.durationMs()).arg(probed));
        QVERIFY(loggedShort);
        QVERIFY(!valid);
        QCOMPARE(reason, QStringLiteral("File is damaged: only %1 of %2 ms decode").arg(buffer.durationMs()).arg(probed));
    } else {
        // WAV's length is the data that is there, so the probe and the buffer agree within 1 ms,
        // the state is Complete and no short-file line is logged.
        QVERIFY(std::llabs(probed - buffer.durationMs()) <= 1);
        QCOMPARE(buffer.state(), PcmBuffer::State::Complete);
        QVERIFY(!loggedShort);
        QVERIFY2(valid, qPrintable(reason));
    }
}

void AudioFileDecoderTest::decodesAtTheSameTimeOnSeveralThreads()
{
    QStringList files;
    for (int i = 0; i < 4; ++i) {
        TestAudio::WavSpec spec;
        // Files of 1 to 4 s, alternating 44100 and 48000 Hz, so resampled and plain decodes run
        // side by side.
        spec.seconds = 1.0 + i;
        spec.sampleRate = i % 2 ? 48000 : 44100;
        const QString file = path(QStringLiteral("thread-%1.flac").arg(i));
        QVERIFY(TestAudio::makeFile(file, spec));
        files << file;
    }
    // Every file at once on the global pool, then every probe at once.
    QList<QFuture<qint64>> decoded;
    for (const QString& file : std::as_const(files)) {
        decoded << PoolTask::run(QThreadPool::globalInstance(),
                                 [file] { return qint64(decodeAll(file).size() / 2) * 1000 / 44100; });
    }
    QList<qint64> lengths;
    for (const QFuture<qint64>& future : std::as_const(decoded))
        lengths << future.result();
    QList<QFuture<qint64>> probed;
    for (const QString& file : std::as_const(files))
        probed << PoolTask::run(QThreadPool::globalInstance(), [file] { return probeDurationMs(file); });
    QList<qint64> probes;
    for (const QFuture<qint64>& future : std::as_const(probed))
        probes << future.result();
    for (int i = 0; i < 4; ++i) {
        // File i is 1000 + 1000*i ms long, with 2 ms of slack for each.
        QVERIFY(std::llabs(lengths[i] - (1000 + 1000 * i)) <= 2);
        QVERIFY(std::llabs(probes[i] - (1000 + 1000 * i)) <= 2);
    }
}

void AudioFileDecoderTest::codecThreadsDecodeTheSameSamples()
{
    TestAudio::WavSpec spec;
    spec.seconds = 5.0;
    // Noise rather than a tone, so a block that is reordered or repeated by the threaded decode
    // cannot still compare equal.
    spec.signal = TestAudio::Signal::Noise;
    QVERIFY(TestAudio::makeFile(path("threads.flac"), spec));

    const std::vector<float> single = decodeAll(path("threads.flac"));
    AudioFileDecoder decoder;
    // Set before open; the threaded decode must give exactly the same floats as the
    // single-threaded one above.
    decoder.setCodecThreads(4);
    QVERIFY(decoder.open(path("threads.flac")));
    std::vector<float> threaded;
    std::vector<float> chunk(4096 * 2);
    while (const qint64 n = decoder.read(chunk.data(), 4096))
        threaded.insert(threaded.end(), chunk.begin(), chunk.begin() + n * 2);
    // 5 s at 44100 Hz: 220500 frames, 441000 floats.
    QCOMPARE(threaded.size(), size_t(5 * 44100 * 2));
    QVERIFY(threaded == single);
}

void AudioFileDecoderTest::validateAudioFileGivesReasons_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty path") << QString() << false << "File path is empty";
    QTest::newRow("missing") << "nothing-here.wav" << false << "File not found";
    QTest::newRow("zero bytes") << "zero.wav" << false << "File is empty (0 bytes)";
    // Reasons are compared by prefix, so the decoder's own message may follow the colon.
    QTest::newRow("text") << "text.mp3" << false << "Decoder init failed: ";
    QTest::newRow("good") << "good.wav" << true << QString();
}

void AudioFileDecoderTest::validateAudioFileGivesReasons()
{
    QFETCH(QString, fileName);
    QFETCH(bool, valid);
    QFETCH(QString, reason);
    {
        // The files are written again for every row, inside a block so they are closed before
        // validation reads them.
        QFile zero(path("zero.wav"));
        QVERIFY(zero.open(QIODevice::WriteOnly));
        QFile text(path("text.mp3"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello, this is not audio");
        TestAudio::WavSpec spec;
        QVERIFY(TestAudio::writeWav(path("good.wav"), spec));
    }
    QString why;
    // An empty row name is passed as a null path, not as the directory's path.
    QCOMPARE(validateAudioFile(fileName.isEmpty() ? QString() : path(fileName), &why), valid);
    QVERIFY2(why.startsWith(reason), qPrintable(why));
}

// A damaged RF64 header (a WAV with 64-bit sizes) declares 10^16 frames in a
// file of 0.1 s: the length is not believed, and nothing computed from it
// overflows (an undefined-behaviour build stops at the first overflow).
// A header whose sample rate came out as 2 Hz: taken at its word, every
// packet would be stretched 22050 times over, hundreds of MB at once.
void AudioFileDecoderTest::refusesADamagedSampleRate()
{
    const QString name = path("two-hertz.wav");
    // Two channels at a rate of 2 Hz: 8000 floats of 0.25, so 4000 frames.
    QVERIFY(TestAudio::writeWav(name, QVector<float>(2 * 4000, 0.25f), 2, 2));
    AudioFileDecoder decoder;
    QVERIFY2(!decoder.open(name), "a file of 2 Hz was opened");
    // Refused at open, with an error that names the sample rate, and the probe gives 0 for the
    // same file.
    QVERIFY2(decoder.errorString().contains("sample rate"), qPrintable(decoder.errorString()));
    QCOMPARE(probeDurationMs(name), qint64(0));
}

void AudioFileDecoderTest::absurdDeclaredLengthCountsAsUnknown()
{
    const qint64 declared = 10000000000000000LL;
    const qint64 frames = 4410;
    auto le16 = [](quint16 v) { v = qToLittleEndian(v); return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    auto le32 = [](quint32 v) { v = qToLittleEndian(v); return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto le64 = [](quint64 v) { v = qToLittleEndian(v); return QByteArray(reinterpret_cast<const char*>(&v), 8); };
    // fmt chunk: format 1 (integer PCM), 2 channels, 44100 Hz, 176400 bytes a second, 4-byte
    // frames, 16 bits a sample.
    const QByteArray fmt = le16(1) + le16(2) + le32(44100) + le32(44100 * 4) + le16(4) + le16(16);
    // ds64 chunk: a RIFF size, the data size in bytes (declared frames times 4 bytes a frame), the
    // sample count, and a table length of 0.
    const QByteArray ds64 = le64(0xFFFFFFFFu) + le64(quint64(declared) * 4) + le64(quint64(declared)) + le32(0);
    QByteArray pcm;
    for (qint64 i = 0; i < frames * 2; ++i)
        pcm += le16(quint16(qint16(std::lround(8000.0 * std::sin(double(i / 2) * 0.05)))));
    // The 32-bit sizes are all 0xFFFFFFFF, and only 4410 frames (0.1 s) follow the data header,
    // against the 10^16 that ds64 declares.
    const QByteArray file = "RF64" + le32(0xFFFFFFFFu) + "WAVE" + "ds64" + le32(quint32(ds64.size())) + ds64
        + "fmt " + le32(quint32(fmt.size())) + fmt + "data" + le32(0xFFFFFFFFu) + pcm;
    const QString name = path("absurd.wav");
    {
        QFile out(name);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file), qint64(file.size()));
    }

    AudioFileDecoder decoder;
    QVERIFY(decoder.open(name));
    // The implausible length is reported as 0, unknown, rather than as the declared count.
    QCOMPARE(decoder.declaredFrames(), qint64(0));
    const std::vector<float> samples = decodeAll(name);
    // All 4410 frames come out at 44100 Hz, with nothing resampled.
    QCOMPARE(qint64(samples.size()), frames * 2);
    QCOMPARE(probeDurationMs(name), qint64(0));
    QString reason;
    QVERIFY2(validateAudioFile(name, &reason), qPrintable(reason));
    PcmBuffer buffer;
    decodeFileToBuffer(name, buffer);
    // With no length believed, nothing is contradicted, so the buffer is Complete rather than
    // Short.
    QCOMPARE(buffer.state(), PcmBuffer::State::Complete);
    QCOMPARE(buffer.frames(), frames);

    // Milliseconds of any frame count, without overflow.
    QCOMPARE(AudioFileDecoder::framesToMs(declared, 44100), qint64(226757369614512));
    QCOMPARE(AudioFileDecoder::framesToMs(44100 * 60, 44100), qint64(60000));
    // The expected value is the largest multiple of 1000 that a qint64 holds, not an overflowed
    // product.
    QCOMPARE(AudioFileDecoder::framesToMs(std::numeric_limits<qint64>::max(), 1),
             std::numeric_limits<qint64>::max() / 1000 * 1000);
}

void AudioFileDecoderTest::holdsSixteenBitAudioInHalfTheMemory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("encoderArgs");
    QTest::addColumn<qint64>("bytesPerFrame");
    // Integer samples of up to 16 bits at 44100 Hz: 16-bit in memory.
    QTest::newRow("16-bit stereo WAV") << "s16.wav" << 44100 << 2 << QStringList{"-c:a", "pcm_s16le"} << qint64(4);
    QTest::newRow("16-bit mono WAV") << "s16-mono.wav" << 44100 << 1 << QStringList{"-c:a", "pcm_s16le"} << qint64(4);
    QTest::newRow("16-bit stereo FLAC") << "s16.flac" << 44100 << 2 << QStringList{"-sample_fmt", "s16"} << qint64(4);
    QTest::newRow("16-bit mono FLAC") << "s16-mono.flac" << 44100 << 1 << QStringList{"-sample_fmt", "s16"} << qint64(4);
    QTest::newRow("8-bit WAV") << "u8.wav" << 44100 << 2 << QStringList{"-c:a", "pcm_u8"} << qint64(4);
    // Anything else stays float.
    QTest::newRow("24-bit WAV") << "s24.wav" << 44100 << 2 << QStringList{"-c:a", "pcm_s24le"} << qint64(8);
    QTest::newRow("24-bit FLAC") << "s24.flac" << 44100 << 2 << QStringList{"-sample_fmt", "s32"} << qint64(8);
    QTest::newRow("float WAV") << "f32.wav" << 44100 << 2 << QStringList{"-c:a", "pcm_f32le"} << qint64(8);
    // 16-bit but not at 44100 Hz, so it is held as float.
    QTest::newRow("16-bit WAV at 48 kHz") << "s16-48k.wav" << 48000 << 2 << QStringList{"-c:a", "pcm_s16le"} << qint64(8);
    QTest::newRow("MP3") << "lossy.mp3" << 44100 << 2 << QStringList{} << qint64(8);
}

// What plays is the decoder's floats bit for bit, however the samples are
// held; 16-bit sources take half the memory, and the cache counts that.
void AudioFileDecoderTest::holdsSixteenBitAudioInHalfTheMemory()
{
    QFETCH(QString, name);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QStringList, encoderArgs);
    QFETCH(qint64, bytesPerFrame);
    const QString file = path(name);
    // The same two-seed pink noise as makeNoise, but at amplitude 0.5 and written straight from
    // the graph with the row's codec arguments.
    const QString noise = QStringLiteral("anoisesrc=d=4:c=pink:r=%1:a=0.5:seed=%2").arg(rate);
    const QString graph = channels == 1 ? noise.arg(1) : noise.arg(1) + "[l];" + noise.arg(2) + "[r];[l][r]amerge=inputs=2";
    bool ok = false;
    runFfmpeg(QStringList{"-y", "-filter_complex", graph} + encoderArgs + QStringList{file}, &ok);
    QVERIFY(ok);

    const std::vector<float> floats = decodeAll(file);
    // More than 3 s of stereo must decode before the buffer is compared with it.
    QVERIFY(floats.size() > 44100 * 2 * 3);
    PcmBuffer buffer;
    decodeFileToBuffer(file, buffer);
    QCOMPARE(buffer.state(), PcmBuffer::State::Complete);
    const qint64 frames = buffer.frames();
    QCOMPARE(frames, qint64(floats.size() / 2));
    // Exactly frames times the row's size; 4 s at 44100 Hz, for example, is 176400 frames, 705600
    // bytes at 16 bits and 1411200 as float.
    QCOMPARE(buffer.byteSize(), frames * bytesPerFrame);

    std::vector<float> held(floats.size());
    // The whole copy must give the decoder's floats bit for bit, whatever the buffer holds inside.
    QCOMPARE(buffer.copyFrames(0, frames, held.data()), frames);
    QVERIFY(std::memcmp(held.data(), floats.data(), floats.size() * sizeof(float)) == 0);
    // Single samples at the first frame, on both sides of the first chunk boundary, and at the
    // last frame, so a lookup that moves from one chunk to the next is checked.
    for (qint64 frame : {qint64(0), PcmBuffer::kChunkFrames - 1, PcmBuffer::kChunkFrames, frames - 1}) {
        for (int channel : {0, 1}) {
            const float one = buffer.sample(frame, channel);
            // memcmp rather than ==, so the bits must match, not only the values.
            QVERIFY(std::memcmp(&one, &floats[size_t(frame) * 2 + channel], sizeof(float)) == 0);
        }
    }
}

// Runs on a core application with no GUI: only files, threads and child processes are used.
QTEST_GUILESS_MAIN(AudioFileDecoderTest)
#include "AudioFileDecoderTest.moc"
