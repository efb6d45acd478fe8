// Imports of a whole playlist file into the running main window, dropped on
// the playlist tree as the operator does it (QT_QPA_PLATFORM offscreen when
// unset):
//   1. a project file (.crv) of 100 000 cues, written as the project export
//      writes one: path, duration, name, colour, fades and volume, and a stored
//      waveform on every 20th cue (on all of them the file would pass the
//      reader's 256 MB limit);
//   2. an M3U8 list of 100 000 entries ("#EXTINF" line and relative path).
// Every entry names a real short WAV file (2 to 5 s of noise at 44.1 kHz):
// 300 files, hard links of four generated ones each under a name of its own,
// reused in turn across the entries.
// The window shows a playlist of 20 cues, selected, as in a show.
//
// For each import: the total time from the drop until the table shows the
// new playlist (the drop returns at once; then the file is read, the cues
// stored, the tree reloaded and the new playlist selected into the table), of
// it the time until the progress dialog closed
// (the import's own work), and the worst lateness of a 16 ms GUI timer over
// the same two spans, with how late a thread that only sleeps woke up
// meanwhile (the machine's own stalls), and the GUI thread's longest stretch
// between two events it delivered (its own CPU time: one event's work, which
// a loaded machine does not lengthen), with the event it was, and how long
// the program's database connection waited for a lock another held (the
// import's writer). Baselines measured in the same run:
// the same timer on the idle window, and the same work the plain way with no
// GUI: the file read and parsed, and the same cues and playlist rows stored
// in one SQLite transaction.
//
// Beside each, what the time went on: the process's CPU time and the bytes
// it had written to the disk (/proc/self/io), for the import and for the plain
// way alike, each counted until the database's log is copied into the file
// (the plain way's commit would do it by itself; the program's copying
// thread would otherwise do it during the next measurement).
//
// The target for the total is the user's: the window may spend at most as
// much again as the plain way's own work (reading the file and storing the
// cues), for its progress dialog, the cues' registration and the reload of
// the tree and the table; past that an operator waits for the program, not
// for the work.
//
//   PlaylistImportBench [--cues N] [--only crv|m3u8]
#include "BenchAudio.h"
#include "BenchRun.h"
#include "BenchShow.h"
#include "BenchStallProbe.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "exchange/M3U8Text.h"
#include "exchange/ProjectFileReader.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "model/PlaylistGroup.h"
#include "model/WaveformStorage.h"
#include "platform/HeapPolicy.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QTableView>
#include <QTemporaryDir>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kTimerMs = 16;
constexpr double kLatenessTargetMs = 50.0;
constexpr int kAudioFiles = 300;
constexpr int kWaveformEvery = 20;

