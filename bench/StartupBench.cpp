// Start-up of the program with a large database, timed from outside as a
// user meets it: 10 000 stored cues in 50 playlists, each cue with the peaks
// of a varied signal stored as its waveform (about 4 KB compressed each) and
// a real 44.1 kHz stereo MP3 file behind it, the last playlist and cue
// selected when the program was last closed. The real executable is started
// (fork and exec) on an X server of the benchmark's own (Xvfb), its sound
// going to a private PulseAudio server (a null sink), as on a show machine.
// The database's pages are dropped from the page cache before every start
// (the program and its libraries stay cached, as on a machine that ran it
// before).
//
// Timed until the window is finished: it shows what it shows for good (the
// playlist's rows, the selected cue, its waveform strip; the window's pixels
// read every few ms match those it shows 6 s after its start, a reference
// taken in the same run) and its output is open (the PulseAudio server made
// its playback stream). Beside it, when the rows were first painted (what
// this bench timed before). The same with an empty database in the same run
// is the baseline the target is set against; a bare Qt main window of the
// same size (BareQtWindow) shows what Qt and the X connection cost.
//
// A second library holds the same cues stored without their lengths and
// peaks, as a large M3U8 import stores them until the files' headers are
// read: its rows must come as soon, the lengths coming in behind them; its
// waveform strip waits for a decode of the selected cue's whole file, which
// the plain way (ffmpeg decoding that file, timed in the same run) adds to
// the target. A third holds the peaks but not the lengths: its rows and
// strip wait for the lengths, which wait for FFmpeg's libraries; the plain
// way to a length (PlainLengthRead, a process linked to them reading the
// file's header) adds to its target.
//
// While the lengths come in, the window must go on answering: the longest
// turn of its event loop from its first paint until 10 s after the start, the
// window built as main() builds it in a process of its own (this benchmark
// started again with --window-stall) on the same X server and libraries,
// beside the same with stored lengths and how late a thread that only
// sleeps woke up meanwhile in those processes.
//
// --also BUILD times another build (an older one, say: its app/corvelle
// and bench/StartupBench) in the same runs, on the same libraries, each
// start after this build's.
//
//   StartupBench [--cues N] [--playlists N] [--runs N] [--display N] [--keep | --reuse FOLDER] [--also BUILD]
//   (a display number of its own for Xvfb; 173 unless given)
#include "BenchAudio.h"
#include "BenchPulse.h"
#include "BenchRun.h"
#include "BenchStallProbe.h"
#include "app/AfterFirstPaint.h"
#include "app/DatabaseStartup.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "audiofile/FfmpegLibrary.h"
#include "platform/FontLanguage.h"
#include "platform/HeapPolicy.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/PlaylistGroup.h"
#include "settings/SettingsKeys.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kTargetMs = 300.0;
constexpr double kStallTargetMs = 50.0;
constexpr qint64 kStallWatchMs = 10000;

