// The cue table's import of audio files as the operator meets it, in the
// main window (offscreen): real 3-5 minute songs of their own (MP3 and FLAC,
// generated once and kept in the temporary folder, see
// BenchAudio::musicLibrary), their pages dropped from the page cache, dropped
// on the table of the selected empty playlist. Timed from the drop until
// every row shows its duration, and until every row has its waveform; over
// that span the worst lateness of a 16 ms GUI timer, with how late a thread
// that only sleeps woke up meanwhile (the machine's own stalls).
// Baselines, the same work the plain way in the same run: each file's header
// read with FFmpeg's own calls, one after another (the durations); and every
// file decoded by the ffmpeg command, as many at once as the program's pool
// has threads (the waveforms need every sample).
// Then, on the same files (their pages cached by now):
//   1. the same drop onto the middle of a shown playlist of 1 000 cues and
//      of 10 000 (shown with a click in the tree a second before), timed from
//      the drop until the table paints with the new rows, against the same
//      drop onto an empty playlist (it must not grow with the playlist's
//      length); five of each, taken in turns, medians compared;
//   2. the import call alone, 100 ms after the playlist was loaded into the
//      table, into the middle of the 10 000-cue playlist against the same
//      call (an insert at a row, which also selects the new rows) into an
//      empty one (the work the loaded playlist still has going between
//      events must not become the import's);
//   3. a dropped folder of the same files (walked on the GUI thread);
//   4. the check a replacement of a cue's audio makes of the new file on the
//      GUI thread (it opens it, starts decoding and reads its length), on a
//      10-minute MP3, against the same check through FFmpeg's calls.
//
//   ImportBench [--files N] [--growth-only]   (100 songs unless given;
//   --growth-only leaves out the first drop, the one timed until the
//   waveforms, and the replacement check)
#include "BenchAudio.h"
#include "BenchRun.h"
#include "BenchShow.h"
#include "BenchStallProbe.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "lists/AudioFileMatch.h"
#include "lists/SongTableModel.h"
#include "lists/TrackListManager.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "model/PlaylistGroup.h"
#include "settings/SettingsKeys.h"
#include "platform/HeapPolicy.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The files dragged over the table and dropped, as the window gets them.
void dropOn(QWidget* viewport, const QPoint& at, QMimeData& mime)
{
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &dropEvent);
}

constexpr int kTimerMs = 16;
constexpr double kStallTargetMs = 50.0;
constexpr double kDurationsTargetMs = 5000.0;
constexpr double kWaveformsOverPlain = 1.5;
constexpr double kGrowthTarget = 1.5;
constexpr double kCheckTargetMs = 16.0;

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
        });
    }
    void start()
    {
        m_worstMs = 0.0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double worstMs() const { return m_worstMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    double m_worstMs = 0.0;
};

int newPlaylist(const QString& name)
{
    PlaylistGroup group;
    group.name = name;
    int sortOrder = 0;
    DatabaseManager::instance()->getNextGroupSortOrder(sortOrder);
    return DatabaseManager::instance()->insertPlaylistGroup(group, sortOrder) ? group.id : -1;
}


// count stored cues in a new playlist, straight through the database.
int storePlaylist(const QString& name, const QList<QUrl>& files, int count)
{
    const int playlist = newPlaylist(name);
    DatabaseManager* db = DatabaseManager::instance();
    DatabaseTransaction transaction(db);
    for (int i = 0; i < count; ++i) {
        Cue cue(-1, QStringLiteral("%1 %2").arg(name).arg(i), files[i % files.size()].toLocalFile());
        cue.setDuration(500);
        cue.setColor(QStringLiteral("#4a5a6a"));
        cue.setWaveform(BenchShow::songPeaks(i));
        if (!cue.saveToDatabase(true) || !db->insertPlaylistSong(playlist, cue.id(), i))
            return -1;
    }
    return transaction.commit() ? playlist : -1;
}

// Drops each file's pages from the page cache; the share still resident.
double dropFromPageCache(const QStringList& paths)
{
    qint64 pages = 0;
    qint64 resident = 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    for (const QString& path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd < 0)
            continue;
        struct stat info {};
        ::fstat(fd, &info);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        void* map = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            std::vector<unsigned char> in(size_t((info.st_size + pageSize - 1) / pageSize));
            if (::mincore(map, size_t(info.st_size), in.data()) == 0) {
                pages += qint64(in.size());
                resident += std::count_if(in.begin(), in.end(), [](unsigned char p) { return p & 1; });
            }
            ::munmap(map, size_t(info.st_size));
        }
        ::close(fd);
    }
    return pages > 0 ? double(resident) / double(pages) : 1.0;
}

