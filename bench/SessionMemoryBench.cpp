// Memory of a show as a session goes on: the peak resident size of the
// program (VmHWM, the most it held at any moment, with the decoded audio it
// keeps in shared memory) in its main window on an X server (xcb, under
// Xvfb) with a 10 000-cue show, the PulseAudio output open on a private
// server's null sink, after what an operator does in an evening:
//   1. the window shown, the last playlist selected, idle for 3 s;
//   2. ten playlist switches (clicks on the playlist tree), each shown until
//      its first cues are decoded ahead;
//   3. an import of 100 distinct songs (MP3 and FLAC, 3 to 5 minutes) into
//      the shown playlist, until every row has its waveform;
//   4. three 10-minute MP3 cues, each followed by two songs in a playlist,
//      pressed one after the other while the one before still plays (a row
//      clicked, the play button clicked, 3 s of sound), the last one left
//      playing.
// The peak and the current resident size (VmRSS) are printed after each
// step. Beside them, in the same run: the decoded audio the play order needs
// at the end (the playing cue and the cues decoded ahead of it, float PCM as
// played), and the decoded audio the cache holds.
//
//   tests/support/run-in-xvfb.sh build/bench/SessionMemoryBench [--cues N]
#include "BenchAudio.h"
#include "BenchPulse.h"
#include "BenchRun.h"
#include "BenchShow.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/PlaylistGroup.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "playback/PlaybackEngine.h"
#include "lists/TrackListManager.h"
#include "settings/SettingsKeys.h"
#include "platform/HeapPolicy.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr double kTargetMb = 500.0;
constexpr int kPlaylists = 50;
constexpr int kImportedSongs = 100;

double residentMb()
{
    return double(BenchShow::processStatus("VmRSS:")) / 1024.0;
}

double peakMb()
{
    return double(BenchShow::processStatus("VmHWM:")) / 1024.0;
}

// count cues in kPlaylists playlists, each cue a file of its own (hard links
// of one 3-minute MP3) with stored peaks; the id of the last playlist.
int storeShow(const QString& folder, const QString& song, int count)
{
    DatabaseManager* db = DatabaseManager::instance();
    QDir().mkpath(folder);
    int made = 0;
    int last = -1;
    for (int list = 0; list < kPlaylists; ++list) {
        PlaylistGroup group;
        group.name = QStringLiteral("第%1场").arg(list + 1);
        int sortOrder = 0;
        db->getNextGroupSortOrder(sortOrder);
        if (!db->insertPlaylistGroup(group, sortOrder) || !db->beginTransaction())
            return -1;
        const int inList = list + 1 == kPlaylists ? count - made : count / kPlaylists;
        for (int i = 0; i < inList; ++i, ++made) {
            const QString path = QStringLiteral("%1/track %2.mp3").arg(folder).arg(made, 5, 10, QLatin1Char('0'));
            if (::link(QFile::encodeName(song).constData(), QFile::encodeName(path).constData()) != 0
                && !QFile::exists(path))
                return -1;
            Cue cue(-1, QStringLiteral("Cue %1").arg(made), path);
            cue.setDuration(180000);
            cue.setLoopRange(0, 180000, true);
            cue.setWaveform(BenchShow::songPeaks(made));
            if (!cue.saveToDatabase(true) || !db->insertPlaylistSong(group.id, cue.id(), i))
                return -1;
        }
        if (!db->commitTransaction())
            return -1;
        last = group.id;
    }
    return last;
}