int argument(const QStringList& args, const QString& name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

// The peaks of a varied signal, as the waveform parser gives them for music:
// phrases of different loudness, beats, quiet passages, normalised to 1.
QList<float> musicLikePeaks(quint32 seed)
{
    QRandomGenerator rng(seed);
    QList<float> peaks(Cue::kWaveformTargetPoints);
    int i = 0;
    while (i < peaks.size()) {
        const int phrase = 40 + int(rng.bounded(260));
        const double level = 0.15 + rng.generateDouble() * 0.85;
        const double beat = 4 + rng.bounded(12);
        for (int k = 0; k < phrase && i < peaks.size(); ++k, ++i) {
            const double pulse = 0.75 + 0.25 * std::cos(2.0 * M_PI * double(k) / beat);
            peaks[i] = float(level * pulse * (0.55 + 0.45 * rng.generateDouble()));
        }
    }
    const float top = *std::max_element(peaks.cbegin(), peaks.cend());
    for (float& v : peaks)
        v /= top;
    return peaks;
}

bool storeLibrary(const QString& folder, const QString& audio, int cueCount, int playlistCount, int* lastPlaylist,
                  int* lastRows, int* selectedCue, bool withLengths = true)
{
    DatabaseManager* db = DatabaseManager::instance();
    QDir().mkpath(folder);
    const int perList = cueCount / playlistCount;
    int made = 0;
    for (int list = 0; list < playlistCount; ++list) {
        PlaylistGroup group;
        group.name = QStringLiteral("第%1场").arg(list + 1);
        int sortOrder = 0;
        db->getNextGroupSortOrder(sortOrder);
        if (!db->insertPlaylistGroup(group, sortOrder))
            return false;
        const int count = list + 1 == playlistCount ? cueCount - made : perList;
        if (!db->beginTransaction())
            return false;
        for (int i = 0; i < count; ++i, ++made) {
            // Every cue a file of its own name: hard links of one real MP3.
            const QString path = QStringLiteral("%1/track %2.mp3").arg(folder).arg(made, 5, 10, QLatin1Char('0'));
            if (::link(QFile::encodeName(audio).constData(), QFile::encodeName(path).constData()) != 0
                && !QFile::exists(path))
                return false;
            Cue cue(-1, QStringLiteral("Cue %1").arg(made), path);
            if (withLengths) {
                cue.setDuration(180000);
                cue.setLoopRange(0, 180000, true);
                cue.setColor(made % 7 == 0 ? QStringLiteral("#4a5a6a") : QString());
                cue.setWaveform(musicLikePeaks(quint32(made + 1)));
            }
            if (!cue.saveToDatabase(true) || !db->insertPlaylistSong(group.id, cue.id(), i))
                return false;
            if (i == 2)
                *selectedCue = cue.id();  // the third row was selected when the program closed
        }
        if (!db->commitTransaction())
            return false;
        *lastPlaylist = group.id;
        *lastRows = count;
    }
    return true;
}

// The benchmark's own X server.
class Xvfb {
public:
    explicit Xvfb(int display) : m_display(display) {}
    ~Xvfb()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(3000)) {
                m_server.kill();
                m_server.waitForFinished();
            }
        }
    }

    bool start()
    {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(m_display);
        if (QFile::exists(socket)) {
            std::fprintf(stderr, "display :%d is taken; choose another with --display\n", m_display);
            return false;
        }
        // A black root: a window that is mapped but not painted yet shows black.
        m_server.start("Xvfb", {name(), "-screen", "0", "1600x1000x24", "-br", "-nolisten", "tcp"});
        if (!m_server.waitForStarted(5000))
            return false;
        for (int i = 0; i < 500 && !QFile::exists(socket); ++i)
            QThread::msleep(10);
        m_connection = xcb_connect(name().toLatin1().constData(), nullptr);
        if (!m_connection || xcb_connection_has_error(m_connection))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        return true;
    }

    QString name() const { return QStringLiteral(":%1").arg(m_display); }

    // A viewable top-level window at least the size of a main window, or 0.
    xcb_window_t mainWindow(int* width, int* height)
    {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return 0;
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && !found; --i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!viewable)
                continue;
            xcb_get_geometry_reply_t* geometry =
                xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, children[i]), nullptr);
            if (geometry && geometry->width >= 600 && geometry->height >= 400) {
                found = children[i];
                *width = geometry->width;
                *height = geometry->height;
            }
            std::free(geometry);
        }
        std::free(tree);
        return found;
    }

    // One row of the window's pixels (0x00RRGGBB each); empty when it fails.
    std::vector<quint32> row(xcb_window_t window, int y, int width)
    {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, qint16(y), quint16(width), 1, ~0u),
            nullptr);
        std::vector<quint32> pixels;
        if (image && xcb_get_image_data_length(image) >= width * 4) {
            const auto* data = reinterpret_cast<const quint32*>(xcb_get_image_data(image));
            pixels.assign(data, data + width);
        }
        std::free(image);
        return pixels;
    }

    // The window's pixels (0x00RRGGBB each, row after row); empty when it fails.
    std::vector<quint32> image(xcb_window_t window, int width, int height)
    {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, quint16(width), quint16(height), ~0u),
            nullptr);
        std::vector<quint32> pixels;
        if (image && xcb_get_image_data_length(image) >= width * height * 4) {
            const auto* data = reinterpret_cast<const quint32*>(xcb_get_image_data(image));
            pixels.resize(size_t(width) * size_t(height));
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = data[i] & 0xffffff;
        }
        std::free(image);
        return pixels;
    }

private:
    int m_display;
    QProcess m_server;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

bool bright(quint32 pixel)
{
    return ((pixel >> 16) & 0xff) > 0x90 || ((pixel >> 8) & 0xff) > 0x90 || (pixel & 0xff) > 0x90;
}