int argument(const QStringList& args, const QString& name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

// A 16 ms timer on the GUI thread; each tick's lateness with its time.
class LatenessProbe : public QObject {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTimerMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const qint64 queued = runQueueWaitNs();
            m_ticks.push_back({now, double(now - m_last) / 1e6 - kTimerMs, double(cpu - m_lastCpu) / 1e6,
                               double(queued - m_lastQueued) / 1e6});
            m_last = now;
            m_lastCpu = cpu;
            m_lastQueued = queued;
        });
    }
    void start()
    {
        m_ticks.clear();
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_lastQueued = runQueueWaitNs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 now() const { return m_clock.nsecsElapsed(); }
    // The worst lateness of the ticks that fired in [from, to] (ns since start).
    double worstMs(qint64 from = 0, qint64 to = std::numeric_limits<qint64>::max()) const
    {
        return worstOf(&Tick::lateMs, from, to);
    }
    // The most CPU time the GUI thread used between two ticks in [from, to]:
    // its own work, without the time other processes of a loaded machine
    // took from it.
    double worstCpuMs(qint64 from = 0, qint64 to = std::numeric_limits<qint64>::max()) const
    {
        return worstOf(&Tick::cpuMs, from, to);
    }
    size_t ticks() const { return m_ticks.size(); }
    // Where the latest tick in [from, to] went: the GUI thread's own CPU
    // time, its wait for a CPU the machine's other work held (the kernel's
    // run-queue delay), and the rest, which it spent blocked (the disk, a
    // lock, a sleep).
    std::string worstTickParts(qint64 from = 0, qint64 to = std::numeric_limits<qint64>::max()) const
    {
        const Tick* worst = nullptr;
        for (const Tick& tick : m_ticks) {
            if (tick.at >= from && tick.at <= to && (!worst || tick.lateMs > worst->lateMs))
                worst = &tick;
        }
        if (!worst)
            return "no tick";
        const double wall = worst->lateMs + kTimerMs;
        char text[200];
        std::snprintf(text, sizeof text,
                      "%.1f ms between two ticks: %.1f ms the GUI thread's CPU time, %.1f ms waiting for a CPU, "
                      "%.1f ms blocked",
                      wall, worst->cpuMs, worst->queuedMs, std::max(0.0, wall - worst->cpuMs - worst->queuedMs));
        return text;
    }

private:
    struct Tick {
        qint64 at;
        double lateMs;
        double cpuMs;
        double queuedMs;
    };
    // The time this thread has waited on a run queue (ns), as the kernel
    // counts it: /proc/thread-self/schedstat's second field.
    static qint64 runQueueWaitNs()
    {
        FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
        if (!file)
            return 0;
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
        std::fclose(file);
        return read == 2 ? qint64(waiting) : 0;
    }
    double worstOf(double Tick::*field, qint64 from, qint64 to) const
    {
        double worst = 0.0;
        for (const Tick& tick : m_ticks) {
            if (tick.at >= from && tick.at <= to)
                worst = std::max(worst, tick.*field);
        }
        return worst;
    }
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_lastQueued = 0;
    std::vector<Tick> m_ticks;
};

