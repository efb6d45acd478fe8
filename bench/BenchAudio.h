#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Audio files for the benchmarks, made with the ffmpeg command, and the
// ffmpeg command as the baseline they are measured against.
namespace BenchAudio {

// Writes seconds of stereo pink noise (a stand-in for music) to path, encoded
// by the given ffmpeg codec arguments. False when ffmpeg fails. colour
// "white" gives white noise instead, whose level over a few ms is steady
// (pink noise's swings by several dB from one 5 ms block to the next).
bool makeNoiseFile(const QString& path, int seconds, const QStringList& codecArgs,
                   const QString& colour = QStringLiteral("pink"));

// Writes seconds of a sine of hz at level (0..1) on both channels as MP3
// (LAME, 192 kbit/s, 44.1 kHz), faded in and out over 10 ms so that its
// ends do not click: a cue whose sound the monitor can tell from another's.
// False when ffmpeg fails.
bool makeToneMp3(const QString& path, int hz, int seconds, float level);

// Drops the file's pages from the page cache (POSIX_FADV_DONTNEED), as after
// a reboot or a day of other work: the next read comes from the disk. The
// share of its pages still resident afterwards (mincore), 0..1; 1 when the
// file cannot be opened.
double dropFromPageCache(const QString& path);

// Wall time in ms of `ffmpeg -i path -f f32le -ac 2 -ar 44100 output`, or
// -1 when it fails. An output other than /dev/null is removed afterwards.
// decodeThreads above 0 is passed to the decoder (`-threads N` before
// `-i`); 0 leaves ffmpeg its own choice, which is all cores.
double ffmpegDecodeMs(const QString& path, const QString& output = QStringLiteral("/dev/null"), int decodeThreads = 0);

// Wall time in ms of ffmpeg measuring the integrated loudness of path with
// its own EBU R128 filter (`-af ebur128`, output discarded), or -1 when it
// fails; decodeThreads as for ffmpegDecodeMs. *lufs, when given, gets the
// integrated loudness the filter printed.
double ffmpegLoudnessMs(const QString& path, int decodeThreads = 0, double* lufs = nullptr);

// The start-up of an ffmpeg command run by `run` on a file: the best of runs
// runs on a 1-second file of the format codecArgs make, made next to
// nearPath. -1 when it fails.
double ffmpegStartupMs(const QString& nearPath, const QStringList& codecArgs,
                       const std::function<double(const QString& file)>& run, int runs = 5);

// The ffmpeg command's own start-up for files made with codecArgs (process
// start, probing, setting up its filters): the best of runs decodes of a
// 1-second file of that format, made next to nearPath. -1 when it fails.
double ffmpegStartupMs(const QString& nearPath, const QStringList& codecArgs, int runs = 5,
                       const QString& output = QStringLiteral("/dev/null"), int decodeThreads = 0);

// Real-ish music for the benchmarks that need many distinct files: count
// songs of minSeconds to maxSeconds each (drums, bass, chords and a lead,
// sections of changing loudness, a fade-out; each song its own tempo, key and
// form), the even ones MP3 (LAME, 192 kbit/s), the odd ones FLAC, 44.1 kHz
// stereo. Made once and kept in a folder of the system's temporary folder
// named by the parameters, reused by later runs; made threads at a time.
// Empty when ffmpeg fails.
QStringList musicLibrary(int count, int minSeconds, int maxSeconds, int threads = 4);

// Decodes the whole file into out with the program's decoder (float stereo
// at its rate): what the plain players play. False when nothing decodes.
bool decodeWhole(const QString& path, std::vector<float>& out);

// The line that says what the baseline is.
QString baselineDescription();

}  // namespace BenchAudio
