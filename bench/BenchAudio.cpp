/*
 * Produces and measures audio for the benchmarks. Noise files and tones are made by the ffmpeg
 * command-line tool. A deterministic library of songs is synthesized here as raw float and piped
 * into ffmpeg, which encodes it as MP3 or 16-bit FLAC. ffmpeg decode and loudness runs are timed
 * as a baseline, and the process start-up cost is measured on a one-second file of the same format
 * so it can be taken off. A file can be dropped from the page cache so a decode is timed cold, and
 * whole files can be decoded through AudioFileDecoder to compare against.
 */
#include "BenchAudio.h"

#include "audiofile/AudioFileDecoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BenchAudio {

bool makeNoiseFile(const QString& path, int seconds, const QStringList& codecArgs, const QString& colour)
{
    // The seed placeholder %3 stays open: noise.arg(1) and noise.arg(2) fill it, giving two
    // differently seeded mono sources that amerge joins into a stereo pair whose channels differ.
    const QString noise = QString("anoisesrc=d=%1:c=%2:r=44100:a=0.3:seed=%3").arg(seconds).arg(colour);
    QStringList args{"-v", "error", "-f", "lavfi", "-i", noise.arg(1), "-f", "lavfi", "-i", noise.arg(2),
                     "-filter_complex", "[0][1]amerge=inputs=2"};
    args << codecArgs << "-y" << path;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    // Waits up to ten minutes; a timeout, a crash or a nonzero exit code all count as failure.
    return ffmpeg.waitForFinished(600000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

bool makeToneMp3(const QString& path, int hz, int seconds, float level)
{
    QProcess ffmpeg;
    const QString tone = QString("%1*sin(2*PI*%2*t)").arg(level).arg(hz);
    // The fade out starts 0.01 s before the end (3 seconds gives st=2.99), so the tone begins and
    // ends at zero level instead of mid-wave.
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            QString("aevalsrc=%1|%1:s=44100:d=%2").arg(tone).arg(seconds), "-af",
                            QString("afade=t=in:d=0.01,afade=t=out:st=%1:d=0.01").arg(seconds - 0.01),
                            "-c:a", "libmp3lame", "-b:a", "192k", path});
    // Success also needs the output file to exist.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0
        && QFile::exists(path);
}

// Flushes the file's dirty pages and asks the kernel to drop its cached ones. It then maps the
// file and asks mincore which pages are still resident, and returns that fraction: 0 when fully
// evicted. It returns 1.0 when the file cannot be opened or mapped; an empty file cannot be
// mapped, so it gives 1.0 too.
double dropFromPageCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return 1.0;
    struct stat info {};
    ::fstat(fd, &info);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    double resident = 1.0;
    const long page = ::sysconf(_SC_PAGESIZE);
    void* map = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
        // One entry per page, rounded up: a 10000-byte file with 4096-byte pages needs 3. The low
        // bit of each mincore entry marks a resident page, and the max with 1 keeps the division
        // away from zero.
        std::vector<unsigned char> pages(size_t((info.st_size + page - 1) / page));
        if (::mincore(map, size_t(info.st_size), pages.data()) == 0)
            resident = double(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }))
                / double(std::max<size_t>(pages.size(), 1));
        ::munmap(map, size_t(info.st_size));
    }
    ::close(fd);
    return resident;
}

namespace {

// `-threads N -i path` (N only when above 0: otherwise ffmpeg's own choice).
QStringList inputArgs(const QString& path, int decodeThreads)
{
    QStringList args;
    if (decodeThreads > 0)
        args << "-threads" << QString::number(decodeThreads);
    return args << "-i" << path;
}

// Wall time in ms of the ffmpeg command with args, -1 when it fails;
// *errorOutput, when given, gets what it printed on stderr.
double ffmpegMs(const QStringList& args, QByteArray* errorOutput = nullptr)
{
    QProcess ffmpeg;
    QElapsedTimer timer;
    timer.start();
    ffmpeg.start("ffmpeg", args);
    // The time includes starting the process; ffmpegStartupMs measures that part on its own.
    const bool ok = ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (errorOutput)
        *errorOutput = ffmpeg.readAllStandardError();
    return ok ? ms : -1.0;
}

}  // namespace