// Notes when the import's progress dialog shows and closes (the cues are
// stored then).
class ProgressWatch : public QObject {
public:
    explicit ProgressWatch(LatenessProbe* probe)
        : m_probe(probe)
    {
    }
    qint64 closedAt = -1;
    int dialogs = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (qobject_cast<QProgressDialog*>(watched)) {
            if (event->type() == QEvent::Show)
                ++dialogs;
            else if (event->type() == QEvent::Hide)
                closedAt = m_probe->now();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    LatenessProbe* m_probe;
};

// The longest stretch of the GUI thread between two events it delivered: one
// event's work (a slice of the import, a commit) that no other event could
// come between, as the GUI thread's own CPU time (unaffected by the other
// processes of a loaded machine) and as wall time.
class EventGapProbe : public QObject {
public:
    explicit EventGapProbe(LatenessProbe* probe)
        : m_probe(probe)
    {
    }
    void start()
    {
        m_gaps.clear();
        m_lastAt = m_probe->now();
        m_lastCpu = threadCpuNs();
        qApp->installEventFilter(this);
    }
    void stop() { qApp->removeEventFilter(this); }
    // The worst gap that ended in [from, to] (ns of the probe's clock): CPU ms, wall ms.
    std::pair<double, double> worstMs(qint64 from = 0, qint64 to = std::numeric_limits<qint64>::max()) const
    {
        const Gap* worst = worstGap(from, to);
        return worst ? std::pair{worst->cpuMs, worst->wallMs} : std::pair{0.0, 0.0};
    }
    // The event whose delivery the worst gap in [from, to] was: its receiver's class and the event's type.
    std::string worstEvent(qint64 from = 0, qint64 to = std::numeric_limits<qint64>::max()) const
    {
        const Gap* worst = worstGap(from, to);
        return worst ? worst->during : std::string("none");
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (QThread::currentThread() != thread())
            return QObject::eventFilter(watched, event);
        const qint64 at = m_probe->now();
        const qint64 cpu = threadCpuNs();
        const double cpuMs = double(cpu - m_lastCpu) / 1e6;
        // The work since the last event began was (mostly) that event's.
        if (cpuMs >= 1.0)
            m_gaps.push_back({at, cpuMs, double(at - m_lastAt) / 1e6, m_last});
        m_last = std::string(watched->metaObject()->className()) + " " + std::to_string(int(event->type()));
        m_lastAt = at;
        m_lastCpu = cpu;
        return QObject::eventFilter(watched, event);
    }

private:
    struct Gap {
        qint64 at;
        double cpuMs;
        double wallMs;
        std::string during;
    };
    const Gap* worstGap(qint64 from, qint64 to) const
    {
        const Gap* worst = nullptr;
        for (const Gap& gap : m_gaps) {
            if (gap.at >= from && gap.at <= to && (!worst || gap.cpuMs > worst->cpuMs))
                worst = &gap;
        }
        return worst;
    }
    std::string m_last;
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    LatenessProbe* m_probe;
    qint64 m_lastAt = 0;
    qint64 m_lastCpu = 0;
    std::vector<Gap> m_gaps;
};

struct AudioSet {
    QStringList paths;
    QList<qint64> durationsMs;
    QList<QByteArray> waveforms;  // compressed blobs, as a project file carries them
};

bool makeAudio(const QString& folder, AudioSet& set)
{
    QDir().mkpath(folder);
    QStringList sources;
    for (int seconds = 2; seconds <= 5; ++seconds) {
        const QString path = QStringLiteral("%1/source %2.wav").arg(folder).arg(seconds);
        if (!BenchAudio::makeNoiseFile(path, seconds, {"-c:a", "pcm_s16le"}))
            return false;
        sources.append(path);
    }
    for (int i = 0; i < kAudioFiles; ++i) {
        const int source = i % int(sources.size());
        const QString path = QStringLiteral("%1/take %2.wav").arg(folder).arg(i, 3, 10, QLatin1Char('0'));
        if (::link(QFile::encodeName(sources[source]).constData(), QFile::encodeName(path).constData()) != 0)
            return false;
        set.paths.append(path);
        set.durationsMs.append(qint64(source + 2) * 1000);
        QList<float> peaks(Cue::kWaveformTargetPoints);
        for (int p = 0; p < peaks.size(); ++p)
            peaks[p] = float(0.3 + 0.25 * std::sin(p * (0.01 + 0.001 * i)) + 0.1 * std::sin(p * 0.37));
        set.waveforms.append(WaveformStorage::encodeCompressed(peaks, Cue::kWaveformTargetPoints));
    }
    return true;
}

QString cueName(int i)
{
    return QStringLiteral("第 %1 段 音效").arg(i + 1);
}

QByteArray projectFile(const AudioSet& set, int count)
{
    QJsonArray cues;
    for (int i = 0; i < count; ++i) {
        const int file = i % int(set.paths.size());
        QJsonObject o;
        o.insert(QStringLiteral("rowIndex"), i);
        o.insert(QStringLiteral("cueId"), i + 1);
        o.insert(QStringLiteral("filePath"), set.paths[file]);
        o.insert(QStringLiteral("duration"), double(set.durationsMs[file]) / 1000.0);
        o.insert(QStringLiteral("name"), cueName(i));
        o.insert(QStringLiteral("color"), QStringLiteral("#4a5a6a"));
        if (i % 3 == 0) {
            o.insert(QStringLiteral("fadeEnabled"), true);
            o.insert(QStringLiteral("fadeIn"), 0.5);
            o.insert(QStringLiteral("fadeOut"), 1.0);
        }
        if (i % 4 == 0) {
            o.insert(QStringLiteral("volumeA"), 0.8);
            o.insert(QStringLiteral("volume"), 0.8);
        }
        if (i % kWaveformEvery == 0) {
            o.insert(QStringLiteral("waveformData"), QString::fromLatin1(set.waveforms[file].toBase64()));
            o.insert(QStringLiteral("waveformTargetPoints"), Cue::kWaveformTargetPoints);
        }
        cues.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), QStringLiteral("1.0"));
    root.insert(QStringLiteral("playlistName"), QStringLiteral("大型工程"));
    root.insert(QStringLiteral("totalCues"), count);
    root.insert(QStringLiteral("playMode"), 0);
    root.insert(QStringLiteral("cues"), cues);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray m3u8File(const AudioSet& set, int count, const QString& listFolder)
{
    QList<M3U8Text::Entry> entries;
    const QDir dir(listFolder);
    for (int i = 0; i < count; ++i) {
        const int file = i % int(set.paths.size());
        entries.append({set.durationsMs[file], cueName(i), dir.relativeFilePath(set.paths[file])});
    }
    return M3U8Text::write(entries, listFolder);
}

// What the process used over a span: its CPU time and the bytes it wrote
// to the disk.
struct Cost {
    double wallMs = 0.0;
    double cpuMs = 0.0;
    double writtenMb = 0.0;
};

class CostMeter {
public:
    CostMeter()
        : m_cpuMs(processCpuMs())
        , m_written(writtenBytes())
    {
        m_wall.start();
    }
    Cost cost() const
    {
        return {double(m_wall.nsecsElapsed()) / 1e6, processCpuMs() - m_cpuMs,
                double(writtenBytes() - m_written) / 1e6};
    }

private:
    static double processCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }
    static qint64 writtenBytes()
    {
        QFile io(QStringLiteral("/proc/self/io"));
        if (!io.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("write_bytes:"))
                return line.mid(12).trimmed().toLongLong();
        }
        return 0;
    }
    QElapsedTimer m_wall;
    double m_cpuMs;
    qint64 m_written;
};