// The plain way to the durations: each file's header read with FFmpeg's own
// calls (open, find the stream), one after another. ms, or -1.
double plainDurationsMs(const QStringList& paths)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : paths) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
            return -1.0;
        const bool ok = avformat_find_stream_info(format, nullptr) >= 0 && format->duration > 0;
        avformat_close_input(&format);
        if (!ok)
            return -1.0;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

// The plain way to every sample: the ffmpeg command decoding each file, as
// many at once as threads. ms, or -1.
double plainDecodeAllMs(const QStringList& paths, int threads)
{
    QElapsedTimer timer;
    timer.start();
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = next++; i < paths.size(); i = next++) {
                if (BenchAudio::ffmpegDecodeMs(paths[i], QStringLiteral("/dev/null"), 1) < 0)
                    failed = true;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    return failed ? -1.0 : double(timer.nsecsElapsed()) / 1e6;
}

// The replacement check done the plain way: open, find the audio stream,
// decode its first 4096 frames, read the duration. The duration in ms, or -1.
qint64 plainFfmpegCheckMs(const QString& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return -1;
    qint64 duration = -1;
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
        ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
        : -1;
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (context && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0
        && avcodec_open2(context, codec, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int decoded = 0;
        while (decoded < 4096 && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(context, packet) >= 0) {
                while (avcodec_receive_frame(context, frame) >= 0)
                    decoded += frame->nb_samples;
            }
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (decoded > 0 && format->duration > 0)
            duration = format->duration / (AV_TIME_BASE / 1000);
    }
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return duration;
}

struct Drop {
    double returnedMs = -1.0;
    double durationsMs = -1.0;  // every row shows its duration
    double waveformsMs = -1.0;  // every row has its waveform
    double worstLatenessMs = 0.0;
    std::string machine;
    int rows = 0;
    int withDuration = 0;
    int withWaveform = 0;
};

// Drops the files on the table's viewport, as a file manager's drag does,
// and runs the window until every row has its duration and its waveform.
Drop dropOnTable(QTableView* table, TrackListManager* trackList, const QStringList& files)
{
    QList<QUrl> urls;
    for (const QString& file : files)
        urls.append(QUrl::fromLocalFile(file));
    QMimeData mime;
    mime.setUrls(urls);
    QWidget* viewport = table->viewport();
    const QPoint at = viewport->rect().center();
    Drop drop;
    LatenessProbe probe;
    BenchStallProbe machine;
    probe.start();
    machine.start();
    QElapsedTimer timer;
    timer.start();
    dropOn(viewport, at, mime);
    drop.returnedMs = double(timer.nsecsElapsed()) / 1e6;
    const int wanted = int(files.size());
    // Looked at every 5 ms with the window asleep between events, as it is
    // for the operator: a polling loop would take a core from the parses.
    BenchRun::runEventsUntil(
        [&] {
            const int rows = trackList->rowCount();
            if (rows < wanted)
                return false;
            int withDuration = 0;
            int withWaveform = 0;
            for (int row = 0; row < rows; ++row) {
                Cue* cue = trackList->cueAt(row);
                const QString shown =
                    table->model()->index(row, SongTableModel::DurationColumn).data(Qt::DisplayRole).toString();
                withDuration += cue && cue->durationMs() > 0 && shown != QLatin1String("--") ? 1 : 0;
                withWaveform += cue && (trackList->hasCachedWaveform(cue) || !cue->waveform().isEmpty()) ? 1 : 0;
            }
            drop.rows = rows;
            drop.withDuration = withDuration;
            drop.withWaveform = withWaveform;
            const double now = double(timer.nsecsElapsed()) / 1e6;
            if (drop.durationsMs < 0 && withDuration >= wanted)
                drop.durationsMs = now;
            if (drop.waveformsMs < 0 && withWaveform >= wanted)
                drop.waveformsMs = now;
            return drop.durationsMs >= 0 && drop.waveformsMs >= 0;
        },
        30 * 60 * 1000);
    probe.stop();
    machine.stop();
    drop.worstLatenessMs = probe.worstMs();
    drop.machine = machine.describe();
    return drop;
}

// Notes the first paint of a widget at which a condition holds.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* widget, std::function<bool()> condition, const QElapsedTimer& clock)
        : m_widget(widget)
        , m_condition(std::move(condition))
        , m_clock(clock)
    {
        widget->installEventFilter(this);
    }
    ~PaintWatch() override { m_widget->removeEventFilter(this); }
    double shownMs() const { return m_shownMs; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_shownMs < 0 && m_condition())
            m_shownMs = double(m_clock.nsecsElapsed()) / 1e6;
        return false;
    }