double ffmpegDecodeMs(const QString& path, const QString& output, int decodeThreads)
{
    // Decodes to raw 32-bit float stereo at 44100 Hz, the format PcmBuffer holds. The output file
    // is removed afterwards unless it is /dev/null.
    const double ms = ffmpegMs(QStringList{"-v", "error", "-nostdin"} + inputArgs(path, decodeThreads)
                               + QStringList{"-f", "f32le", "-ac", "2", "-ar", "44100", "-y", output});
    if (output != QLatin1String("/dev/null"))
        QFile::remove(output);
    return ms;
}

double ffmpegLoudnessMs(const QString& path, int decodeThreads, double* lufs)
{
    // The summary is printed at the info level, the per-frame lines (kept
    // out) at the verbose one.
    QByteArray log;
    const double ms = ffmpegMs(QStringList{"-hide_banner", "-nostats", "-v", "info", "-nostdin"}
                                   + inputArgs(path, decodeThreads)
                                   + QStringList{"-af", "ebur128=framelog=verbose", "-f", "null", "-"},
                               &log);
    // *lufs is left untouched when the command fails, and set to 0.0 when the summary line is not
    // found in the log.
    if (ms >= 0.0 && lufs) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("Integrated loudness:\\s*I:\\s*(-?[0-9.]+) LUFS"))
                .match(QString::fromUtf8(log));
        *lufs = match.hasMatch() ? match.captured(1).toDouble() : 0.0;
    }
    return ms;
}

double ffmpegStartupMs(const QString& nearPath, const QStringList& codecArgs,
                       const std::function<double(const QString& file)>& run, int runs)
{
    const QFileInfo near(nearPath);
    // The one-second file is made in nearPath's folder under a prefixed name. The result is the
    // lowest time of the runs that succeeded, or -1 when the file cannot be made or every run
    // fails.
    const QString oneSecond = near.dir().filePath("one-second-" + near.fileName());
    if (!makeNoiseFile(oneSecond, 1, codecArgs))
        return -1.0;
    double best = -1.0;
    for (int i = 0; i < runs; ++i) {
        const double ms = run(oneSecond);
        if (ms >= 0.0 && (best < 0.0 || ms < best))
            best = ms;
    }
    QFile::remove(oneSecond);
    return best;
}

double ffmpegStartupMs(const QString& nearPath, const QStringList& codecArgs, int runs, const QString& output,
                       int decodeThreads)
{
    // The run measured is the same decode command that ffmpegDecodeMs times, so its start-up cost
    // can be subtracted from a full decode.
    return ffmpegStartupMs(
        nearPath, codecArgs, [&](const QString& file) { return ffmpegDecodeMs(file, output, decodeThreads); }, runs);
}

QString baselineDescription()
{
    return QStringLiteral(
        "Baseline: `ffmpeg -i FILE -f f32le -ac 2 -ar 44100 /dev/null`, minus the command's start-up "
        "(the same command on a 1-second file of the same format, best of 5).");
}

}  // namespace BenchAudio