int newPlaylist(const QString& name)
{
    PlaylistGroup group;
    group.name = name;
    int sortOrder = 0;
    DatabaseManager::instance()->getNextGroupSortOrder(sortOrder);
    return DatabaseManager::instance()->insertPlaylistGroup(group, sortOrder) ? group.id : -1;
}

// Waits until the database's write-ahead log is copied into the file, as a
// plain SQLite program's commit does it by itself once the log is long: the
// bytes written count that copy on both sides.
void waitForLogCopied()
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        QSqlQuery copy = DatabaseManager::instance()->execute(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        if (copy.next() && copy.value(0).toInt() == 0 && copy.value(1).toInt() == copy.value(2).toInt())
            return;
        QThread::msleep(10);
    }
    std::fprintf(stderr, "the log was not copied into the database file\n");
}

// The plain way: the project file read and parsed, its cues and rows stored
// in one transaction. Its wall time is -1 when it failed.
Cost plainProject(const QString& path)
{
    const Cost failed{-1.0, 0.0, 0.0};
    CostMeter meter;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed;
    const ProjectDocument document = ProjectFileReader::parse(file.readAll());
    const QString base = QFileInfo(path).absolutePath();
    DatabaseManager* db = DatabaseManager::instance();
    const int playlist = newPlaylist(QStringLiteral("plain project"));
    DatabaseTransaction transaction(db);
    int row = 0;
    for (const QJsonValue& value : document.cues) {
        const ProjectCueEntry entry = ProjectFileReader::cueEntry(value, base);
        Cue cue(-1, entry.name.value_or(QString()), entry.filePath);
        cue.setDuration(entry.durationMs);
        cue.setColor(entry.color.value_or(QString()));
        cue.setVolumeA(entry.volumeA);
        cue.setFadeDurations(entry.fadeInMs, entry.fadeOutMs);
        cue.setFadeEnabled(entry.fadeEnabled);
        if (!cue.saveToDatabase(true) || !db->insertPlaylistSong(playlist, cue.id(), row++))
            return failed;
        if (!entry.waveformBlob.isEmpty()
            && !db->insertWaveformData(cue.id(), entry.waveformTargetPoints, entry.waveformBlob))
            return failed;
    }
    if (!transaction.commit())
        return failed;
    Cost cost = meter.cost();
    waitForLogCopied();
    cost.writtenMb = meter.cost().writtenMb;
    return cost;
}

