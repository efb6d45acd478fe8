// The cue table under load, in the main window on an X server (xcb, under
// Xvfb):
//   1. switching to a stored 10 000-cue playlist by a click on its row in the
//      playlist tree, until the table holds its rows and the window has
//      painted them by itself (the table's first paint event with the new
//      rows has been delivered), with peaks stored (each cue's own, shaped
//      like a song's) and without (each cue then looked for in the database
//      and queued for parsing). The figure is the first switch to each
//      playlist, as the operator meets it: never shown before, the
//      database's pages dropped from the page cache; the warm switches back
//      and forth are printed beside it. Against a plain QTableView on the
//      same model (a SongTableModel given the same cues, timed to its own
//      first paint), with no delegates, no row sizing and no parse queue;
//   2. painting a full page of the window's table with a playing row, against the same
//      plain table, and the files looked up on disk while painting.
//   Every cue has a real file of its own (hard links of ten short MP3s of
//   music-like noise, 44.1 kHz stereo).
//   3. the waveform parse queue working through 1 000 cues without peaks
//      (real files, real parser, the operator clicking cues meanwhile): the
//      worst lateness of a 16 ms GUI timer against the idle GUI thread, and
//      the threads it used against the pool's bound. Beside it, how late a
//      thread that only sleeps woke up in the same span: what the machine
//      itself took.
//
//   tests/support/run-in-xvfb.sh build/bench/TrackListBench [--cues N] [--parse-cues N]
#include "BenchAudio.h"
#include "BenchRun.h"
#include "BenchShow.h"
#include "BenchStallProbe.h"
#include "QtPaintJobs.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "app/UiStyleManager.h"
#include "lists/FileExistenceCache.h"
#include "lists/SongTableModel.h"
#include "lists/TrackListManager.h"
#include "lists/WaveformParseJob.h"
#include "lists/WaveformParseQueue.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/PlaylistGroup.h"
#include "playback/CueManager.h"
#include "platform/HeapPolicy.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kSwitchTargetMs = 200.0;
constexpr double kPaintTargetMs = 5.0;
constexpr double kLatenessTargetMs = 50.0;
constexpr int kTimerMs = 16;

double timeMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

int newPlaylist(const QString& name)
{
    PlaylistGroup group;
    group.name = name;
    int sortOrder = 0;
    DatabaseManager::instance()->getNextGroupSortOrder(sortOrder);
    return DatabaseManager::instance()->insertPlaylistGroup(group, sortOrder) ? group.id : -1;
}

// Stores count cues on the given files (cycled) in a new playlist; peaks
// stored with them when withPeaks.
int storePlaylist(const QString& name, const QStringList& files, int count, bool withPeaks)
{
    const int playlist = newPlaylist(name);
    DatabaseManager* db = DatabaseManager::instance();
    QList<int> ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i) {
        Cue cue(-1, QStringLiteral("%1 cue %2").arg(name).arg(i), files[i % files.size()]);
        cue.setColor(i % 7 == 0 ? QStringLiteral("#4a5a6a") : QString());
        cue.setDuration(180000 + i);
        cue.setRemark(i % 5 == 0 ? QStringLiteral("a remark for the stage manager") : QString());
        if (withPeaks)
            cue.setWaveform(BenchShow::songPeaks(i));
        if (!cue.saveToDatabase(true))
            return -1;
        ids.append(cue.id());
    }
    db->beginTransaction();
    for (int i = 0; i < ids.size(); ++i)
        db->insertPlaylistSong(playlist, ids[i], i);
    db->commitTransaction();
    return playlist;
}

// count files of their own names, hard links of ten real short MP3s.
QStringList audioFiles(const QString& folder, int count)
{
    QStringList files;
    QDir().mkpath(folder);
    QStringList sources;
    for (int i = 0; i < 10; ++i) {
        const QString source = QStringLiteral("%1/source %2.mp3").arg(folder).arg(i);
        if (!BenchAudio::makeNoiseFile(source, 8 + i, {"-c:a", "libmp3lame", "-b:a", "192k"}))
            return {};
        sources.append(source);
    }
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/track %2.mp3").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        if (::link(QFile::encodeName(sources[i % 10]).constData(), QFile::encodeName(path).constData()) != 0)
            return {};
        files.append(path);
    }
    return files;
}