namespace BenchAudio {

namespace {

// The version of the songs below: a change to them goes to a new folder.
constexpr int kMusicVersion = 2;

// Writes one song as interleaved stereo float to out; its length in frames.
void synthesizeSong(int index, int seconds, std::FILE* out)
{
    // Seeded by the index, each song comes out identical on every run: tempo, a loudness gain
    // between -14 and +4 dB, root and progression all come from this generator.
    std::mt19937 rng(quint32(9001 + index * 7919));
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const double rate = 44100.0;
    const double bpm = uniform(76, 152);
    // Masters differ in loudness: some 20 LU apart.
    const double gain = std::pow(10.0, uniform(-14.0, 4.0) / 20.0);
    const double beat = 60.0 / bpm;
    // The root is 41.2 Hz raised by 0 to 11 semitones.
    const double root = 41.2 * std::pow(2.0, int(uniform(0, 12)) / 12.0);  // E1 and up
    static const int kProgressions[4][4] = {{0, 5, 7, 5}, {0, 9, 5, 7}, {0, 7, 9, 5}, {0, 3, 10, 5}};
    const int* progression = kProgressions[index % 4];
    static const int kScale[7] = {0, 2, 4, 5, 7, 9, 11};
    // Sections of bars with their loudness: intro, verses and choruses, a
    // quiet bridge, and the end fading out.
    std::vector<double> barLevel;
    // Counts four-beat bars, plus one so that a last partial bar has a level too: at 120 bpm a
    // beat is 0.5 s, so 180 s gives 90 + 1 = 91 bars.
    const int bars = int(seconds / (4 * beat)) + 1;
    const double forms[6] = {0.25, 0.55, 0.9, 0.55, 0.95, 0.3};
    for (int bar = 0; bar < bars; ++bar) {
        // The first four bars are the intro at 0.25. After that, eight-bar sections cycle through
        // forms[1..5]: bar 12 gives (8 / 8) % 5 = 1, which is section 2 at 0.9.
        const int section = bar < 4 ? 0 : 1 + ((bar - 4) / 8) % 5;
        barLevel.push_back(forms[section] * uniform(0.9, 1.1));
    }
    const qint64 frames = qint64(seconds * rate);
    const qint64 fadeFrames = qint64(uniform(3, 8) * rate);
    std::vector<int> leadNotes(size_t(bars * 8));
    for (int& note : leadNotes)
        note = kScale[int(uniform(0, 7))] + 12 * int(uniform(0, 2));
    std::vector<float> block(4096 * 2);
    double noiseState = 0.0;
    quint32 noiseSeed = quint32(index * 2654435761u + 1);
    auto noise = [&] {
        // A linear congruential generator. The top 24 of its 32 bits are scaled to [-1, 1).
        noiseSeed = noiseSeed * 1664525u + 1013904223u;
        return double(noiseSeed >> 8) / double(1 << 24) * 2.0 - 1.0;
    };
    double phase[8] = {};
    for (qint64 start = 0; start < frames; start += 4096) {
        const qint64 n = std::min<qint64>(4096, frames - start);
        for (qint64 i = 0; i < n; ++i) {
            const qint64 f = start + i;
            const double t = double(f) / rate;
            const double beats = t / beat;
            // The clamp keeps the bar index within barLevel when rounding near the end gives one
            // too many.
            const int bar = std::min(int(beats / 4), bars - 1);
            const double level = barLevel[size_t(bar)];
            const double inBeat = (beats - std::floor(beats)) * beat;
            const double inEighth = std::fmod(t, beat / 2);
            const int chord = progression[bar % 4];
            const double chordRoot = root * std::pow(2.0, chord / 12.0);
            // Chords: a triad two octaves up, slowly breathing.
            double padL = 0.0;
            double padR = 0.0;
            // Frequency ratios near a major third and a fifth above the root.
            const double triad[3] = {1.0, 1.2599, 1.4983};
            for (int v = 0; v < 3; ++v) {
                phase[v] += 2.0 * M_PI * chordRoot * 4.0 * triad[v] / rate;
                const double s = std::sin(phase[v]);
                padL += s * (v == 2 ? 0.6 : 1.0);
                padR += s * (v == 0 ? 0.6 : 1.0);
            }
            const double breath = 0.75 + 0.25 * std::sin(2.0 * M_PI * t / (8 * beat));
            // Bass: a note a beat, decaying.
            phase[3] += 2.0 * M_PI * chordRoot * (int(beats) % 4 == 3 ? 1.5 : 1.0) / rate;
            const double bass = std::sin(phase[3]) * std::exp(-inBeat * 3.0);
            // Kick on every beat, snare on two and four, hats on the eighths.
            const double kickFreq = 50.0 + 90.0 * std::exp(-inBeat * 30.0);
            phase[4] += 2.0 * M_PI * kickFreq / rate;
            const double kick = std::sin(phase[4]) * std::exp(-inBeat * 12.0);
            const double white = noise();
            // The first difference of the white noise is a high-passed noise, used for the hats.
            const double hp = white - noiseState;
            noiseState = white;
            const double snare = (int(beats) % 2 == 1) ? white * std::exp(-inBeat * 18.0) : 0.0;
            const double hat = hp * std::exp(-inEighth * 90.0);
            // A lead on the eighths in the loud sections.
            const int note = leadNotes[size_t(std::min<qint64>(qint64(beats * 2), qint64(leadNotes.size()) - 1))];
            phase[5] += 2.0 * M_PI * root * 8.0 * std::pow(2.0, note / 12.0) / rate;
            // With the ±10% spread, level exceeds 0.8 only in the sections set at 0.9 and 0.95 (at
            // least 0.81), never in those at 0.55 (at most 0.605).
            const double lead = level > 0.8 ? (std::sin(phase[5]) + 0.3 * std::sin(3 * phase[5])) * 0.5 : 0.0;
            // The first two bars have no drums.
            const double drums = bar < 2 ? 0.0 : 0.5 * kick + 0.18 * snare + 0.08 * hat;
            double left = level * (0.07 * padL * breath + 0.25 * bass + drums + 0.12 * lead);
            double right = level * (0.07 * padR * breath + 0.25 * bass + drums + 0.10 * lead);
            const qint64 toEnd = frames - f;
            if (toEnd < fadeFrames) {
                // A quadratic fade over the last 3 to 8 seconds.
                const double fade = double(toEnd) / double(fadeFrames);
                left *= fade * fade;
                right *= fade * fade;
            }
            // tanh soft-clips, so the samples stay inside (-1, 1) whatever the gain.
            block[size_t(2 * i)] = float(std::tanh(left * 1.4 * gain));
            block[size_t(2 * i + 1)] = float(std::tanh(right * 1.4 * gain));
        }
        std::fwrite(block.data(), sizeof(float), size_t(n * 2), out);
    }
}

bool makeSong(int index, int seconds, const QString& path)
{
    // Another run may be making the same song: each writes its own.
    const QString partial = path + QStringLiteral(".%1.part").arg(::getpid());
    // Even indexes are encoded as 192k MP3, odd ones as 16-bit FLAC.
    const bool mp3 = index % 2 == 0;
    const QString codec = mp3 ? QStringLiteral("-c:a libmp3lame -b:a 192k -f mp3")
                              : QStringLiteral("-c:a flac -sample_fmt s16 -f flac");
    const QString command =
        QStringLiteral("ffmpeg -v error -nostdin -f f32le -ar 44100 -ac 2 -i pipe:0 %1 -y '%2'").arg(codec, partial);
    std::FILE* pipe = ::popen(QFile::encodeName(command).constData(), "w");
    if (!pipe)
        return false;
    synthesizeSong(index, seconds, pipe);
    if (::pclose(pipe) != 0)
        return false;
    // The rename fails when another run has already put the song in place; the song's existence
    // then counts as success.
    return QFile::rename(partial, path) || QFileInfo::exists(path);
}

}  // namespace

QStringList musicLibrary(int count, int minSeconds, int maxSeconds, int threads)
{
    // The folder name carries the version and the length range, so existing songs are reused only
    // when they match both.
    const QString folder = QDir::temp().filePath(
        QStringLiteral("corvelle-bench-music-v%1-%2-%3s").arg(kMusicVersion).arg(minSeconds).arg(maxSeconds));
    QDir().mkpath(folder);
    QStringList paths;
    std::vector<int> seconds;
    for (int i = 0; i < count; ++i) {
        std::mt19937 rng(quint32(17 + i));
        // Lengths come from per-index seeds and so are the same on every run: a range of 180 to
        // 300 s gives one of 121 lengths.
        seconds.push_back(minSeconds + int(rng() % quint32(maxSeconds - minSeconds + 1)));
        paths.append(QStringLiteral("%1/song %2 %3s.%4")
                         .arg(folder)
                         .arg(i, 4, 10, QLatin1Char('0'))
                         .arg(seconds.back())
                         .arg(i % 2 == 0 ? "mp3" : "flac"));
    }
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < std::max(1, threads); ++t) {
        workers.emplace_back([&] {
            // Workers claim indexes from the shared counter, skip songs already on disk and stop
            // taking new ones once any song fails.
            for (int i = next++; i < count && !failed; i = next++) {
                if (!QFileInfo::exists(paths[i]) && !makeSong(i, seconds[size_t(i)], paths[i]))
                    failed = true;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // An empty list means some song could not be made.
    return failed ? QStringList() : paths;
}

bool decodeWhole(const QString& path, std::vector<float>& out)
{
    AudioFileDecoder decoder;
    if (!decoder.open(path))
        return false;
    out.clear();
    std::vector<float> chunk(4096 * AudioFileDecoder::kChannels);
    // A read of n frames gives n times kChannels samples. A file that opens but yields nothing
    // returns false.
    for (qint64 n; (n = decoder.read(chunk.data(), 4096)) > 0;)
        out.insert(out.end(), chunk.begin(), chunk.begin() + n * AudioFileDecoder::kChannels);
    return !out.empty();
}

}  // namespace BenchAudio