// The plain way for the list: read, every path looked up, a cue and a row
// per existing file in one transaction. Its wall time is -1 when it failed.
Cost plainM3u8(const QString& path)
{
    const Cost failed{-1.0, 0.0, 0.0};
    CostMeter meter;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed;
    const M3U8Text::Reading reading = M3U8Text::read(file.readAll(), QFileInfo(path).absolutePath());
    DatabaseManager* db = DatabaseManager::instance();
    const int playlist = newPlaylist(QStringLiteral("plain list"));
    DatabaseTransaction transaction(db);
    int row = 0;
    for (const QString& audio : reading.paths) {
        if (!QFileInfo(audio).isFile())
            continue;
        Cue cue(-1, QFileInfo(audio).completeBaseName(), audio);
        if (!cue.saveToDatabase(true) || !db->insertPlaylistSong(playlist, cue.id(), row++))
            return failed;
    }
    if (!transaction.commit())
        return failed;
    Cost cost = meter.cost();
    waitForLogCopied();
    cost.writtenMb = meter.cost().writtenMb;
    return cost;
}

struct Run {
    double totalMs = 0.0;
    Cost cost;
    double storedMs = -1.0;  // until the progress dialog closed
    double worstMs = 0.0;
    double worstStoringMs = 0.0;
    double worstAfterMs = 0.0;
    double worstCpuStoringMs = 0.0;
    double worstCpuAfterMs = 0.0;
    std::pair<double, double> longestEventStoring;  // CPU ms, wall ms
    std::pair<double, double> longestEventAfter;
    std::string longestEventStoringWas;  // receiver class and event type
    std::string longestEventAfterWas;
    double guiLockWaitMs = 0.0;  // the GUI's connection waiting for the database's lock
    std::string machine;  // the machine's own stalls meanwhile
    std::string worstTick;  // where the latest tick's time went
    int tableRows = 0;
    bool dialogShown = false;
    QStringList notices;
};

Run dropOn(QTreeView* tree, QTableView* table, const QString& path)
{
    Run run;
    LatenessProbe probe;
    ProgressWatch watch(&probe);
    qApp->installEventFilter(&watch);
    // A notice would wait for a click: it is noted and closed.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&run] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            run.notices.append(box->text());
            box->reject();
        }
    });
    closer.start(200);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QWidget* viewport = tree->viewport();
    const QPointF at(viewport->rect().center());
    BenchRun::runEventsFor(300);
    BenchStallProbe machine;
    EventGapProbe events(&probe);
    probe.start();
    events.start();
    machine.start();
    CostMeter meter;
    const qint64 lockWaitBefore = DatabaseManager::lockWaitNs();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    const int rowsBefore = table->model()->rowCount();
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    // The list is read and stored after the drop has returned: the import
    // ends when its dialog has closed and the table shows the new playlist.
    BenchRun::runEventsUntil([&] { return watch.closedAt >= 0 && table->model()->rowCount() != rowsBefore; },
                             30 * 60 * 1000);
    const qint64 end = probe.now();
    run.cost = meter.cost();
    run.guiLockWaitMs = double(DatabaseManager::lockWaitNs() - lockWaitBefore) / 1e6;
    BenchRun::runEventsFor(200);
    events.stop();
    probe.stop();
    machine.stop();
    closer.stop();
    // Outside the probes' spans: the wait blocks the GUI thread.
    waitForLogCopied();
    run.cost.writtenMb = meter.cost().writtenMb;
    run.machine = machine.describe();
    qApp->removeEventFilter(&watch);
    run.totalMs = double(end) / 1e6;
    run.dialogShown = watch.dialogs > 0;
    if (watch.closedAt >= 0) {
        run.storedMs = double(watch.closedAt) / 1e6;
        run.worstStoringMs = probe.worstMs(0, watch.closedAt);
        run.worstAfterMs = probe.worstMs(watch.closedAt + 1);
        run.worstCpuStoringMs = probe.worstCpuMs(0, watch.closedAt);
        run.worstCpuAfterMs = probe.worstCpuMs(watch.closedAt + 1);
        run.longestEventStoring = events.worstMs(0, watch.closedAt);
        run.longestEventAfter = events.worstMs(watch.closedAt + 1);
        run.longestEventStoringWas = events.worstEvent(0, watch.closedAt);
        run.longestEventAfterWas = events.worstEvent(watch.closedAt + 1);
    }
    run.worstMs = probe.worstMs();
    run.worstTick = probe.worstTickParts();
    run.tableRows = table->model()->rowCount();
    return run;
}