// Tells when a widget has been painted since it was armed, once a condition
// holds at the paint: the paint the window makes by itself, not one forced.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget)
    {
        widget->installEventFilter(this);
    }
    void arm(std::function<bool()> ready)
    {
        m_ready = std::move(ready);
        m_painted = false;
    }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_ready && m_ready())
            m_painted = true;
        return false;
    }

private:
    std::function<bool()> m_ready;
    bool m_painted = false;
};

// Runs events until watch saw its paint (the paint handled when
// processEvents returns), or timeoutMs passed.
void untilPainted(const PaintWatch& watch, const QElapsedTimer& since, int timeoutMs)
{
    while (!watch.painted() && since.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Records how late a 16 ms timer fires while it runs.
class LatenessProbe : public QObject {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTimerMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_worstMs = std::max(m_worstMs, double(now - m_last) / 1e6 - kTimerMs);
            m_last = now;
            m_maxThreads = std::max(m_maxThreads, int(BenchShow::processStatus("Threads:")));
            const int active = QThreadPool::globalInstance()->activeThreadCount();
            m_maxPoolActive = std::max(m_maxPoolActive, active);
            // Qt's paint jobs run on the thread kept free for painting.
            m_maxWorkActive = std::max(m_maxWorkActive, active - QtPaintJobs::running());
        });
    }
    void start()
    {
        m_worstMs = 0.0;
        m_last = -1;
        m_maxThreads = 0;
        m_maxPoolActive = 0;
        m_maxWorkActive = 0;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double worstMs() const { return m_worstMs; }
    int maxThreads() const { return m_maxThreads; }
    int maxPoolActive() const { return m_maxPoolActive; }
    int maxWorkActive() const { return m_maxWorkActive; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    double m_worstMs = 0.0;
    int m_maxThreads = 0;
    int m_maxPoolActive = 0;
    int m_maxWorkActive = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    // The heap as the program sets it in main().
    HeapPolicy::shareArenas();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "needs an X server: run it through tests/support/run-in-xvfb.sh\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir dir;
    BenchShow::useWindowEnvironment(dir, "dummy");
    QApplication app(argc, argv);
    Startup::setApplicationNames();
    Startup::limitGlobalThreadPool();
    // The parser's and the engine's warnings about the placeholder files are
    // not what is measured here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg || type == QtCriticalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    int cueCount = 10000;
    int parseCount = 1000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--cues")
            cueCount = args[i + 1].toInt();
        else if (args[i] == "--parse-cues")
            parseCount = args[i + 1].toInt();
    }

    if (!DatabaseManager::instance()->initialize(dir.filePath("bench.db"))) {
        std::fprintf(stderr, "database could not be opened\n");
        return 1;
    }

    std::printf("Storing two %d-cue playlists and making their files...\n", cueCount);
    std::fflush(stdout);
    const QStringList files = audioFiles(dir.filePath("audio"), cueCount);
    if (files.size() != cueCount) {
        std::fprintf(stderr, "could not make the audio files\n");
        return 1;
    }
    const int bigList = storePlaylist("big", files, cueCount, true);
    const int smallList = storePlaylist("small", files.mid(0, 10), 10, true);
    const int bareList = storePlaylist("bare", files, cueCount, false);
    if (bigList < 0 || smallList < 0 || bareList < 0) {
        std::fprintf(stderr, "could not store the playlists\n");
        return 1;
    }

    std::printf("Making %d audio files for the parse queue...\n", 40);
    std::fflush(stdout);
    QStringList audio;
    for (int i = 0; i < 40; ++i) {
        const bool mp3 = i % 2 == 0;
        const QString path = dir.filePath(QStringLiteral("audio/parse%1.%2").arg(i).arg(mp3 ? "mp3" : "wav"));
        const QStringList codec = mp3 ? QStringList{"-c:a", "libmp3lame", "-b:a", "192k"}
                                      : QStringList{"-c:a", "pcm_s16le"};
        if (!BenchAudio::makeNoiseFile(path, 5 + i % 5 * 5, codec)) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(path));
            return 1;
        }
        audio.append(path);
    }
    const int parseList = storePlaylist("parse", audio, parseCount, false);

    // --- 1. Switching -------------------------------------------------------
    CueManager* registry = CueManager::instance();
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("playlistGroup"));
    auto* tablePtr = window.findChild<QTableView*>(QStringLiteral("trackList"));
    auto* trackList = window.findChild<TrackListManager*>();
    if (!tree || !tablePtr || !trackList) {
        std::fprintf(stderr, "the window's controls were not found\n");
        return 1;
    }
    QTableView& table = *tablePtr;
    // The click on the playlist's row until the table holds its rows and has
    // painted them.
    PaintWatch tablePaint(table.viewport());
    auto clickTo = [&](int playlist, int rows) {
        tablePaint.arm([&] { return trackList->rowCount() == rows; });
        QElapsedTimer timer;
        timer.start();
        BenchShow::clickTreeRow(tree, playlist);
        untilPainted(tablePaint, timer, 20000);
        return double(timer.nsecsElapsed()) / 1e6;
    };
    const QString databasePath = dir.filePath("bench.db");
    auto dropDatabasePages = [&] {
        for (const QString& file : {databasePath, databasePath + "-wal"})
            BenchAudio::dropFromPageCache(file);
    };
    clickTo(smallList, 10);
    BenchRun::runEventsFor(300);
    // The first switch to each playlist: never shown, its data cold.
    dropDatabasePages();
    const double firstSwitch = clickTo(bigList, cueCount);
    std::vector<double> switches;
    for (int run = 0; run < 5; ++run) {
        clickTo(smallList, 10);
        BenchRun::runEventsFor(300);
        switches.push_back(clickTo(bigList, cueCount));
    }
    if (trackList->rowCount() != cueCount) {
        std::fprintf(stderr, "the table shows %d rows, not %d\n", trackList->rowCount(), cueCount);
        return 1;
    }
    // Cues without peaks are looked for in the database and queued.
    clickTo(smallList, 10);
    trackList->clearParseQueue();
    BenchRun::runEventsFor(300);
    dropDatabasePages();
    const double firstBareSwitch = clickTo(bareList, cueCount);
    std::vector<double> bareSwitches;
    for (int run = 0; run < 3; ++run) {
        clickTo(smallList, 10);
        trackList->clearParseQueue();
        BenchRun::runEventsFor(300);
        bareSwitches.push_back(clickTo(bareList, cueCount));
    }
    trackList->clearParseQueue();
    clickTo(bigList, cueCount);

    // The same cues in a plain QTableView on the same model: the model is
    // given the cue lists the registry holds, nothing else happens.
    auto cuesOf = [registry](int playlist) {
        QList<Cue*> list;
        for (int id : registry->getPlaylistCueIds(playlist))
            list.append(registry->getCue(id));
        return list;
    };
    const QList<Cue*> bigCues = cuesOf(bigList);
    const QList<Cue*> smallCues = cuesOf(smallList);
    QTableView plainTable;
    plainTable.resize(table.size());  // the same page as the window's table
    SongTableModel plainModel;
    plainTable.setModel(&plainModel);
    plainTable.show();
    if (!QTest::qWaitForWindowExposed(&plainTable)) {
        std::fprintf(stderr, "the plain table was not shown\n");
        return 1;
    }
    PaintWatch plainPaint(plainTable.viewport());
    std::vector<double> plainSwitches;
    for (int run = 0; run < 6; ++run) {
        plainModel.setCueList(smallCues);
        BenchRun::runEventsFor(50);
        plainPaint.arm([&] { return plainModel.rowCount() == int(bigCues.size()); });
        QElapsedTimer timer;
        timer.start();
        plainModel.setCueList(bigCues);
        untilPainted(plainPaint, timer, 20000);
        plainSwitches.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double plainFirstSwitch = plainSwitches.front();
    plainSwitches.erase(plainSwitches.begin());

    // --- 2. Painting a page --------------------------------------------------
    Cue* playing = trackList->cueAt(3);
    trackList->setCurrentCue(playing, true);
    trackList->model()->setPosition(playing, 60000);
    trackList->selectRow(5);
    table.viewport()->repaint();
    const int lookupsBefore = trackList->model()->fileExistence()->diskLookups();
    std::vector<double> paints;
    std::vector<double> plainPaints;
    for (int run = 0; run < 100; ++run) {
        paints.push_back(timeMs([&] { table.viewport()->repaint(); }));
        plainPaints.push_back(timeMs([&] { plainTable.viewport()->repaint(); }));
    }
    const int lookupsPerPaint = (trackList->model()->fileExistence()->diskLookups() - lookupsBefore) / 100;
    const int rowsOnPage = table.rowAt(table.viewport()->height() - 1) - table.rowAt(0) + 1;
    trackList->clearCurrentCue();
    clickTo(smallList, 10);
    trackList->clearParseQueue();

    // --- 3. The parse queue --------------------------------------------------

    LatenessProbe probe;
    BenchStallProbe machine;
    probe.start();
    machine.start();
    BenchRun::runEventsFor(2000);
    probe.stop();
    machine.stop();
    const double idleLatenessMs = probe.worstMs();
    const double idleMachineMs = machine.worstMs();
    const int idleThreads = probe.maxThreads();

    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    trackList->waveformParseQueue()->setParseFunction([&](const QString& path, WaveformParseJob& job) {
        const int now = ++running;
        int seen = maxRunning.load();
        while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
        }
        WaveformParser::Result result = WaveformParseQueue::parseFile(path, job);
        --running;
        return result;
    });

    WaveformParseQueue* queue = trackList->waveformParseQueue();
    probe.start();
    machine.start();
    QElapsedTimer wall;
    wall.start();
    BenchShow::clickTreeRow(tree, parseList);
    const double loadMs = double(wall.nsecsElapsed()) / 1e6;
    // The operator clicks through cues while the queue works.
    QTimer clicker;
    int clicked = 0;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        trackList->selectRow((clicked * 37) % trackList->rowCount());
        ++clicked;
    });
    clicker.start(150);
    // The window sleeps between events meanwhile, as it does for the operator.
    BenchRun::runEventsUntil(
        [queue] { return !queue->isParsing() && queue->queuedCues().isEmpty() && queue->windingDownCount() == 0; },
        600000);
    clicker.stop();
    const double queueMs = double(wall.nsecsElapsed()) / 1e6;
    probe.stop();
    machine.stop();
    int parsed = 0;
    for (int row = 0; row < trackList->rowCount(); ++row)
        parsed += trackList->hasCachedWaveform(trackList->cueAt(row)) ? 1 : 0;

    const int poolBound = QThreadPool::globalInstance()->maxThreadCount();
    std::printf("\nTrack list, %d rows, the window's table %d x %d\n", cueCount, table.width(), table.height());
    std::printf("first switch to a %d-cue playlist, a click on its row in the tree until the window painted its "
                "rows, its data cold: %.1f ms (target ≤ %.0f; baseline, a plain QTableView on the same model given "
                "the same %d cues, its first: %.1f ms)\n",
                cueCount, firstSwitch, kSwitchTargetMs, cueCount, plainFirstSwitch);
    std::printf("  warm switches back to it: median %.1f ms; the plain table's: median %.1f ms\n",
                BenchRun::median(switches), BenchRun::median(plainSwitches));
    std::printf("first switch to a %d-cue playlist without stored peaks, its data cold: %.1f ms (target ≤ %.0f; "
                "baseline as above: %.1f ms)\n",
                cueCount, firstBareSwitch, kSwitchTargetMs, plainFirstSwitch);
    std::printf("  warm switches back to it: median %.1f ms\n", BenchRun::median(bareSwitches));
    std::printf("paint a page of rows (%d rows, playing row on it): %.2f ms (target ≤ %.0f)\n", rowsOnPage,
                BenchRun::median(paints), kPaintTargetMs);
    std::printf("  baseline, the plain table's page: %.2f ms\n", BenchRun::median(plainPaints));
    std::printf("files looked up on disk per page paint: %d (target ≤ 0)\n", lookupsPerPaint);
    std::printf("16 ms timer worst lateness, parse queue on %d cues: %.1f ms (target ≤ %.0f)\n", parseCount,
                probe.worstMs(), kLatenessTargetMs);
    std::printf("  baseline, the same timer with the queue idle: %.1f ms\n", idleLatenessMs);
    std::printf("  the machine meanwhile: %s (queue idle: %.1f ms)\n", machine.describe().c_str(), idleMachineMs);
    std::printf("parses running at once: %d (target ≤ %d, the pool's bound %d)\n", maxRunning.load(),
                WaveformParseQueue::defaultParsesAtOnce() + WaveformParseQueue::windingDownAllowed(), poolBound);
    std::printf("pool threads busy with the program's work at once: %d (target ≤ %d: one of the pool's %d stays "
                "free for painting)\n",
                probe.maxWorkActive(), std::max(1, poolBound - 1), poolBound);
    std::printf("  with Qt's paint jobs, which run on the thread kept free: %d\n", probe.maxPoolActive());
    std::printf("process threads at most: %d (baseline, queue idle: %d)\n", probe.maxThreads(), idleThreads);
    std::printf("  %d of %d cues parsed in %.1f s (%d clicks on the way); the click on the playlist took %.1f ms\n",
                parsed, parseCount, queueMs / 1000.0, clicked, loadMs);

    return 0;
}