int argument(const QStringList& args, const QString& name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

void clickRow(QTableView* table, int row)
{
    const QModelIndex index = table->model()->index(row, 1);
    table->scrollTo(index);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
}

// A double click on the row's length cell: it plays that row's cue, also
// while another plays (the play button would pause that one instead).
void doubleClickRow(QTableView* table, int row)
{
    const QModelIndex index = table->model()->index(row, 3);
    table->scrollTo(index);
    const QPoint at = table->visualRect(index).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
}

void showPlaylist(QTreeView* tree, int playlistId)
{
    QAbstractItemModel* model = tree->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data(Qt::UserRole).toInt() == playlistId)
            tree->scrollTo(model->index(row, 0));
    }
    BenchShow::clickTreeRow(tree, playlistId);
}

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
    BenchShow::useWindowEnvironment(dir);
    if (qgetenv("SDL_AUDIODRIVER") == "dummy" || qgetenv("SDL_AUDIODRIVER") == "disk")
        qunsetenv("SDL_AUDIODRIVER");
    const QString sink = QStringLiteral("memory_bench");
    BenchPulse::Server server;
    if (!server.start(dir.path(), sink)) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return 1;
    }
    QApplication app(argc, argv);
    Startup::setApplicationNames();
    Startup::limitGlobalThreadPool();
    const int cueCount = argument(app.arguments(), QStringLiteral("--cues"), 10000);

    std::printf("Making test files...\n");
    std::fflush(stdout);
    const QString song = dir.filePath("song.mp3");
    QStringList longFiles;
    for (int i = 0; i < 3; ++i)
        longFiles.append(dir.filePath(QStringLiteral("long %1.mp3").arg(i + 1)));
    bool made = BenchAudio::makeNoiseFile(song, 180, {"-c:a", "libmp3lame", "-b:a", "192k"});
    for (const QString& file : longFiles)
        made = made && BenchAudio::makeNoiseFile(file, 600, {"-c:a", "libmp3lame", "-b:a", "192k"});
    const QStringList imported = BenchAudio::musicLibrary(kImportedSongs, 180, 300);
    if (!made || imported.isEmpty()) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    if (!DatabaseManager::instance()->initialize(dir.filePath("bench.db"))) {
        std::fprintf(stderr, "database could not be opened\n");
        return 1;
    }
    const int lastList = storeShow(dir.filePath("audio"), song, cueCount);
    // The long cues among songs, as in a show: each followed by two 3-minute songs.
    QStringList longListFiles;
    for (int i = 0; i < longFiles.size(); ++i) {
        longListFiles.append(longFiles.at(i));
        for (int k = 0; k < 2; ++k) {
            const QString link = dir.filePath(QStringLiteral("after long %1 song %2.mp3").arg(i + 1).arg(k + 1));
            if (::link(QFile::encodeName(song).constData(), QFile::encodeName(link).constData()) != 0) {
                std::fprintf(stderr, "could not link the song\n");
                return 1;
            }
            longListFiles.append(link);
        }
    }
    const int longList = BenchShow::storePlaylist(QStringLiteral("long cues"), longListFiles, 600000);
    const int importList = BenchShow::storePlaylist(QStringLiteral("import"), {}, 0);
    if (lastList < 0 || longList < 0 || importList < 0) {
        std::fprintf(stderr, "could not store the show\n");
        return 1;
    }
    {
        QSettings settings;
        settings.setValue(SettingsKeys::kLastSelectedPlaylistId, lastList);
    }

    const double beforeWindow = residentMb();
    MainWindow window;
    window.resize(1400, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    auto* play = window.findChild<QPushButton*>(QStringLiteral("playPasueButton"));
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("playlistGroup"));
    auto* table = window.findChild<QTableView*>(QStringLiteral("trackList"));
    auto* trackList = window.findChild<TrackListManager*>();
    auto* engine = AudioEngine::instance()->findChild<PlaybackEngine*>();
    if (!play || !tree || !table || !trackList || !engine) {
        std::fprintf(stderr, "the window's controls were not found\n");
        return 1;
    }
    auto firstCuesDecoded = [&] {
        const QList<Cue*> shown = trackList->cues();
        return !shown.isEmpty() && engine->isCached(shown.first()->filePath());
    };

    BenchRun::waitFor(firstCuesDecoded, 20000);
    BenchRun::idleFor(3000);
    const double idle = peakMb();
    std::printf("  window shown, %d cues, idle:            peak %7.1f MB, now %7.1f MB (the process before the "
                "window: %.1f MB)\n",
                cueCount, idle, residentMb(), beforeWindow);

    // Ten switches over the show's playlists.
    QList<PlaylistGroup> groups;
    DatabaseManager::instance()->loadAllPlaylistGroups(groups);
    for (int i = 0; i < 10 && i < groups.size(); ++i) {
        showPlaylist(tree, groups.at(i * 4 % groups.size()).id);
        BenchRun::waitFor(firstCuesDecoded, 20000);
        BenchRun::idleFor(300);
    }
    std::printf("  after 10 playlist switches:             peak %7.1f MB, now %7.1f MB\n", peakMb(), residentMb());

    showPlaylist(tree, importList);
    BenchRun::waitFor([&] { return trackList->currentPlaylistId() == importList; }, 5000);
    QList<QUrl> urls;
    for (const QString& file : imported)
        urls.append(QUrl::fromLocalFile(file));
    trackList->importUrls(urls);
    const bool parsed = BenchRun::waitFor(
        [&] {
            const QList<Cue*> shown = trackList->cues();
            return shown.size() == imported.size()
                && std::all_of(shown.cbegin(), shown.cend(), [](Cue* cue) { return !cue->waveform().isEmpty(); });
        },
        600000);
    BenchRun::idleFor(1000);
    std::printf("  after an import of %d songs%s:         peak %7.1f MB, now %7.1f MB\n", int(imported.size()),
                parsed ? "" : " (not all parsed)", peakMb(), residentMb());

    showPlaylist(tree, longList);
    BenchRun::waitFor([&] { return trackList->currentPlaylistId() == longList; }, 5000);
    BenchRun::idleFor(500);
    clickRow(table, 0);
    BenchRun::idleFor(200);
    QTest::mouseClick(play, Qt::LeftButton);
    BenchRun::runEventsFor(3000);
    for (int i = 1; i < 3; ++i) {
        doubleClickRow(table, 3 * i);  // while the one before still plays
        BenchRun::runEventsFor(3000);
    }
    BenchRun::runEventsFor(2000);
    const double session = peakMb();
    std::printf("  after three 10-minute cues pressed:     peak %7.1f MB, now %7.1f MB (decoded audio cached: %.1f "
                "MB)\n",
                session, residentMb(), double(engine->cacheMemoryUsage()) / 1048576.0);
    // What the play order needs: the playing 10-minute cue and the two
    // 3-minute songs decoded ahead of it.
    const double needed = (600.0 + 2 * 180.0) * 44100 * 2 * 4 / 1048576.0;
    std::printf("peak resident size over a session (10 000 cues, 10 switches, an import of %d songs, three "
                "10-minute cues pressed): %.1f MB (target ≤ %.0f MB; baseline, the peak idle with the show %.1f MB; "
                "decoded audio the play order needs, the playing cue and the two ahead: %.1f MB)\n",
                kImportedSongs, session, kTargetMb, idle, needed);
    return 0;
}