// The window may spend at most as much again as the plain way's own work.
constexpr double kTotalOverPlain = 2.0;
// And may write at most as much again as the plain way.
constexpr double kWrittenOverPlain = 2.0;

void print(const char* key, const char* what, int count, const Run& run, const Cost& plain)
{
    std::printf("%s of %d cues, dropped on the playlist tree: %.0f ms in all, %.0f ms until the progress dialog "
                "closed; the table shows %d rows\n",
                what, count, run.totalMs, run.storedMs, run.tableRows);
    for (const QString& notice : run.notices)
        std::printf("  notice shown: %s\n", qPrintable(QString(notice).replace('\n', " / ")));
    std::printf("%s_import_gui_lateness_worst: %.1f ms (target ≤ %.0f)\n", key, run.worstMs, kLatenessTargetMs);
    std::printf("  of it until the progress dialog closed: %.1f ms; the tree's reload and the table's load of "
                "the new playlist after it: %.1f ms\n",
                run.worstStoringMs, run.worstAfterMs);
    std::printf("  the GUI thread's own CPU time between two ticks, worst: %.1f ms until the progress dialog "
                "closed, %.1f ms after it\n",
                run.worstCpuStoringMs, run.worstCpuAfterMs);
    std::printf("  the GUI thread's longest stretch between two events it delivered: %.1f ms of its CPU time (%.1f ms "
                "wall) until the progress dialog closed, %.1f ms (%.1f ms wall) after it\n",
                run.longestEventStoring.first, run.longestEventStoring.second, run.longestEventAfter.first,
                run.longestEventAfter.second);
    std::printf("  those events: %s until the progress dialog closed, %s after it (receiver's class, event type); "
                "the GUI's connection waited %.1f ms in all for the database's lock\n",
                run.longestEventStoringWas.c_str(), run.longestEventAfterWas.c_str(), run.guiLockWaitMs);
    std::printf("  the latest tick: %s\n", run.worstTick.c_str());
    std::printf("  the machine meanwhile: %s\n", run.machine.c_str());
    std::printf("%s_import_total: %.0f ms (target ≤ %.0f, %.1f x the baseline: the window's own work at most as much "
                "again as the import's; %.2f ms per 1000 cues)\n",
                key, run.totalMs, kTotalOverPlain * plain.wallMs, kTotalOverPlain, run.totalMs * 1000.0 / count);
    std::printf("  baseline, the file read and parsed and the same cues and rows stored in one transaction, no "
                "GUI: %.0f ms\n",
                plain.wallMs);
    std::printf("%s_import_written: %.1f MB (target ≤ %.1f, %.1f x the baseline's %.1f MB: the cues, rows and "
                "index entries written to the log and copied from it into the file)\n",
                key, run.cost.writtenMb, kWrittenOverPlain * plain.writtenMb, kWrittenOverPlain, plain.writtenMb);
    std::printf("  where the time went: the import %.0f ms of CPU time and %.1f MB written to the disk in %.0f ms; "
                "the plain way %.0f ms of CPU time and %.1f MB written in %.0f ms\n",
                run.cost.cpuMs, run.cost.writtenMb, run.cost.wallMs, plain.cpuMs, plain.writtenMb, plain.wallMs);
}

}  // namespace