private:
    QWidget* m_widget;
    std::function<bool()> m_condition;
    const QElapsedTimer& m_clock;
    double m_shownMs = -1.0;
};

struct RowsShown {
    double ms = -1.0;  // from the drop until the table paints with the new rows in it
    int added = 0;
};

// Shows the playlist as the operator does, with a click on it in the tree,
// lets the window settle, then drops the files on the table: above row, or
// onto the empty table when row is negative. Timed until the table paints
// with the new rows in it.
RowsShown dropUntilRowsShown(QTreeView* tree, QTableView* table, TrackListManager* trackList, int playlist,
                             const QList<QUrl>& urls, int row)
{
    BenchShow::clickTreeRow(tree, playlist);
    // A drag from the file manager starts a while after the click.
    BenchRun::runEventsFor(1000);
    trackList->clearParseQueue();
    QWidget* viewport = table->viewport();
    QPoint at = viewport->rect().center();
    if (row >= 0) {
        const QModelIndex index = table->model()->index(row, 0);
        table->scrollTo(index, QAbstractItemView::PositionAtCenter);
        BenchRun::runEventsFor(200);
        // The upper quarter of the row: the files go in above it.
        at = QPoint(viewport->width() / 2, table->visualRect(index).top() + 1);
    }
    const int before = trackList->rowCount();
    const int wanted = before + int(urls.size());
    QMimeData mime;
    mime.setUrls(urls);
    QElapsedTimer timer;
    PaintWatch watch(viewport, [&] { return trackList->rowCount() >= wanted; }, timer);
    timer.start();
    dropOn(viewport, at, mime);
    BenchRun::runEventsUntil([&] { return watch.shownMs() >= 0; }, 60000);
    RowsShown shown;
    shown.ms = watch.shownMs();
    shown.added = trackList->rowCount() - before;
    trackList->clearParseQueue();
    BenchRun::runEventsFor(100);
    trackList->clearParseQueue();
    return shown;
}

// The import call alone on the GUI thread (the cues made, stored and shown
// in the table), 100 ms after the playlist was loaded into the table, into
// the playlist at row (-1: appended, as "+" does; a row: inserted there and
// selected, as a drop does); the parses it queues are cleared after it.
struct Call {
    double totalMs = 0.0;
    int added = 0;
};