// The database's pages leave the page cache (written out first, as dropping
// only takes clean pages): the program reads it from the disk, as after a
// reboot.
void dropFromPageCache(const QString& databasePath)
{
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const int fd = ::open(QFile::encodeName(databasePath + suffix).constData(), O_RDONLY);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// A window's pixels are those of the reference when all but a few (a text
// cursor, say) are the same.
bool matches(const std::vector<quint32>& image, const std::vector<quint32>& reference)
{
    if (image.empty() || image.size() != reference.size())
        return false;
    size_t differ = 0;
    const size_t allowed = image.size() / 500;
    for (size_t i = 0; i < image.size(); ++i) {
        if (image[i] != reference[i] && ++differ > allowed)
            return false;
    }
    return true;
}

struct StartTimes {
    double paintedMs = -1.0;   // mapped and painted (with rows: the table's rows drawn)
    double shownMs = -1.0;     // its pixels are the reference's
    double outputMs = -1.0;    // its playback stream was made
    double finishedMs() const { return shownMs < 0 || outputMs < 0 ? -1.0 : std::max(shownMs, outputMs); }
};

// Starts the program and times it. With rows, painted means the table's
// rows are drawn as well: bright text pixels on rows below the header, left
// of the playlist panel. With a reference, until the window's pixels are the
// reference's; with reference null and capture given, the window as it is
// 6 s after the start is captured into capture (the reference of later runs).
StartTimes timeStart(Xvfb& x, const QString& program, const QProcessEnvironment& env, bool rows,
                     const std::vector<quint32>* reference, const BenchPulse::StreamWatcher* streams,
                     std::vector<quint32>* capture = nullptr)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    StartTimes times;
    const double t0 = BenchPulse::nowNs();
    QElapsedTimer timer;
    timer.start();
    child.start(program, {});
    auto done = [&] {
        if (capture)
            return timer.elapsed() >= 6000;
        return times.paintedMs >= 0 && (!reference || times.shownMs >= 0) && (!streams || times.outputMs >= 0);
    };
    while (timer.elapsed() < 30000 && !done()) {
        if (child.state() == QProcess::NotRunning)
            break;
        const double now = double(timer.nsecsElapsed()) / 1e6;
        if (streams && times.outputMs < 0) {
            const double made = streams->firstStreamAfter(t0);
            if (made >= 0)
                times.outputMs = (made - t0) / 1e6;
        }
        int width = 0;
        int height = 0;
        const xcb_window_t window = x.mainWindow(&width, &height);
        if (window && times.paintedMs < 0) {
            bool painted = false;
            // Rows across the window: any painted (non-black) pixel.
            for (double at : {0.12, 0.3, 0.5, 0.7, 0.9}) {
                const std::vector<quint32> line = x.row(window, int(at * height), width);
                painted = painted || std::any_of(line.cbegin(), line.cend(), [](quint32 p) { return (p & 0xffffff) != 0; });
            }
            if (painted && rows) {
                // Rows of text in the table (the first rows below its header).
                bool text = false;
                for (int y = 45; y < 140 && !text; y += 3) {
                    const std::vector<quint32> line = x.row(window, y, std::max(1, width - 300));
                    text = std::any_of(line.cbegin(), line.cend(), bright);
                }
                painted = text;
            }
            if (painted)
                times.paintedMs = now;
        }
        if (window && reference && times.shownMs < 0 && matches(x.image(window, width, height), *reference))
            times.shownMs = now;
        if (capture && window && timer.elapsed() >= 5900)
            *capture = x.image(window, width, height);
        if (!done())
            QThread::usleep(500);
    }
    if (times.paintedMs < 0 || (reference && times.shownMs < 0))
        std::fprintf(stderr, "%s: no finished window (state %d, exit %d)\n", qPrintable(program), int(child.state()),
                     child.exitCode());
    child.terminate();
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished();
    }
    return times;
}

// The window as main() builds it, in a process of its own started by the
// benchmark (--window-stall) on its X server, over the library its
// environment names: the longest its event loop was held, from the window's
// first paint until kStallWatchMs after the process started, on stdout as
// "stall MS machine MS".
int windowStallRun(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    HeapPolicy::shareArenas();
    FfmpegLibrary::holdWorkers(2000);
    FontLanguage::useSimplifiedChinese();
    QApplication app(argc, argv);
    Startup::limitGlobalThreadPool();
    Startup::installUiTranslator(app);
    Startup::setApplicationNames();
    if (!DatabaseStartup::open(DatabaseManager::instance()))
        return 1;
    double longestMs = 0.0;
    BenchStallProbe machine;
    {
        MainWindow window;
        window.show();
        // A timer of no interval runs once a turn: the time between two of
        // its runs is how long the turn between them held the loop. Timed
        // from the window's first paint on (the turn of that paint is the
        // window's build, the same whatever the library holds).
        QElapsedTimer sinceTurn;
        QTimer turns;
        turns.setInterval(0);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            if (sinceTurn.isValid())
                longestMs = std::max(longestMs, double(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
        });
        AfterFirstPaint::run(&window, [&turns, &machine] {
            FfmpegLibrary::warmUp();
            turns.start();
            machine.start();
        });
        QTimer::singleShot(std::max<qint64>(0, kStallWatchMs - sinceStart.elapsed()), &app, &QCoreApplication::quit);
        app.exec();
        machine.stop();
    }
    std::printf("stall %.3f machine %.3f\n", longestMs, machine.worstMs());
    return 0;
}

// The longest GUI stall of a start over the library of env (bench: this
// benchmark or another build's), or -1 when it failed; the machine's own
// in machineMs.
double longestStall(const QString& bench, const QProcessEnvironment& env, double* machineMs)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(bench, {QStringLiteral("--window-stall")});
    if (!child.waitForFinished(kStallWatchMs + 30000)) {
        child.kill();
        child.waitForFinished();
        return -1.0;
    }
    const QStringList words = QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char(' '));
    const int at = int(words.lastIndexOf(QStringLiteral("stall")));
    if (at < 0 || at + 3 >= words.size())
        return -1.0;
    *machineMs = std::max(*machineMs, words.at(at + 3).trimmed().toDouble());
    return words.at(at + 1).toDouble();
}