int main(int argc, char** argv)
{
    // The heap and the GUI thread's share of the CPU as the program sets
    // them in main(): threads the GUI thread starts (the import's reader and
    // writer among them) begin at the normal share.
    HeapPolicy::shareArenas();
    const bool guiThreadRaised = Startup::raiseGuiThreadShare();
    QTemporaryDir dir;
    BenchShow::useWindowEnvironment(dir, "dummy");
    QApplication app(argc, argv);
    Startup::finishGuiThreadShare(guiThreadRaised);
    Startup::setApplicationNames();
    Startup::limitGlobalThreadPool();
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg || type == QtCriticalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    const QStringList args = app.arguments();
    const int count = std::max(1, argument(args, QStringLiteral("--cues"), 100000));
    const int onlyAt = int(args.indexOf(QStringLiteral("--only")));
    const QString only = onlyAt >= 0 && onlyAt + 1 < args.size() ? args[onlyAt + 1] : QString();
    const bool runProject = only.isEmpty() || only == QLatin1String("crv");
    const bool runM3u8 = only.isEmpty() || only == QLatin1String("m3u8");

    std::printf("Making %d WAV files, a %d-cue project file and a %d-entry M3U8 list...\n", kAudioFiles, count,
                count);
    std::fflush(stdout);
    AudioSet audio;
    if (!makeAudio(dir.filePath(QStringLiteral("audio")), audio)) {
        std::fprintf(stderr, "ffmpeg could not make the audio\n");
        return 1;
    }
    const QString lists = dir.filePath(QStringLiteral("lists"));
    QDir().mkpath(lists);
    const QString projectPath = lists + QStringLiteral("/大型工程.crv");
    const QString m3u8Path = lists + QStringLiteral("/大型列表.m3u8");
    for (const auto& [path, bytes] : {std::pair{projectPath, projectFile(audio, count)},
                                      std::pair{m3u8Path, m3u8File(audio, count, lists)}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
    }
    std::printf("  project file %.1f MB, list %.1f MB\n", double(QFileInfo(projectPath).size()) / 1e6,
                double(QFileInfo(m3u8Path).size()) / 1e6);

    DatabaseManager* db = DatabaseManager::instance();
    if (!db->initialize(dir.filePath(QStringLiteral("bench.db"))))
        return 1;
    const int show = BenchShow::storePlaylist(QStringLiteral("演出"), audio.paths.mid(0, 20), 2000);
    if (show < 0)
        return 1;

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("playlistGroup"));
    auto* table = window.findChild<QTableView*>(QStringLiteral("trackList"));
    if (!tree || !table)
        return 1;
    BenchShow::clickTreeRow(tree, show);
    BenchRun::runEventsFor(500);
    if (table->model()->rowCount() != 20) {
        std::fprintf(stderr, "the show's playlist is not shown\n");
        return 1;
    }

    LatenessProbe idle;
    idle.start();
    BenchRun::runEventsFor(2000);
    idle.stop();

    // Baselines first: the page cache holds both files for the imports too.
    const Cost plainProjectCost = runProject ? plainProject(projectPath) : Cost{};
    const Cost plainM3u8Cost = runM3u8 ? plainM3u8(m3u8Path) : Cost{};
    if (plainProjectCost.wallMs < 0 || plainM3u8Cost.wallMs < 0) {
        std::fprintf(stderr, "the plain import failed\n");
        return 1;
    }

    Run project;
    Run m3u8;
    if (runProject) {
        BenchShow::clickTreeRow(tree, show);
        BenchRun::runEventsFor(500);
        project = dropOn(tree, table, projectPath);
    }
    if (runM3u8) {
        BenchShow::clickTreeRow(tree, show);
        BenchRun::runEventsFor(500);
        m3u8 = dropOn(tree, table, m3u8Path);
    }

    std::printf("\nPlaylist file imports into the main window, %d cues each (16 ms timer on the idle window: "
                "worst %.1f ms late)\n",
                count, idle.worstMs());
    if (runProject)
        print("crv", "project file (.crv)", count, project, plainProjectCost);
    if (runM3u8)
        print("m3u8", "M3U8 list", count, m3u8, plainM3u8Cost);
    if ((runProject && !project.dialogShown) || (runM3u8 && !m3u8.dialogShown))
        std::printf("  (a progress dialog was not made for every import)\n");
    return 0;
}