Call importCall(TrackListManager* trackList, int playlist, const QList<QUrl>& urls, int row = -1)
{
    trackList->loadPlaylist(playlist);
    trackList->clearParseQueue();
    BenchRun::runEventsFor(100);
    const int before = trackList->rowCount();
    QElapsedTimer wall;
    wall.start();
    if (row < 0)
        trackList->importUrls(urls);
    else
        trackList->insertUrlsAt(urls, row);
    Call call;
    call.totalMs = double(wall.nsecsElapsed()) / 1e6;
    call.added = trackList->rowCount() - before;
    trackList->clearParseQueue();
    BenchRun::runEventsFor(100);
    trackList->clearParseQueue();
    return call;
}

}  // namespace

int main(int argc, char** argv)
{
    // The heap and the GUI thread's share of the CPU as the program sets
    // them in main(): the playlist's background work (decoding ahead, the
    // waveforms) runs at the normal share beside the window, as it does in
    // the program.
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

    int fileCount = 100;
    bool growthOnly = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--files" && i + 1 < args.size())
            fileCount = std::max(1, args[i + 1].toInt());
        growthOnly = growthOnly || args[i] == "--growth-only";
    }
    std::printf("Making (or finding, kept from an earlier run) %d songs of 3-5 minutes, MP3 and FLAC...\n", fileCount);
    std::fflush(stdout);
    QElapsedTimer making;
    making.start();
    const QStringList songs = BenchAudio::musicLibrary(fileCount, 180, 300);
    if (songs.size() != fileCount) {
        std::fprintf(stderr, "ffmpeg could not make the songs\n");
        return 1;
    }
    std::printf("  %.1f s; in %s\n", double(making.elapsed()) / 1000.0, qPrintable(QFileInfo(songs[0]).absolutePath()));
    QList<QUrl> songUrls;
    for (const QString& song : songs)
        songUrls.append(QUrl::fromLocalFile(song));

    if (!DatabaseManager::instance()->initialize(dir.filePath("bench.db"))) {
        std::fprintf(stderr, "database could not be opened\n");
        return 1;
    }
    const int target = newPlaylist(QStringLiteral("导入"));
    const int full = storePlaylist(QStringLiteral("full"), songUrls, 1000);
    const int huge = storePlaylist(QStringLiteral("huge"), songUrls, 10000);
    constexpr int kDropsEach = 5;
    // The calls into the long playlist vary with the decoding ahead that its
    // loading started, which runs beside them: nine of each keep one slow
    // call from setting the median.
    constexpr int kCallsEach = 9;
    QList<int> empties;
    for (int i = 0; i < kDropsEach + kCallsEach; ++i)
        empties.append(newPlaylist(QStringLiteral("empty %1").arg(i)));
    if (target < 0 || full < 0 || huge < 0 || empties.contains(-1)) {
        std::fprintf(stderr, "could not store the playlists\n");
        return 1;
    }
    QSettings().setValue(SettingsKeys::kLastSelectedPlaylistId, target);

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("playlistGroup"));
    auto* table = window.findChild<QTableView*>(QStringLiteral("trackList"));
    auto* trackList = window.findChild<TrackListManager*>();
    if (!tree || !table || !trackList) {
        std::fprintf(stderr, "the window's controls were not found\n");
        return 1;
    }
    BenchShow::clickTreeRow(tree, target);
    BenchRun::runEventsFor(500);
    if (trackList->rowCount() != 0) {
        std::fprintf(stderr, "the empty playlist is not shown\n");
        return 1;
    }
    LatenessProbe idle;
    idle.start();
    BenchRun::runEventsFor(1000);
    idle.stop();

    // --- The import as the operator meets it ---------------------------------
    Drop drop;
    double residentBefore = 0.0;
    double plainDurations = 0.0;
    double plainDecode = 0.0;
    const int poolThreads = QThreadPool::globalInstance()->maxThreadCount();
    if (!growthOnly) {
        residentBefore = dropFromPageCache(songs);
        drop = dropOnTable(table, trackList, songs);
        if (drop.durationsMs < 0 || drop.waveformsMs < 0) {
            std::fprintf(stderr, "after 30 min: %d rows, %d with their duration, %d with their waveform\n", drop.rows,
                         drop.withDuration, drop.withWaveform);
            return 1;
        }
        dropFromPageCache(songs);
        plainDurations = plainDurationsMs(songs);
        dropFromPageCache(songs);
        plainDecode = plainDecodeAllMs(songs, poolThreads);
        if (plainDurations < 0 || plainDecode < 0) {
            std::fprintf(stderr, "the plain way failed on the songs\n");
            return 1;
        }
    }

    // --- The drop onto a long playlist against an empty one --------------------
    std::vector<double> intoEmpty;
    std::vector<double> intoFull;
    std::vector<double> intoHuge;
    int addedEach = int(songUrls.size());
    for (int i = 0; i < kDropsEach; ++i) {
        const RowsShown empty = dropUntilRowsShown(tree, table, trackList, empties[i], songUrls, -1);
        const RowsShown middleOfFull = dropUntilRowsShown(tree, table, trackList, full, songUrls, 500);
        const RowsShown middleOfHuge = dropUntilRowsShown(tree, table, trackList, huge, songUrls, 5000);
        if (empty.ms < 0 || middleOfFull.ms < 0 || middleOfHuge.ms < 0) {
            std::fprintf(stderr, "a drop's rows were not shown within 60 s\n");
            return 1;
        }
        addedEach = std::min({addedEach, empty.added, middleOfFull.added, middleOfHuge.added});
        intoEmpty.push_back(empty.ms);
        intoFull.push_back(middleOfFull.ms);
        intoHuge.push_back(middleOfHuge.ms);
    }
    // The call alone, as soon after the playlist was loaded as a script
    // would make it.
    std::vector<double> callIntoEmpty;
    std::vector<double> callIntoHuge;
    for (int i = 0; i < kCallsEach; ++i) {
        const Call empty = importCall(trackList, empties[kDropsEach + i], songUrls, 0);
        const Call middleOfHuge = importCall(trackList, huge, songUrls, 5000);
        addedEach = std::min({addedEach, empty.added, middleOfHuge.added});
        callIntoEmpty.push_back(empty.totalMs);
        callIntoHuge.push_back(middleOfHuge.totalMs);
    }
    const QString folder = dir.filePath(QStringLiteral("dropped folder"));
    QDir().mkpath(folder);
    for (const QString& song : songs)
        QFile::link(song, QDir(folder).filePath(QFileInfo(song).fileName()));
    const Call folderDrop = importCall(trackList, newPlaylist(QStringLiteral("folder")), {QUrl::fromLocalFile(folder)});

    std::vector<double> checks;
    std::vector<double> plainChecks;
    if (!growthOnly) {
        std::printf("Encoding a 10-minute MP3...\n");
        std::fflush(stdout);
        const QString longMp3 = dir.filePath("long.mp3");
        if (!BenchAudio::makeNoiseFile(longMp3, 600, {"-c:a", "libmp3lame", "-b:a", "192k"})) {
            std::fprintf(stderr, "ffmpeg could not make the MP3\n");
            return 1;
        }
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer check;
            check.start();
            const bool decodes = AudioFileMatch::decodesAudio(longMp3);
            const QVariantMap info = AudioFileMatch::audioFileInfo(longMp3);
            checks.push_back(double(check.nsecsElapsed()) / 1e6);
            if (!decodes || info.value("duration").toLongLong() < 590000) {
                std::fprintf(stderr, "the MP3 did not check out\n");
                return 1;
            }
            check.start();
            if (plainFfmpegCheckMs(longMp3) < 590000) {
                std::fprintf(stderr, "FFmpeg could not check the MP3\n");
                return 1;
            }
            plainChecks.push_back(double(check.nsecsElapsed()) / 1e6);
        }
    }

    if (!growthOnly) {
        std::printf("\nImport of %d songs (3-5 min, MP3 and FLAC) dropped on the table of the main window; before the "
                    "drop %.0f %% of their pages were in the page cache\n",
                    fileCount, residentBefore * 100.0);
        std::printf("  the drop returned after %.0f ms; rows %d, with their duration %d, with their waveform %d\n",
                    drop.returnedMs, drop.rows, drop.withDuration, drop.withWaveform);
        std::printf("import durations shown, %d songs: %.0f ms from the drop (target ≤ %.0f ms; baseline, every header "
                    "read with FFmpeg's calls one after another: %.0f ms)\n",
                    fileCount, drop.durationsMs, kDurationsTargetMs, plainDurations);
        std::printf("import waveforms shown, %d songs: %.0f ms from the drop (target ≤ %.0f ms, %.1f x the baseline; "
                    "baseline, every file decoded by ffmpeg, %d at once: %.0f ms)\n",
                    fileCount, drop.waveformsMs, kWaveformsOverPlain * plainDecode, kWaveformsOverPlain, poolThreads,
                    plainDecode);
        std::printf("import 16 ms timer worst lateness, from the drop until the last waveform: %.1f ms (target ≤ %.0f; "
                    "baseline, the idle window: %.1f ms)\n",
                    drop.worstLatenessMs, kStallTargetMs, idle.worstMs());
        std::printf("  the machine meanwhile: %s\n", drop.machine.c_str());
    }

    std::printf("\nThe same %d songs dropped on the shown playlist, until the table paints with the new rows; "
                "%d added each time\n",
                fileCount, addedEach);
    BenchRun::printRuns("onto an empty playlist", intoEmpty);
    BenchRun::printRuns("above row 500 of a 1000-cue playlist", intoFull);
    BenchRun::printRuns("above row 5000 of a 10000-cue playlist", intoHuge);
    const double emptyMs = BenchRun::median(intoEmpty);
    std::printf("import drop until the rows show, 1000-cue playlist / empty playlist: %.2f x (target ≤ %.1f; "
                "baseline, the same drop onto an empty playlist: %.0f ms)\n",
                BenchRun::median(intoFull) / std::max(emptyMs, 1.0), kGrowthTarget, emptyMs);
    std::printf("import drop until the rows show, 10000-cue playlist / empty playlist: %.2f x (target ≤ %.1f; "
                "baseline, the same drop onto an empty playlist: %.0f ms)\n",
                BenchRun::median(intoHuge) / std::max(emptyMs, 1.0), kGrowthTarget, emptyMs);
    std::printf("\nThe import call alone, 100 ms after the playlist was loaded, the same %d songs\n", fileCount);
    BenchRun::printRuns("into an empty playlist", callIntoEmpty);
    BenchRun::printRuns("into row 5000 of a 10000-cue playlist", callIntoHuge);
    const double emptyCallMs = BenchRun::median(callIntoEmpty);
    std::printf("import call, 10000-cue playlist / empty playlist: %.2f x (target ≤ %.1f; baseline, the same call "
                "into an empty playlist: %.0f ms)\n",
                BenchRun::median(callIntoHuge) / std::max(emptyCallMs, 1.0), kGrowthTarget, emptyCallMs);
    std::printf("import call, a dropped folder of the %d songs: %.0f ms, %d added\n", fileCount, folderDrop.totalMs,
                folderDrop.added);
    if (!growthOnly) {
        std::printf("check of a replacement file on the GUI thread, 10-minute MP3: %.1f ms (target ≤ %.0f; baseline, "
                    "the same check through FFmpeg's calls directly: %.1f ms)\n",
                    BenchRun::median(checks), kCheckTargetMs, BenchRun::median(plainChecks));
    }
    return 0;
}
