/*
 * Sets a window benchmark up before and around its QApplication: environment variables send
 * settings, data, the Qt platform and SDL's audio to private or harmless places, and storePlaylist
 * writes a playlist group and its cues through DatabaseManager. songPeaks makes synthetic waveform
 * peaks for such cues, clickTreeRow finds a playlist's top-level row by the id in its UserRole
 * data, and processStatus reads one number from /proc/self/status.
 */
#include "BenchShow.h"

#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/PlaylistGroup.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace BenchShow {

void usePrivateFolders(const QTemporaryDir& dir)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
}

void useWindowEnvironment(const QTemporaryDir& dir, const char* audioDriver)
{
    // Each variable is set only when unset, so whatever the caller's environment gives wins.
    if (!qEnvironmentVariableIsSet("SDL_DISKAUDIOFILE"))
        qputenv("SDL_DISKAUDIOFILE", "/dev/null");  // only the disk driver reads it
    if (audioDriver && !qEnvironmentVariableIsSet("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", audioDriver);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    usePrivateFolders(dir);
}

int storePlaylist(const QString& name, const QStringList& files, qint64 durationMs,
                  const std::function<void(Cue& cue, int index)>& adjust)
{
    DatabaseManager* db = DatabaseManager::instance();
    PlaylistGroup group;
    group.name = name;
    int sortOrder = 0;
    db->getNextGroupSortOrder(sortOrder);
    // A failure here or later returns -1; a failure partway leaves the group and the cues stored
    // before it in the database.
    if (!db->insertPlaylistGroup(group, sortOrder))
        return -1;
    const QList<float> peaks(Cue::kWaveformTargetPoints, 0.5f);
    for (int i = 0; i < files.size(); ++i) {
        // One file gives a cue named as the playlist; several give "name 1", "name 2" and so on.
        Cue cue(-1, files.size() == 1 ? name : QStringLiteral("%1 %2").arg(name).arg(i + 1), files.at(i));
        cue.setDuration(durationMs);
        cue.setLoopRange(0, durationMs, true);
        cue.setWaveform(peaks);
        if (adjust)
            adjust(cue, i);
        // adjust has already run, so its changes are what gets saved; i becomes the song's
        // position in the group.
        if (!cue.saveToDatabase(true) || !db->insertPlaylistSong(group.id, cue.id(), i))
            return -1;
    }
    return group.id;
}

QList<float> songPeaks(int seed)
{
    QList<float> peaks(Cue::kWaveformTargetPoints);
    for (int p = 0; p < peaks.size(); ++p) {
        const double x = double(p) / double(peaks.size());
        // section swings 0.2 to 0.9 over 3 to 6 cycles across the song (3 + seed % 4), beat
        // ripples 0.7 to 1.0, and fade ramps up over the first 2 % of points and down over the
        // last 6 %, e.g. x = 0.97 gives 0.5.
        const double section = 0.55 + 0.35 * std::sin(2.0 * M_PI * (x * (3 + seed % 4)) + seed);
        const double beat = 0.85 + 0.15 * std::sin(p * (1.7 + 0.01 * (seed % 13)));
        const double fade = x > 0.94 ? (1.0 - x) / 0.06 : std::min(1.0, x / 0.02);
        peaks[p] = float(std::clamp(section * beat * fade, 0.0, 1.0));
    }
    return peaks;
}

void clickTreeRow(QTreeView* tree, int playlistId)
{
    QAbstractItemModel* model = tree->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // Every top-level row with this id is clicked; child rows are not searched.
        if (index.data(Qt::UserRole).toInt() == playlistId)
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
    }
}

qint64 processStatus(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Matching is by prefix, so the field should include its colon: "VmRSS:\t  12345 kB" trims
        // to "12345 kB" and yields 12345.
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}  // namespace BenchShow
