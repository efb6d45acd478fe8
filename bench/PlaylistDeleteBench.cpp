// Deleting a large playlist in the main window (offscreen): a stored
// playlist of 20 000 cues (each with peaks shaped like a song's, a real
// file's path) shown in the table, deleted from the playlist tree's menu as
// the operator does. Timed from the click: the longest the window's event
// loop waited between two turns until every cue was gone from the registry
// and the database, and how long that took. The baseline, in the same run on
// a copy of the same file: the plain way, the same rows deleted by SQLite
// directly in one statement (foreign keys taking the points, peaks and
// memberships along), which holds whoever runs it for that long. Beside it,
// how late a thread that only sleeps woke up meanwhile: what the machine
// itself took.
//
//   PlaylistDeleteBench [--cues N]
#include "BenchAudio.h"
#include "BenchRun.h"
#include "BenchShow.h"
#include "BenchStallProbe.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "lists/GroupedPlaylistManager.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "model/PlaylistGroup.h"
#include "playback/CueManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kTargetMs = 50.0;

int argument(const QStringList& args, const QString& name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

int storeLargePlaylist(const QString& audio, int cueCount)
{
    DatabaseManager* db = DatabaseManager::instance();
    PlaylistGroup group;
    group.name = QStringLiteral("大列表");
    int sortOrder = 0;
    db->getNextGroupSortOrder(sortOrder);
    if (!db->insertPlaylistGroup(group, sortOrder))
        return -1;
    DatabaseTransaction transaction(db);
    for (int i = 0; i < cueCount; ++i) {
        Cue cue(-1, QStringLiteral("Cue %1").arg(i), audio);
        cue.setDuration(180000);
        cue.setLoopRange(0, 180000, true);
        cue.setWaveform(BenchShow::songPeaks(i));
        if (!cue.saveToDatabase(true) || !db->insertPlaylistSong(group.id, cue.id(), i))
            return -1;
    }
    return transaction.commit() ? group.id : -1;
}

// The plain way: SQLite deletes the playlist's cues in one statement.
double plainDeleteMs(const QString& path, int playlistId)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return -1.0;
    sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr,
                 nullptr, nullptr);
    const QByteArray sql = QStringLiteral("BEGIN; DELETE FROM songs WHERE id IN (SELECT song_id FROM playlist_songs "
                                          "WHERE playlist_id = %1); DELETE FROM playlist_groups WHERE id = %1; COMMIT")
                               .arg(playlistId)
                               .toUtf8();
    QElapsedTimer timer;
    timer.start();
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_close(db);
    return rc == SQLITE_OK ? ms : -1.0;
}

int storedCues()
{
    QSqlQuery query = DatabaseManager::instance()->execute(QStringLiteral("SELECT COUNT(*) FROM songs"));
    return query.next() ? query.value(0).toInt() : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    BenchShow::useWindowEnvironment(dir, "dummy");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false;*.warning=false"));
    const int cueCount = argument(app.arguments(), QStringLiteral("--cues"), 20000);
    Startup::setApplicationNames();
    const QString databasePath = dir.filePath(QStringLiteral("bench.db"));
    DatabaseManager* db = DatabaseManager::instance();
    if (!db->initialize(databasePath)) {
        std::fprintf(stderr, "database could not be opened\n");
        return 1;
    }
    const QString audio = dir.filePath(QStringLiteral("song.mp3"));
    if (!BenchAudio::makeNoiseFile(audio, 10, {"-c:a", "libmp3lame", "-b:a", "192k"})) {
        std::fprintf(stderr, "ffmpeg could not make the audio file\n");
        return 1;
    }
    std::printf("Storing %d cues...\n", cueCount);
    std::fflush(stdout);
    const int big = storeLargePlaylist(audio, cueCount);
    const int other = BenchShow::storePlaylist(QStringLiteral("其他"), {audio}, 10000);
    if (big < 0 || other < 0) {
        std::fprintf(stderr, "could not store the playlists\n");
        return 1;
    }

    // The baseline on a copy of the file as it is now.
    db->close();
    const QString copy = dir.filePath(QStringLiteral("plain.db"));
    QFile::copy(databasePath, copy);
    const double plainMs = plainDeleteMs(copy, big);
    if (!db->initialize(databasePath)) {
        std::fprintf(stderr, "database could not be opened again\n");
        return 1;
    }

    MainWindow window;
    window.show();
    auto* treeView = window.findChild<QTreeView*>(QStringLiteral("playlistGroup"));
    auto* tree = window.findChild<GroupedPlaylistManager*>();
    if (!treeView || !tree) {
        std::fprintf(stderr, "no playlist tree\n");
        return 1;
    }
    BenchShow::clickTreeRow(treeView, big);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);

    // The window's turns, from the click until every cue is gone.
    QElapsedTimer sinceTurn;
    double longestMs = 0.0;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        longestMs = std::max(longestMs, double(sinceTurn.nsecsElapsed()) / 1e6);
        sinceTurn.restart();
    });
    BenchStallProbe machine;
    machine.start();
    QElapsedTimer whole;
    whole.start();
    sinceTurn.start();
    turns.start();
    // The operator's "删除" on the selected playlist.
    QMetaObject::invokeMethod(tree, "onDeletePlaylist");
    double goneMs = -1.0;
    while (whole.elapsed() < 600000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (storedCues() == 1 && CueManager::instance()->allCues().size() == 1) {
            goneMs = double(whole.nsecsElapsed()) / 1e6;
            break;
        }
    }
    turns.stop();
    machine.stop();
    if (goneMs < 0) {
        std::fprintf(stderr, "the playlist was not deleted within 10 minutes\n");
        return 1;
    }
    std::printf("playlist delete, %d cues, longest GUI stall: %.1f ms (target ≤ %.0f ms; baseline, the same rows "
                "deleted by SQLite directly in one statement: %.1f ms)\n",
                cueCount, longestMs, kTargetMs, plainMs);
    std::printf("playlist delete, %d cues, until every cue is gone from memory and the database: %.1f ms "
                "(baseline, the plain way's one statement: %.1f ms)\n",
                cueCount, goneMs, plainMs);
    std::printf("%s\n", machine.describe().c_str());
    return 0;
}
