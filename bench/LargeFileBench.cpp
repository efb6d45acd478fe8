// A long WAV (by default 512 MiB, 50 min; the report that asked for this
// used a 2 GiB file of 3.4 h: --mb 2048) played the engine's way: loaded,
// played while it is decoded to its end on the engine's thread, stopped, and
// let go as a replaced file or a cleared cache lets go of it. The output is
// a private PulseAudio server's null sink, as a desktop's sound server. Printed: the longest time
// the GUI thread's event loop was kept from running meanwhile (a 1 ms timer's
// worst lateness), and the process's peak memory (VmHWM) above what it held
// before. Beside it, in the same run, the plain way of the same work: the
// file decoded into a growing std::vector<float>, and that vector freed on
// the GUI thread. The engine holds the file's 16-bit samples as 16-bit, the
// plain way as float.
//
//   LargeFileBench [--mb N]
#include "BenchPulse.h"
#include "BenchStallProbe.h"
#include "audiofile/AudioFileDecoder.h"
#include "audiofile/PcmBuffer.h"
#include "model/Cue.h"
#include "playback/PlaybackEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

qint64 statusKb(const QByteArray& key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Lets VmHWM start again from the present resident size.
void resetPeak()
{
    QFile refs("/proc/self/clear_refs");
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

double peakAboveMb(qint64 beforeKb)
{
    return double(statusKb("VmHWM:") - beforeKb) / 1024.0;
}

// 16-bit stereo 44.1 kHz, a slow saw on each channel.
bool writeWav(const QString& path, qint64 dataBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    QByteArray header = "RIFF" + u32(quint32(dataBytes + 36)) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(44100)
        + u32(44100 * 4) + u16(4) + u16(16) + "data" + u32(quint32(dataBytes));
    file.write(header);
    std::vector<qint16> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = qint16(int(i % 2000) * 16 - 16000);
    for (qint64 written = 0; written < dataBytes;) {
        const qint64 n = std::min<qint64>(dataBytes - written, qint64(block.size() * sizeof(qint16)));
        if (file.write(reinterpret_cast<const char*>(block.data()), n) != n)
            return false;
        written += n;
    }
    return true;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The event loop's worst lateness while it runs: a 1 ms timer notes the
// longest gap between its ticks, and the GUI thread's CPU time in each gap.
// A gap the thread spent working is the program's own; one it spent asleep
// while the machine did not run it is the machine's.
class GuiLateness : public QObject {
public:
    GuiLateness()
    {
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double cpu = threadCpuMs();
            if (now - m_lastNs > m_worstNs) {
                m_worstNs = now - m_lastNs;
                m_worstGapCpuMs = cpu - m_lastCpuMs;
            }
            m_mostCpuMs = std::max(m_mostCpuMs, cpu - m_lastCpuMs);
            m_lastNs = now;
            m_lastCpuMs = cpu;
        });
    }
    void start()
    {
        m_clock.start();
        m_lastNs = 0;
        m_worstNs = 0;
        m_lastCpuMs = threadCpuMs();
        m_worstGapCpuMs = 0;
        m_mostCpuMs = 0;
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return double(m_worstNs) / 1e6;
    }
    // The GUI thread's CPU time in the longest gap.
    double worstGapCpuMs() const { return m_worstGapCpuMs; }
    // The most CPU time the GUI thread spent between two ticks.
    double mostCpuMs() const { return m_mostCpuMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_worstNs = 0;
    double m_lastCpuMs = 0;
    double m_worstGapCpuMs = 0;
    double m_mostCpuMs = 0;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir serverDir;
    if (qgetenv("SDL_AUDIODRIVER") == "dummy" || qgetenv("SDL_AUDIODRIVER") == "disk")
        qunsetenv("SDL_AUDIODRIVER");
    BenchPulse::Server server;
    if (!server.start(serverDir.path(), QStringLiteral("large_file_bench"))) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    qint64 mb = 512;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf("--mb"); at >= 0 && at + 1 < args.size())
        mb = args.at(at + 1).toLongLong();
    QTemporaryDir dir;
    const QString path = dir.filePath("long.wav");
    if (!writeWav(path, mb * 1024 * 1024)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    const double decodedMb = double(mb);  // held as 16-bit, as in the file
    const double minutes = double(mb) * 1024 * 1024 / (44100.0 * 4) / 60.0;
    std::printf("file: %.0f MiB WAV, %.1f min, %.0f MiB decoded\n", double(mb), minutes, decodedMb);

    BenchStallProbe machine;
    machine.start();

    // The engine's way.
    double engineStallMs = 0;
    double engineStallCpuMs = 0;
    double engineMostCpuMs = 0;
    double enginePeakMb = 0;
    double engineReleaseMs = 0;
    {
        PlaybackEngine engine;
        Cue cue(1, QStringLiteral("long"), path);
        cue.setDuration(qint64(minutes * 60000));
        runFor(200);
        resetPeak();
        const qint64 before = statusKb("VmRSS:");
        GuiLateness gui;
        gui.start();
        QSignalSpy decoded(&engine, &PlaybackEngine::decodingCompleted);
        engine.loadCue(&cue);
        engine.play();
        decoded.wait(600000);
        runFor(100);
        engine.stop();
        QElapsedTimer release;
        release.start();
        engine.clearPreloadCache();  // what a replaced file or the settings' cache clearing does
        engineReleaseMs = double(release.nsecsElapsed()) / 1e6;
        runFor(500);
        engineStallMs = gui.stop();
        engineStallCpuMs = gui.worstGapCpuMs();
        engineMostCpuMs = gui.mostCpuMs();
        enginePeakMb = peakAboveMb(before);
    }
    runFor(2000);  // the memory given back before the plain way starts

    // The plain way: a growing vector, freed where it was used.
    double plainPeakMb = 0;
    double plainReleaseMs = 0;
    {
        resetPeak();
        const qint64 before = statusKb("VmRSS:");
        auto samples = std::make_unique<std::vector<float>>();
        AudioFileDecoder decoder;
        if (decoder.open(path)) {
            std::vector<float> chunk(65536 * 2);
            while (const qint64 got = decoder.read(chunk.data(), 65536))
                samples->insert(samples->end(), chunk.begin(), chunk.begin() + got * 2);
        }
        plainPeakMb = peakAboveMb(before);
        QElapsedTimer release;
        release.start();
        samples.reset();
        plainReleaseMs = double(release.nsecsElapsed()) / 1e6;
    }
    machine.stop();

    std::printf("large file peak memory (engine: load, play, decode, stop, release): %.0f MB (target ≤ %.0f MB, the decoded "
                "audio + 5 %%)\n",
                enginePeakMb, decodedMb * 1.05 * 1.048576);
    std::printf("large file peak memory (plain: decoded into a growing vector): %.0f MB\n", plainPeakMb);
    std::printf("large file longest GUI stall (engine: load, play, decode, stop, release): %.1f ms (target ≤ 50 ms "
                "beyond the machine's; the GUI thread's CPU time in it: %.1f ms)\n",
                engineStallMs, engineStallCpuMs);
    std::printf("large file longest GUI-thread work between two turns of its event loop (engine): %.1f ms of CPU "
                "(target ≤ 50 ms)\n",
                engineMostCpuMs);
    std::printf("large file release of the decoded audio on the GUI thread (engine): %.1f ms (target ≤ 5 ms)\n",
                engineReleaseMs);
    std::printf("large file release of the decoded audio on the GUI thread (plain vector): %.1f ms\n",
                plainReleaseMs);
    std::printf("machine: %s\n", machine.describe().c_str());
    return 0;
}
