#include "app/LastSessionState.h"

#include "lists/GroupedPlaylistManager.h"
#include "lists/TrackListManager.h"
#include "model/Cue.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"
#include "waveform/WaveformWidget.h"

#include <QAbstractItemView>
#include <QSettings>
#include <QTableView>
#include <QTimer>

#include <memory>

namespace {

CueManager* registry()
{
    return CueManager::instance();
}

}  // namespace

LastSessionState::LastSessionState(const Parts& parts, Sources sources, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_sources(std::move(sources))
{
}

LastSessionState::Selection LastSessionState::storedSelection()
{
    const QSettings settings;
    Selection selection;
    selection.playlistId =
        settings.value(SettingsKeys::kLastSelectedPlaylistId, SettingsKeys::kLastSelectedPlaylistIdDefault).toInt();
    selection.cueId = settings.value(SettingsKeys::kLastSelectedCueId, SettingsKeys::kLastSelectedCueIdDefault).toInt();
    return selection;
}

void LastSessionState::savePlayback()
{
    Cue* current = registry()->getCurrentCue();
    SettingsWriter::write(SettingsKeys::kLastPlaylistId, m_sources.shownPlaylistId());
    SettingsWriter::write(SettingsKeys::kLastCueId, current ? current->id() : -1);
    SettingsWriter::write(SettingsKeys::kLastPosition, registry()->getCurrentPosition());
}

void LastSessionState::saveSelection()
{
    Cue* selected = m_sources.selectedCue();
    SettingsWriter::write(SettingsKeys::kLastSelectedPlaylistId, m_sources.shownPlaylistId());
    SettingsWriter::write(SettingsKeys::kLastSelectedCueId, selected ? selected->id() : -1);
}

void LastSessionState::restorePlayback()
{
    QSettings settings;
    const int playlistId = settings.value(SettingsKeys::kLastPlaylistId, SettingsKeys::kLastPlaylistIdDefault).toInt();
    const int cueId = settings.value(SettingsKeys::kLastCueId, SettingsKeys::kLastCueIdDefault).toInt();
    const qint64 position =
        settings.value(SettingsKeys::kLastPosition, SettingsKeys::kLastPositionDefault).toLongLong();
    GroupedPlaylistManager* tree = m_parts.tree;
    if (playlistId == -1 || cueId == -1 || !tree || !tree->hasPlaylist(playlistId))
        return;
    tree->selectPlaylist(playlistId);

    // The table fills from the switch above; wait for it, about 2 s at most.
    constexpr int kRestoreIntervalMs = 100;
    constexpr int kRestoreAttempts = 20;
    auto* timer = new QTimer(this);
    timer->setInterval(kRestoreIntervalMs);
    auto attempts = std::make_shared<int>(0);
    auto attempt = [this, timer, attempts, cueId, position] {
        ++*attempts;
        TrackListManager* list = m_parts.list;
        if (!list || list->rowCount() == 0) {
            if (*attempts >= kRestoreAttempts) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        Cue* cue = registry()->getCue(cueId);
        const int row = cue ? list->rowOfCue(cue) : -1;
        if (row < 0)
            return;
        list->selectRow(row);
        m_sources.showCue(cue);
        if (registry()->isCurrentCue(cue))
            registry()->seek(position);
        // The next Play starts where the show left off.
        if (WaveformWidget* view = m_parts.view)
            view->setPlaybackPosition(cue, position);
    };
    connect(timer, &QTimer::timeout, this, attempt);
    timer->start();
    // The switch fills the table at once as a rule: the first attempt comes
    // right after the start-up's switches, before the window's first paint.
    QMetaObject::invokeMethod(timer, attempt, Qt::QueuedConnection);
}

void LastSessionState::restoreSelection(const Selection& selection)
{
    GroupedPlaylistManager* tree = m_parts.tree;
    // Nothing stored, but the restored playback already shows a playlist.
    if (!tree || (selection.playlistId == -1 && m_sources.shownPlaylistId() != -1))
        return;
    if (!tree->hasPlaylist(selection.playlistId)) {
        // None stored (a first start) or gone: the first playlist the tree
        // shows (it shows no group headers).
        const QAbstractItemModel* model = m_parts.treeView ? m_parts.treeView->model() : nullptr;
        if (model && model->rowCount() > 0)
            tree->selectPlaylist(model->index(0, 0).data(GroupedPlaylistManager::PlaylistIdRole).toInt());
        return;
    }
    tree->selectPlaylist(selection.playlistId);
    // The switch has filled the table: the cue shows with the window's first
    // paint, after the playback's restore (posted before). A cue that is gone
    // gives the first row.
    const int cueId = selection.cueId;
    QMetaObject::invokeMethod(
        this, [this, cueId] { m_sources.selectCueInTable(registry()->getCue(cueId)); }, Qt::QueuedConnection);
}