// A process run to its end, in ms; -1 when it fails.
double processMs(const QString& program, const QStringList& arguments)
{
    QProcess child;
    child.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    const bool ok = child.waitForFinished(30000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return ok ? double(timer.nsecsElapsed()) / 1e6 : -1.0;
}

// Cues of the database that have a length.
int cuesWithLength(const QString& databasePath)
{
    DatabaseManager* db = DatabaseManager::instance();
    if (!db->initialize(databasePath))
        return -1;
    QSqlQuery query = db->execute(QStringLiteral("SELECT COUNT(*) FROM songs WHERE duration > 0"));
    const int count = query.next() ? query.value(0).toInt() : -1;
    query = QSqlQuery();
    db->close();
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--window-stall")
        return windowStallRun(argc, argv);
    QTemporaryDir dir;
    // --reuse FOLDER: the library a run with --keep left there.
    QString folder = dir.path();
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--reuse")
            folder = QFile::decodeName(argv[i + 1]);
    }
    const bool reuse = folder != dir.path();
    // The program finds its database and settings at their default places
    // under these folders.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder + "/data"));
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int cueCount = argument(args, QStringLiteral("--cues"), 10000);
    const int playlistCount = std::max(1, argument(args, QStringLiteral("--playlists"), 50));
    const int runs = std::max(1, argument(args, QStringLiteral("--runs"), 9));
    const int display = argument(args, QStringLiteral("--display"), 173);
    // Keeps the database, settings and files for a look afterwards.
    if (args.contains(QStringLiteral("--keep"))) {
        dir.setAutoRemove(false);
        std::printf("Keeping %s\n", qPrintable(dir.path()));
    }
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg || type == QtCriticalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    const QString here = QCoreApplication::applicationDirPath();
    const QString programPath = QDir(here).filePath("../app/corvelle");
    const QString barePath = QDir(here).filePath("BareQtWindow");
    const QString lengthReadPath = QDir(here).filePath("PlainLengthRead");
    if (!QFileInfo(programPath).isExecutable() || !QFileInfo(barePath).isExecutable()
        || !QFileInfo(lengthReadPath).isExecutable()) {
        std::fprintf(stderr, "needs %s, %s and %s (build them first)\n", qPrintable(programPath), qPrintable(barePath),
                     qPrintable(lengthReadPath));
        return 1;
    }
    const qsizetype alsoAt = args.indexOf(QStringLiteral("--also"));
    const QString otherBuild = alsoAt >= 0 && alsoAt + 1 < args.size() ? args.at(alsoAt + 1) : QString();
    const QString otherPath = otherBuild.isEmpty() ? QString() : QDir(otherBuild).filePath("app/corvelle");
    const QString otherBench = otherBuild.isEmpty() ? QString() : QDir(otherBuild).filePath("bench/StartupBench");
    if (!otherBuild.isEmpty() && (!QFileInfo(otherPath).isExecutable() || !QFileInfo(otherBench).isExecutable())) {
        std::fprintf(stderr, "%s holds no app/corvelle and bench/StartupBench\n", qPrintable(otherBuild));
        return 1;
    }

    int lastRows = cueCount / playlistCount;
    if (!reuse) {
        std::printf("Storing %d cues in %d playlists...\n", cueCount, playlistCount);
        std::fflush(stdout);
        const QString audio = dir.filePath("song.mp3");
        if (!BenchAudio::makeNoiseFile(audio, 180, {"-c:a", "libmp3lame", "-b:a", "192k"})) {
            std::fprintf(stderr, "ffmpeg could not make the audio file\n");
            return 1;
        }
        Startup::setApplicationNames();
        if (!DatabaseManager::instance()->initialize(QString())) {
            std::fprintf(stderr, "database could not be opened\n");
            return 1;
        }
        const QString dbPath = DatabaseManager::instance()->databasePath();
        int lastPlaylist = -1;
        int selectedCue = -1;
        if (!storeLibrary(dir.filePath("audio"), audio, cueCount, playlistCount, &lastPlaylist, &lastRows,
                          &selectedCue)) {
            std::fprintf(stderr, "could not store the library\n");
            return 1;
        }
        DatabaseManager::instance()->close();
        QSettings().setValue(SettingsKeys::kLastSelectedPlaylistId, lastPlaylist);
        QSettings().setValue(SettingsKeys::kLastSelectedCueId, selectedCue);
        QSettings().sync();
        std::printf("  database %.1f MB\n", double(QFileInfo(dbPath).size()) / 1e6);
    }
    // The same cues without lengths, in a library of their own.
    const QString unmeasuredFolder = folder + QStringLiteral("/unmeasured");
    const QString unmeasuredDatabase = unmeasuredFolder + QStringLiteral("/data/Vostrand/Corvelle/playlist_data.db");
    if (!QFileInfo::exists(unmeasuredDatabase)) {
        std::printf("Storing %d cues without lengths in %d playlists...\n", cueCount, playlistCount);
        std::fflush(stdout);
        QDir().mkpath(QFileInfo(unmeasuredDatabase).absolutePath());
        const QString audio = folder + QStringLiteral("/song.mp3");
        if (!QFileInfo::exists(audio) && !BenchAudio::makeNoiseFile(audio, 180, {"-c:a", "libmp3lame", "-b:a", "192k"})) {
            std::fprintf(stderr, "ffmpeg could not make the audio file\n");
            return 1;
        }
        int lastPlaylist = -1;
        int selectedCue = -1;
        int rows = 0;
        if (!DatabaseManager::instance()->initialize(unmeasuredDatabase)
            || !storeLibrary(folder + QStringLiteral("/audio"), audio, cueCount, playlistCount, &lastPlaylist, &rows,
                             &selectedCue, false)) {
            std::fprintf(stderr, "could not store the library without lengths\n");
            return 1;
        }
        DatabaseManager::instance()->close();
        QSettings settings(unmeasuredFolder + QStringLiteral("/config/Vostrand/Corvelle.conf"), QSettings::IniFormat);
        settings.setValue(SettingsKeys::kLastSelectedPlaylistId, lastPlaylist);
        settings.setValue(SettingsKeys::kLastSelectedCueId, selectedCue);
        settings.sync();
    }
    QString databasePath;
    for (QDirIterator it(folder + "/data", {QStringLiteral("playlist_data.db")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        databasePath = it.next();
    // The same library with its peaks kept and its lengths forgotten: what
    // the lengths alone cost, apart from the selected cue's whole decode
    // that a strip without stored peaks waits for.
    const QString peaksKeptFolder = folder + QStringLiteral("/unmeasured-peaks-kept");
    const QString peaksKeptDatabase = peaksKeptFolder + QStringLiteral("/data/Vostrand/Corvelle/playlist_data.db");
    if (!QFileInfo::exists(peaksKeptDatabase)) {
        QDir().mkpath(QFileInfo(peaksKeptDatabase).absolutePath());
        QDir().mkpath(peaksKeptFolder + QStringLiteral("/config/Vostrand"));
        if (!QFile::copy(databasePath, peaksKeptDatabase)
            || !QFile::copy(folder + QStringLiteral("/config/Vostrand/Corvelle.conf"),
                            peaksKeptFolder + QStringLiteral("/config/Vostrand/Corvelle.conf"))) {
            std::fprintf(stderr, "could not copy the library for its lengths alone\n");
            return 1;
        }
    }
    // The baseline: the same program on an empty database (made at its first start).
    const QString emptyFolder = dir.filePath("empty");
    QDir().mkpath(emptyFolder);

    Xvfb x(display);
    if (!x.start()) {
        std::fprintf(stderr, "Xvfb %s did not start\n", qPrintable(x.name()));
        return 1;
    }
    // The output is the one a show machine has: a PulseAudio server.
    BenchPulse::Server server;
    if (!server.start(dir.filePath("pulse-server"), QStringLiteral("startup_bench"))) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return 1;
    }
    BenchPulse::StreamWatcher streams;
    if (!streams.start()) {
        std::fprintf(stderr, "the PulseAudio server cannot be watched\n");
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;*.warning=false"));
    env.remove(QStringLiteral("SDL_AUDIODRIVER"));
    env.remove(QStringLiteral("CORVELLE_AUDIO_OUTPUT"));
    QProcessEnvironment emptyEnv = env;
    emptyEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), emptyFolder + "/config");
    emptyEnv.insert(QStringLiteral("XDG_DATA_HOME"), emptyFolder + "/data");
    QProcessEnvironment unmeasuredEnv = env;
    unmeasuredEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), unmeasuredFolder + "/config");
    unmeasuredEnv.insert(QStringLiteral("XDG_DATA_HOME"), unmeasuredFolder + "/data");
    QProcessEnvironment peaksKeptEnv = env;
    peaksKeptEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), peaksKeptFolder + "/config");
    peaksKeptEnv.insert(QStringLiteral("XDG_DATA_HOME"), peaksKeptFolder + "/data");

    // The window each shows once it has settled, and the empty database made.
    std::vector<quint32> fullReference;
    std::vector<quint32> emptyReference;
    std::vector<quint32> unmeasuredReference;
    std::vector<quint32> peaksKeptReference;
    // Each start finds the lengths and peaks unread again (a start reads
    // and stores them).
    auto forgetLengths = [&] {
        DatabaseManager* db = DatabaseManager::instance();
        const bool done = db->initialize(unmeasuredDatabase)
            && !db->execute(QStringLiteral("UPDATE songs SET duration = 0, loop_end_ms = 0")).lastError().isValid()
            && !db->execute(QStringLiteral("DELETE FROM waveform_data")).lastError().isValid();
        db->close();
        return done;
    };
    auto forgetLengthsOnly = [&] {
        DatabaseManager* db = DatabaseManager::instance();
        const bool done = db->initialize(peaksKeptDatabase)
            && !db->execute(QStringLiteral("UPDATE songs SET duration = 0, loop_end_ms = 0")).lastError().isValid();
        db->close();
        return done;
    };
    if (!forgetLengths() || !forgetLengthsOnly())
        return 1;
    timeStart(x, barePath, env, false, nullptr, nullptr);
    timeStart(x, programPath, emptyEnv, false, nullptr, nullptr, &emptyReference);
    timeStart(x, programPath, env, true, nullptr, nullptr, &fullReference);
    timeStart(x, programPath, unmeasuredEnv, true, nullptr, nullptr, &unmeasuredReference);
    timeStart(x, programPath, peaksKeptEnv, true, nullptr, nullptr, &peaksKeptReference);
    if (fullReference.empty() || emptyReference.empty() || unmeasuredReference.empty() || peaksKeptReference.empty()) {
        std::fprintf(stderr, "the program's window could not be captured\n");
        return 1;
    }
    QString emptyDatabase;
    for (QDirIterator it(emptyFolder + "/data", {QStringLiteral("playlist_data.db")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        emptyDatabase = it.next();

    std::vector<double> bare;
    std::vector<double> fullFinished, fullRows, fullShown, fullOutput;
    std::vector<double> emptyFinished, emptyShown, emptyOutput;
    std::vector<double> unmeasuredFinished, unmeasuredRows, unmeasuredShown, unmeasuredOutput;
    std::vector<double> peaksKeptFinished, peaksKeptRows, peaksKeptShown, peaksKeptOutput;
    // The other build's, when one is given.
    std::vector<double> otherEmptyFinished, otherFullFinished, otherUnmeasuredFinished, otherUnmeasuredRows,
        otherPeaksKeptFinished;
    int otherPeaksKeptUnsettled = 0;
    for (int run = 0; run < runs; ++run) {
        const StartTimes b = timeStart(x, barePath, env, false, nullptr, nullptr);
        QThread::msleep(200);
        dropFromPageCache(emptyDatabase);
        const StartTimes e = timeStart(x, programPath, emptyEnv, false, &emptyReference, &streams);
        QThread::msleep(200);
        dropFromPageCache(databasePath);
        const StartTimes p = timeStart(x, programPath, env, true, &fullReference, &streams);
        QThread::msleep(200);
        // A start over the lengths left unread: the library as an import
        // that was closed before the headers were read leaves it.
        if (!forgetLengths())
            return 1;
        dropFromPageCache(unmeasuredDatabase);
        const StartTimes u = timeStart(x, programPath, unmeasuredEnv, true, &unmeasuredReference, &streams);
        QThread::msleep(200);
        if (!forgetLengthsOnly())
            return 1;
        dropFromPageCache(peaksKeptDatabase);
        const StartTimes k = timeStart(x, programPath, peaksKeptEnv, true, &peaksKeptReference, &streams);
        QThread::msleep(200);
        if (b.paintedMs < 0 || e.finishedMs() < 0 || p.finishedMs() < 0 || u.finishedMs() < 0 || k.finishedMs() < 0)
            return 1;
        peaksKeptFinished.push_back(k.finishedMs());
        peaksKeptRows.push_back(k.paintedMs);
        peaksKeptShown.push_back(k.shownMs);
        peaksKeptOutput.push_back(k.outputMs);
        if (!otherPath.isEmpty()) {
            dropFromPageCache(emptyDatabase);
            const StartTimes oe = timeStart(x, otherPath, emptyEnv, false, &emptyReference, &streams);
            QThread::msleep(200);
            dropFromPageCache(databasePath);
            const StartTimes op = timeStart(x, otherPath, env, true, &fullReference, &streams);
            QThread::msleep(200);
            if (!forgetLengths())
                return 1;
            dropFromPageCache(unmeasuredDatabase);
            const StartTimes ou = timeStart(x, otherPath, unmeasuredEnv, true, &unmeasuredReference, &streams);
            QThread::msleep(200);
            if (oe.finishedMs() < 0 || op.finishedMs() < 0 || ou.finishedMs() < 0)
                return 1;
            // A build whose window never comes to show what this one shows
            // (other lengths, say) is tried once.
            if (otherPeaksKeptUnsettled == 0) {
                if (!forgetLengthsOnly())
                    return 1;
                dropFromPageCache(peaksKeptDatabase);
                const StartTimes ok = timeStart(x, otherPath, peaksKeptEnv, true, &peaksKeptReference, &streams);
                QThread::msleep(200);
                if (ok.finishedMs() < 0)
                    ++otherPeaksKeptUnsettled;
                else
                    otherPeaksKeptFinished.push_back(ok.finishedMs());
            }
            otherEmptyFinished.push_back(oe.finishedMs());
            otherFullFinished.push_back(op.finishedMs());
            otherUnmeasuredFinished.push_back(ou.finishedMs());
            otherUnmeasuredRows.push_back(ou.paintedMs);
        }
        unmeasuredFinished.push_back(u.finishedMs());
        unmeasuredRows.push_back(u.paintedMs);
        unmeasuredShown.push_back(u.shownMs);
        unmeasuredOutput.push_back(u.outputMs);
        bare.push_back(b.paintedMs);
        emptyFinished.push_back(e.finishedMs());
        emptyShown.push_back(e.shownMs);
        emptyOutput.push_back(e.outputMs);
        fullFinished.push_back(p.finishedMs());
        fullRows.push_back(p.paintedMs);
        fullShown.push_back(p.shownMs);
        fullOutput.push_back(p.outputMs);
    }

    // The window answering while the lengths come in: a few starts of
    // each library, watched for the first 10 s.
    const QString bench = QCoreApplication::applicationFilePath();
    const int stallRuns = std::min(runs, 3);
    std::vector<double> unmeasuredStalls, fullStalls, otherUnmeasuredStalls, otherFullStalls;
    int lengthsStored = -1;
    int otherLengthsStored = -1;
    double machineMs = 0.0;
    for (int run = 0; run < stallRuns; ++run) {
        if (!forgetLengths())
            return 1;
        dropFromPageCache(unmeasuredDatabase);
        unmeasuredStalls.push_back(longestStall(bench, unmeasuredEnv, &machineMs));
        lengthsStored = cuesWithLength(unmeasuredDatabase);
        dropFromPageCache(databasePath);
        fullStalls.push_back(longestStall(bench, env, &machineMs));
        if (!otherBuild.isEmpty()) {
            if (!forgetLengths())
                return 1;
            dropFromPageCache(unmeasuredDatabase);
            otherUnmeasuredStalls.push_back(longestStall(otherBench, unmeasuredEnv, &machineMs));
            otherLengthsStored = cuesWithLength(unmeasuredDatabase);
            dropFromPageCache(databasePath);
            otherFullStalls.push_back(longestStall(otherBench, env, &machineMs));
        }
    }
    auto worst = [](const std::vector<double>& values) {
        return values.empty() ? -1.0 : *std::max_element(values.cbegin(), values.cend());
    };

    // The strip of a cue without stored peaks cannot show before its whole
    // file is decoded: the plain way, ffmpeg decoding that file, in the same
    // run, is part of what the start without lengths is held against.
    std::vector<double> plainDecode;
    for (int run = 0; run < std::min(runs, 5); ++run)
        plainDecode.push_back(BenchAudio::ffmpegDecodeMs(folder + QStringLiteral("/song.mp3")));
    const double plainDecodeMs = BenchRun::median(plainDecode);
    // Where the peaks are stored, the strip and the rows still wait for the
    // lengths, and a length waits for FFmpeg's libraries, which the program
    // loads once its window is painted (their loading holds the lock Qt's
    // own loading needs): the plain way, a process linked to those libraries
    // reading the file's header, is part of what that start is held against.
    std::vector<double> plainLength;
    for (int run = 0; run < std::min(runs, 5); ++run)
        plainLength.push_back(processMs(lengthReadPath, {folder + QStringLiteral("/song.mp3")}));
    const double plainLengthMs = BenchRun::median(plainLength);

    std::printf("Start-up of the real executable until its window is finished (the last playlist's %d rows, the "
                "selected cue, its waveform strip) and its PulseAudio output open, Xvfb, %d runs:\n",
                lastRows, runs);
    BenchRun::printRuns("bare Qt main window, painted", bare, 50);
    BenchRun::printRuns("empty database, window as it stays", emptyShown, 50);
    BenchRun::printRuns("empty database, output open", emptyOutput, 50);
    BenchRun::printRuns("empty database, finished (baseline)", emptyFinished, 50);
    BenchRun::printRuns("10 000 cues, rows painted", fullRows, 50);
    BenchRun::printRuns("10 000 cues, window as it stays", fullShown, 50);
    BenchRun::printRuns("10 000 cues, output open", fullOutput, 50);
    BenchRun::printRuns("10 000 cues, finished", fullFinished, 50);
    BenchRun::printRuns("10 000 cues without lengths, rows painted", unmeasuredRows, 50);
    BenchRun::printRuns("10 000 cues without lengths, window as it stays", unmeasuredShown, 50);
    BenchRun::printRuns("10 000 cues without lengths, output open", unmeasuredOutput, 50);
    BenchRun::printRuns("10 000 cues without lengths, finished", unmeasuredFinished, 50);
    std::printf("finished window with %d cues in %d playlists over an empty database: %.1f ms (target ≤ %.0f ms; "
                "empty database finished after %.1f ms, %d cues after %.1f ms, rows at %.1f ms; a bare Qt window "
                "painted after %.1f ms)\n",
                cueCount, playlistCount, BenchRun::median(fullFinished) - BenchRun::median(emptyFinished), kTargetMs,
                BenchRun::median(emptyFinished), cueCount, BenchRun::median(fullFinished), BenchRun::median(fullRows),
                BenchRun::median(bare));
    BenchRun::printRuns("plain way: ffmpeg decoding the selected cue's file", plainDecode, 50);
    std::printf("finished window with %d cues stored without lengths over an empty database: %.1f ms (target ≤ %.0f "
                "ms, %.0f ms and the plain way's decode of the selected cue's file, %.1f ms; empty database finished "
                "after %.1f ms, %d cues without lengths after %.1f ms, rows at %.1f ms)\n",
                cueCount, BenchRun::median(unmeasuredFinished) - BenchRun::median(emptyFinished),
                kTargetMs + plainDecodeMs, kTargetMs, plainDecodeMs, BenchRun::median(emptyFinished), cueCount,
                BenchRun::median(unmeasuredFinished), BenchRun::median(unmeasuredRows));
    BenchRun::printRuns("10 000 cues without lengths, peaks stored, rows painted", peaksKeptRows, 50);
    BenchRun::printRuns("10 000 cues without lengths, peaks stored, window as it stays", peaksKeptShown, 50);
    BenchRun::printRuns("10 000 cues without lengths, peaks stored, output open", peaksKeptOutput, 50);
    BenchRun::printRuns("10 000 cues without lengths, peaks stored, finished", peaksKeptFinished, 50);
    BenchRun::printRuns("plain way: a process reading the selected cue's length with FFmpeg", plainLength, 50);
    std::printf("finished window with %d cues stored without lengths but with their peaks over an empty database: "
                "%.1f ms (target ≤ %.0f ms, %.0f ms and the plain way's read of the selected cue's length, %.1f ms; "
                "%d cues without lengths, peaks stored, after %.1f ms)\n",
                cueCount, BenchRun::median(peaksKeptFinished) - BenchRun::median(emptyFinished),
                kTargetMs + plainLengthMs, kTargetMs, plainLengthMs, cueCount, BenchRun::median(peaksKeptFinished));
    BenchRun::printRuns("longest GUI stall, without lengths", unmeasuredStalls, 50);
    BenchRun::printRuns("longest GUI stall, lengths stored", fullStalls, 50);
    std::printf("longest GUI stall in the first %lld s after the start with %d cues stored without lengths: %.1f ms "
                "(target ≤ %.0f ms; with stored lengths %.1f ms; %d of %d lengths stored by then; a thread sleeping "
                "%d ms at a time in each of these processes woke up at worst %.1f ms late)\n",
                kStallWatchMs / 1000, cueCount, worst(unmeasuredStalls), kStallTargetMs, worst(fullStalls),
                lengthsStored, cueCount, BenchStallProbe::kSleepUs / 1000, machineMs);
    if (!otherPath.isEmpty()) {
        const QByteArray other = QFileInfo(otherBuild).absoluteFilePath().toLocal8Bit();
        std::printf("The other build, %s, in the same runs:\n", other.constData());
        BenchRun::printRuns("empty database, finished (other build)", otherEmptyFinished, 50);
        BenchRun::printRuns("10 000 cues, finished (other build)", otherFullFinished, 50);
        BenchRun::printRuns("10 000 cues without lengths, rows painted (other build)", otherUnmeasuredRows, 50);
        BenchRun::printRuns("10 000 cues without lengths, finished (other build)", otherUnmeasuredFinished, 50);
        if (otherPeaksKeptUnsettled > 0)
            std::printf("  10 000 cues without lengths, peaks stored (other build): its window did not come to show "
                        "what this build's shows within 30 s\n");
        else
            BenchRun::printRuns("10 000 cues without lengths, peaks stored, finished (other build)",
                                otherPeaksKeptFinished, 50);
        BenchRun::printRuns("longest GUI stall, without lengths (other build)", otherUnmeasuredStalls, 50);
        BenchRun::printRuns("longest GUI stall, lengths stored (other build)", otherFullStalls, 50);
        std::printf("other build: finished window with %d cues over an empty database: %.1f ms (target ≤ %.0f ms); "
                    "without lengths: %.1f ms (target ≤ %.0f ms); without lengths, peaks stored: %.1f ms (-1: never "
                    "as this build's) (target ≤ %.0f ms); "
                    "longest GUI stall without lengths %.1f ms, with stored lengths %.1f ms (target ≤ %.0f ms); %d "
                    "of %d lengths stored 10 s after the start\n",
                    cueCount, BenchRun::median(otherFullFinished) - BenchRun::median(otherEmptyFinished), kTargetMs,
                    BenchRun::median(otherUnmeasuredFinished) - BenchRun::median(otherEmptyFinished),
                    kTargetMs + plainDecodeMs,
                    otherPeaksKeptFinished.empty()
                        ? -1.0
                        : BenchRun::median(otherPeaksKeptFinished) - BenchRun::median(otherEmptyFinished),
                    kTargetMs + plainLengthMs, worst(otherUnmeasuredStalls), worst(otherFullStalls), kStallTargetMs, otherLengthsStored,
                    cueCount);
    }
    return 0;
}
