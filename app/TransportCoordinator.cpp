/*
 * Turns transport commands from buttons, keys, the waveform view and cart tiles into calls on the
 * cue registry, and mirrors the registry's reports into the track table, the cart, the waveform
 * view, the play button and a small animated state indicator. The only state it keeps of its own
 * is the shown playlist id (-1 for none), a flag that keeps a playlist's own play mode from being
 * saved back, the indicator's phase and the time of the last position repaint. Lists and cart are
 * attached after construction through setLists and setCart, and reports arrive only after
 * connectReports. Several handlers use m_list without checking it, so they run only after
 * setLists.
 */
#include "app/TransportCoordinator.h"

#include "app/AppIcons.h"
#include "app/CueEditSync.h"
#include "app/LoudnessNormalizer.h"
#include "app/StatusMessages.h"
#include "lists/CartWidget.h"
#include "lists/GroupedPlaylistManager.h"
#include "lists/SongTableModel.h"
#include "lists/TrackListManager.h"
#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"
#include "waveform/WaveformWidget.h"

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace {

// While the transport is not stopped, the indicator redraws every 50 ms and its phase advances by
// 0.1 each time.
constexpr int kIndicatorIntervalMs = 50;
constexpr double kIndicatorPhaseStep = 0.1;
// A position report within 49 ms of the last repaint is dropped, which limits the views to about
// 20 position repaints a second.
constexpr int kPositionRepaintGapMs = 49;
const QString kLoopTooShort = QStringLiteral("音频起点与终点至少相隔 2 秒");

CueManager* registry()
{
    return CueManager::instance();
}

AudioEngine* transport()
{
    return AudioEngine::instance();
}

QString playModeName(int mode)
{
    switch (mode) {
    case CueManager::SingleLoop:
        return QStringLiteral("单曲循环");
    case CueManager::Random:
        return QStringLiteral("随机播放");
    case CueManager::Custom:
        return QStringLiteral("自定义");
    case CueManager::CustomListLoop:
        return QStringLiteral("自定义列表循环");
    case CueManager::CustomRandom:
        return QStringLiteral("自定义随机");
    default:
        return QStringLiteral("列表循环");
    }
}

qint64 effectiveLoopEnd(const Cue* cue)
{
    const qint64 end = cue->loopEndMs();
    // A loop end of 0 or less, or one at or past the duration, means the cue plays to its end. For
    // example, on a 90000 ms cue a loop end of 0 gives 90000 and a loop end of 60000 gives 60000.
    return end >= 1 && end < cue->durationMs() ? end : cue->durationMs();
}

}  // namespace

TransportCoordinator::TransportCoordinator(const Parts& parts, std::function<bool()> showMode, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_showMode(std::move(showMode))
    , m_view(parts.view)
    , m_playButton(parts.playButton)
{
    // The timer is created stopped; updatePlaybackIndicator starts it and stops it to follow the
    // transport's state.
    m_indicatorTimer = new QTimer(this);
    m_indicatorTimer->setInterval(kIndicatorIntervalMs);
    connect(m_indicatorTimer, &QTimer::timeout, this, [this] {
        m_indicatorPhase += kIndicatorPhaseStep;
        updatePlaybackIndicator();
    });
}

void TransportCoordinator::connectReports()
{
    CueManager* cues = registry();
    connect(cues, &CueManager::playbackStateChanged, this, &TransportCoordinator::onPlaybackStateChanged);
    connect(cues, &CueManager::currentCueChanged, this, &TransportCoordinator::onCurrentCueChanged);
    connect(cues, &CueManager::playlistFinished, this, &TransportCoordinator::onPlaylistFinished);
    connect(cues, &CueManager::playModeChanged, this, &TransportCoordinator::onRegistryPlayModeChanged);
    connect(cues, &CueManager::playbackPositionChanged, this, &TransportCoordinator::followPlaybackPosition);
    // Any duration report redraws the selected cue's row, whichever cue the report is about.
    connect(cues, &CueManager::playbackDurationChanged, this, [this] {
        Cue* selected = m_parts.edit->selectedCue();
        if (selected && m_list)
            m_list->refreshCueRow(selected);
    });
}

QLabel* TransportCoordinator::makeIndicator(QWidget* parent)
{
    m_indicator = new QLabel(parent);
    m_indicator->setFixedSize(18, 18);
    m_indicator->setAlignment(Qt::AlignCenter);
    m_indicator->setToolTip(QStringLiteral("点击跳转到正在播放/暂停的Cue"));
    m_indicator->setCursor(Qt::PointingHandCursor);
    // Starts out showing the stopped state at phase 0. This object filters the label's mouse
    // presses, and each engine state change redraws it.
    m_indicator->setPixmap(AppIcons::renderSvg(AppIcons::indicatorSvg(AudioEngine::Stopped, 0.0)));
    m_indicator->installEventFilter(this);
    connect(transport(), &AudioEngine::stateChanged, this, &TransportCoordinator::updatePlaybackIndicator);
    return m_indicator;
}

bool TransportCoordinator::eventFilter(QObject* watched, QEvent* event)
{
    // A press on the indicator is consumed, so the label itself does nothing with it.
    if (watched == m_indicator && event->type() == QEvent::MouseButtonPress) {
        onPlaybackIndicatorClicked();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TransportCoordinator::setLists(TrackListManager* list, GroupedPlaylistManager* tree)
{
    m_list = list;
    m_tree = tree;
}

void TransportCoordinator::setCart(CartWidget* cart)
{
    m_cart = cart;
}

void TransportCoordinator::setCartShown(bool shown)
{
    m_cartShown = shown;
}

CartWidget* TransportCoordinator::shownCart() const
{
    // The cart takes part in the follow-up updates only while it is shown.
    return m_cartShown ? m_cart.data() : nullptr;
}

void TransportCoordinator::showStatus(const QString& message, int timeoutMs)
{
    m_parts.status->show(message, timeoutMs);
}

void TransportCoordinator::onRegistryPlayModeChanged(int mode)
{
    QComboBox* selector = m_tree ? m_tree->playModeCombo() : nullptr;
    // Checks the index first, so an equal mode does not set the selector again.
    if (selector && selector->currentIndex() != mode)
        selector->setCurrentIndex(mode);
}

QList<Cue*> TransportCoordinator::tableCues() const
{
    QList<Cue*> cues;
    if (!m_list)
        return cues;
    const int rows = m_list->rowCount();
    cues.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        // Rows with no cue are skipped, so the list can be shorter than the row count, and a row
        // number is then not an index into it.
        if (Cue* cue = m_list->cueAt(row))
            cues.append(cue);
    }
    return cues;
}

void TransportCoordinator::playPlaylistFrom(int playlistId, int row, qint64 startPosMs)
{
    CueManager* cues = registry();
    // A paused playlist is stopped first, so the new order starts fresh instead of resuming the
    // old one.
    if (cues->isPaused())
        cues->stopPlaylist();

    const QList<Cue*> order = tableCues();
    if (!order.isEmpty()) {
        Cue* target = m_list->cueAt(row);
        cues->setPlaylist(order);
        // A row with no cue, or a cue not found in the order, starts the order at index 0, because
        // max raises indexOf's -1 to 0.
        cues->setCurrentIndex(std::max<int>(0, target ? int(order.indexOf(target)) : 0));
        // The cue starts where it was asked to: starting it at its loop start
        // and seeking afterwards would let the device play a block from there.
        cues->playPlaylist(startPosMs);
        if (m_tree)
            m_tree->setPlayingPlaylistId(playlistId);
        if (Cue* current = cues->getCurrentCue()) {
            m_list->setCurrentCue(current, true);
            m_list->selectCue(current);
            if (shownCart()) {
                m_cart->setCurrentCue(current, true);
                m_cart->setPlayingCue(current);
            }
        }
        showStatus(QStringLiteral("正在播放，共 %1 首").arg(order.size()), 3000);
        return;
    }

    // The table shows nothing: the stored playlist itself.
    const QList<int> ids = cues->getPlaylistCueIds(playlistId);
    if (ids.isEmpty()) {
        showStatus(QStringLiteral("歌单为空或加载失败"), 3000);
        return;
    }
    QList<Cue*> stored;
    for (int id : ids) {
        // Cues already in memory are taken as they are and the rest are loaded. An id that loads
        // nothing is dropped.
        Cue* cue = cues->getCue(id);
        if (!cue)
            cue = cues->getOrLoadCue(id);
        if (cue)
            stored.append(cue);
    }
    if (stored.isEmpty()) {
        showStatus(QStringLiteral("歌单为空或加载失败"), 3000);
        return;
    }
    Cue* target = m_list ? m_list->cueAt(row) : nullptr;
    cues->setPlaylist(stored);
    cues->setCurrentIndex(std::max<int>(0, target ? int(stored.indexOf(target)) : 0));
    cues->playPlaylist();
    showStatus(QStringLiteral("正在播放，共 %1 首").arg(stored.size()), 3000);
}

void TransportCoordinator::playCueInPlaylist(int playlistId, Cue* cue, qint64 startPosMs)
{
    if (!cue || !m_list)
        return;
    const int row = m_list->rowOfCue(cue);
    playPlaylistFrom(playlistId, row >= 0 ? row : 0, startPosMs);
}

qint64 TransportCoordinator::startFromPlayhead(const Cue* cue) const
{
    // The playhead says where the operator wants the cue to start, when the
    // view shows that cue and the playhead lies where the cue plays. At or
    // past its loop end nothing of it would sound: the selected cue would
    // end at once and the play mode would start another. Then, as for any
    // other cue, it starts at its loop start (0 here).
    const WaveformWidget* view = m_view;
    if (!view || !cue || view->cue() != cue)
        return 0;
    const qint64 at = view->playheadMs();
    const qint64 duration = cue->durationMs();
    const qint64 loopEnd = cue->loopEndMs();
    // A duration below 1, not yet known, lets any loop end of 1 or more count. For example,
    // duration 0 with loop end 30000 makes the end 30000, so a playhead of 31000 gives 0 and one
    // of 12000 gives 12000.
    const qint64 end = (loopEnd >= 1 && (duration < 1 || loopEnd < duration)) ? loopEnd : duration;
    // When the end is 0 (no duration and no loop end), any playhead is kept.
    return end > 0 && at >= end ? 0 : at;
}

void TransportCoordinator::onPlayPauseClicked()
{
    CueManager* cues = registry();
    // A press pauses a playing order and resumes a paused one; only from stop does a new start
    // follow.
    if (cues->isPlaying()) {
        cues->pausePlaylist();
        return;
    }
    if (cues->isPaused()) {
        cues->playPlaylist();
        return;
    }
    // -1 means no playlist is shown, so the selected cue plays on its own, from the playhead.
    if (m_playlistId == -1) {
        if (Cue* selected = m_parts.edit->selectedCue())
            cues->playCue(selected, startFromPlayhead(selected));
        return;
    }
    // With no row selected, the first row's cue gives the start position, and row -1 is passed on
    // to playPlaylistFrom as it is.
    const int row = m_list->selectedRow();
    Cue* target = m_list->cueAt(row >= 0 ? row : 0);
    playPlaylistFrom(m_playlistId, row, startFromPlayhead(target));
}

void TransportCoordinator::onNextClicked()
{
    CueManager* cues = registry();
    // With no play order yet, Next starts the shown playlist at the row after the selection and
    // wraps from the last row to 0. For example, with 5 rows, row 4 gives row 0, and no selection
    // (-1) also gives row 0.
    if (cues->getPlaylist().isEmpty() && m_playlistId != -1) {
        const int row = m_list->selectedRow();
        playPlaylistFrom(m_playlistId, row < m_list->rowCount() - 1 ? row + 1 : 0, 0);
        return;
    }
    cues->playNext();
    selectPlayingCue(true);
    // When the step leaves nothing playing or paused, the order is started at its new position.
    if (!cues->isPlaying() && !cues->isPaused())
        cues->playPlaylist();
}

void TransportCoordinator::onPrevClicked()
{
    CueManager* cues = registry();
    if (cues->getPlaylist().isEmpty() && m_playlistId != -1) {
        const int row = m_list->selectedRow();
        // Prev wraps the other way: row 0, or no selection, goes to the last row.
        playPlaylistFrom(m_playlistId, row < 1 ? m_list->rowCount() - 1 : row - 1, 0);
        return;
    }
    cues->playPrevious();
    // Prev passes false, so the cart keeps its selection and its marks.
    selectPlayingCue(false);
    if (!cues->isPlaying() && !cues->isPaused())
        cues->playPlaylist();
}

void TransportCoordinator::selectPlayingCue(bool touchCart)
{
    // The row of the cue the play order is at; the table may show another
    // playlist, where the same row number holds another cue.
    const CueManager* cues = registry();
    const QList<Cue*> order = cues->getPlaylist();
    const int index = cues->getCurrentIndex();
    if (!m_list || index < 0 || index >= order.size())
        return;
    Cue* cue = order.at(index);
    if (!cue || m_list->rowOfCue(cue) < 0)
        return;
    m_list->selectCue(cue);
    if (cue != m_parts.edit->selectedCue())
        m_parts.edit->onCueSelected(cue);
    if (touchCart && shownCart()) {
        m_cart->clearSelection();
        m_cart->setCurrentCue(cue, true);
        m_cart->setPlayingCue(cue);
    }
}

void TransportCoordinator::onStopClicked()
{
    registry()->stopPlaylist();
    if (m_list)
        m_list->clearCurrentCue();
    if (m_cart)
        m_cart->clearPlayingCue();
    // The button is reset here directly as well as by the later state report.
    updatePlayButtonIcon(false);
    showStatus(QStringLiteral("已停止播放"), 2000);
}

void TransportCoordinator::onTrackDoubleClicked(QModelIndex index)
{
    // Double clicks are ignored while no playlist is shown.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model() || m_playlistId == -1
        || !m_list)
        return;
    const int row = index.row();
    Cue* cue = m_list->cueAt(row);
    if (!cue)
        return;
    // A cue whose file is missing, or that names no file, is reported and not played.
    if (cue->filePath().isEmpty() || !QFileInfo::exists(cue->filePath())) {
        showStatus(QStringLiteral("歌曲文件不存在: ") + cue->name(), 3000);
        return;
    }
    // Playback starts before the view is given the cue; the view uses the table's cached peaks
    // when the cue holds none of its own.
    playPlaylistFrom(m_playlistId, row, 0);
    if (WaveformWidget* view = m_view) {
        view->setCue(cue);
        QList<float> peaks = cue->waveform();
        if (peaks.isEmpty())
            peaks = m_list->cachedWaveform(cue);
        if (!peaks.isEmpty())
            view->setAudioData(peaks);
    }
    m_list->selectCue(cue);
}

void TransportCoordinator::onPlayModeChanged(int index)
{
    // The selector's index is a play mode; anything else plays as ListLoop
    // and is stored as such.
    const int mode = index >= CueManager::SingleLoop && index <= CueManager::CustomRandom ? index
                                                                                         : int(CueManager::ListLoop);
    registry()->setPlayMode(CueManager::PlayMode(mode));
    // Loop-count memory is rebuilt for the new mode before anything is stored.
    registry()->rebuildLoopCountMemory();
    // The flag is set only inside onPlaylistSwitched while it shows a playlist's own mode. A call
    // that arrives then neither stores the mode nor reports a switch.
    if (!m_suppressPlayModeSave && m_playlistId != -1 && m_tree)
        m_tree->setPlaylistPlayMode(m_playlistId, mode);
    if (!m_suppressPlayModeSave)  // a shown playlist's own mode is no switch
        showStatus(QStringLiteral("播放模式已切换: %1").arg(playModeName(mode)), 2000);
}

void TransportCoordinator::onPlaylistSwitched(int playlistId)
{
    m_playlistId = playlistId;
    // The last shown playlist is written only when it differs from the stored one.
    SettingsWriter::writeIfChanged(SettingsKeys::kLastSelectedPlaylistId, playlistId);

    const int mode = m_tree ? m_tree->playModeOf(playlistId) : -1;
    // A playlist without a valid stored mode, or a missing tree (-1), leaves the current mode as
    // it is.
    if (mode >= CueManager::SingleLoop && mode <= CueManager::CustomRandom) {
        m_suppressPlayModeSave = true;
        if (QComboBox* selector = m_tree->playModeCombo())
            selector->setCurrentIndex(mode);
        // The registry is also set directly, because setting the selector to the index it already
        // shows changes nothing.
        registry()->setPlayMode(CueManager::PlayMode(mode));
        m_suppressPlayModeSave = false;
    }

    if (playlistId >= 0) {
        m_list->loadPlaylist(playlistId);
        // Stored loudness does not outlive a start: with normalisation on,
        // the shown cues are measured now, not when each first plays.
        if (m_parts.loudness->isEnabled())
            m_parts.loudness->scanShownTable();
        else
            m_parts.loudness->prefillGains();
    } else {
        // A negative id still goes through loadPlaylist, as -1.
        m_list->loadPlaylist(-1);
    }
    // The bar lets go of the cue too: it is not in the table any more. The
    // waveform view keeps what it shows (in show mode, the playing cue).
    m_parts.edit->releaseSelectedCue();
    if (shownCart()) {
        m_cart->clearSelection();
        // The shown cart is refilled with the cues the table now holds.
        m_cart->setCues(m_list->cues());
    }
}

void TransportCoordinator::followPlaybackPosition(qlonglong positionMs)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // For example, with reports 30 ms and 60 ms after a repaint, the 30 ms one is dropped and the
    // 60 ms one repaints.
    if (now - m_lastPositionRepaintMs <= kPositionRepaintGapMs)
        return;
    m_lastPositionRepaintMs = now;
    WaveformWidget* view = m_view;
    Cue* current = registry()->getCurrentCue();
    if (!current) {
        // With no current cue, the view is told that nothing plays at this position.
        if (view)
            view->setPlaybackPosition(nullptr, positionMs);
        return;
    }
    if (view)
        view->setPlaybackPosition(current, positionMs);
    // While the mouse is held in the view, table and cart progress stay as they are; only the view
    // follows.
    if (view && view->isMousePressed())
        return;
    if (m_list)
        m_list->model()->setPosition(current, positionMs);
    if (shownCart())
        m_cart->updateCueProgress(current, positionMs);
}

void TransportCoordinator::onCurrentCueChanged(Cue* cue)
{
    if (m_list && cue) {
        // The table marks the cue as current even when it is not playing. Only in show mode do the
        // table selection and the cart follow the playing cue.
        m_list->setCurrentCue(cue, registry()->isPlaying());
        if (m_showMode()) {
            m_list->selectCue(cue);
            if (shownCart()) {
                m_cart->clearSelection();
                m_cart->setCurrentCue(cue, true);
                m_cart->setPlayingCue(cue);
            }
        }
        showStatus(QStringLiteral("正在播放: %1").arg(cue->name()), 3000);
        showCueInWaveformIfNeeded(cue);
    }
    // Gain is applied on every report, a null cue included.
    m_parts.loudness->applyGain(cue);
}

void TransportCoordinator::showCueInWaveformIfNeeded(Cue* cue)
{
    // In edit mode the cue the operator looks at stays in the view while
    // another cue starts.
    WaveformWidget* view = m_view;
    if (!view || view->cue() == cue)
        return;
    // In edit mode a view that already shows a cue keeps it, unless a crossfade is in progress.
    if (!transport()->isCrossfading() && !m_showMode() && view->cue())
        return;
    view->setCue(cue);
    if (m_showMode())
        view->setShowMode(true);
    QList<float> peaks = cue->waveform();
    if (peaks.isEmpty())
        peaks = m_list->cachedWaveform(cue);
    if (!peaks.isEmpty())
        view->setAudioData(peaks);
    else
        m_list->enqueueWaveformParse(cue, false);
    // The view picks up at the registry's position, so it does not start drawn at 0.
    view->setPlaybackPosition(cue, registry()->getCurrentPosition());
}

void TransportCoordinator::onPlaybackStateChanged(bool isPlaying)
{
    updatePlayButtonIcon(isPlaying);
    Cue* current = registry()->getCurrentCue();
    WaveformWidget* view = m_view;
    // Not playing and not paused is a stop, also where the transport keeps
    // the cue it could not go on with (a device that failed to come back).
    const bool stopped = !isPlaying && !registry()->isPaused();
    // While playing or paused, the table, view and cart keep the current cue, and the cart marks
    // it paused whenever it is not playing.
    if (current && !stopped) {
        if (m_list)
            m_list->setCurrentCue(current, isPlaying);
        if (view)
            view->setPlaybackPosition(current, registry()->getCurrentPosition());
        if (m_cart) {
            m_cart->setPlayingCue(current);
            m_cart->setCuePaused(current, !isPlaying);
        }
        return;
    }
    // On a stop, the table clears its current cue and the view and cart let go of the cue.
    if (m_list && !isPlaying)
        m_list->setCurrentCue(nullptr, false);
    if (view)
        view->setPlaybackPosition(nullptr, 0);
    if (m_cart)
        m_cart->clearPlayingCue();
}

void TransportCoordinator::updatePlayButtonIcon(bool isPlaying)
{
    if (!m_playButton)
        return;
    // The play button shows pause bars while playing and a play triangle otherwise.
    m_playButton->setText(isPlaying ? QStringLiteral("||") : QStringLiteral("▶"));
    m_playButton->setToolTip(isPlaying ? QStringLiteral("暂停") : QStringLiteral("播放"));
}

void TransportCoordinator::onPlaylistFinished()
{
    updatePlayButtonIcon(false);
    if (m_cart)
        m_cart->clearPlayingCue();
    if (m_list)
        m_list->clearCurrentCue();
    showStatus(QStringLiteral("播放完成（已暂停）"), 2000);
}

void TransportCoordinator::updatePlaybackIndicator()
{
    if (!m_indicator)
        return;
    // While the mouse is held in the view, the indicator keeps its last picture and its timer
    // stays as it is.
    if (const WaveformWidget* view = m_view; view && view->isMousePressed())
        return;
    const AudioEngine::State state = transport()->getState();
    m_indicator->setPixmap(AppIcons::renderSvg(AppIcons::indicatorSvg(state, m_indicatorPhase)));
    if (!m_indicatorTimer)
        return;
    // The timer runs only while the transport is not stopped, so the phase advances only then.
    if (state == AudioEngine::Stopped)
        m_indicatorTimer->stop();
    else if (!m_indicatorTimer->isActive())
        m_indicatorTimer->start();
}

void TransportCoordinator::onPlaybackIndicatorClicked()
{
    // The engine's current cue is used here, so a paused cue counts as well as a playing one.
    Cue* cue = transport()->getCurrentCue();
    if (!cue) {
        showStatus(QStringLiteral("没有正在播放或暂停的Cue"), 2000);
        return;
    }
    const QList<int> playlists = cue->getPlaylistIds();
    if (playlists.isEmpty()) {
        showStatus(QStringLiteral("该Cue不属于任何播放列表"), 2000);
        return;
    }
    // Only the cue's first playlist is jumped to, and the tree is touched only when that playlist
    // is not the one shown.
    if (playlists.first() != m_playlistId && m_tree)
        m_tree->selectPlaylist(playlists.first());
    if (m_list) {
        const int row = m_list->model()->rowOfCue(cue);
        // A cue that has no row in the table after the switch gets no row selected, and the table
        // does not scroll.
        if (row >= 0) {
            QTableView* table = m_list->tableView();
            const QModelIndex index = m_list->model()->index(row, 0);
            table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            table->scrollTo(index);
        }
    }
    if (shownCart()) {
        m_cart->clearSelection();
        m_cart->setCurrentCue(cue, true);
        m_cart->setPlayingCue(cue);
    }
    m_parts.edit->dropSelectedCue();
    m_parts.edit->onCueSelected(cue);
    // The message names the cue by its alias when it has one, and by its name otherwise.
    showStatus(QStringLiteral("已跳转到: %1").arg(cue->alias().isEmpty() ? cue->name() : cue->alias()), 2000);
}

Cue* TransportCoordinator::loopCommandCue() const
{
    Cue* selected = m_parts.edit->selectedCue();
    // Loop commands act on the selected cue and, with none selected, on the current one.
    return selected ? selected : registry()->getCurrentCue();
}

void TransportCoordinator::seekToLoopStart()
{
    Cue* cue = loopCommandCue();
    // Does nothing when the cue has no loop start or its loop region is empty.
    if (!cue || cue->loopStartMs() < 0 || effectiveLoopEnd(cue) <= cue->loopStartMs())
        return;
    registry()->seek(cue->loopStartMs());
    if (WaveformWidget* view = m_view)
        view->setPosition(cue->loopStartMs());
    showStatus(QStringLiteral("跳转到音频起点"), 1500);
}

void TransportCoordinator::seekToLoopEnd()
{
    Cue* cue = loopCommandCue();
    if (!cue)
        return;
    // No check is needed here, because the effective end always lies within the cue.
    const qint64 end = effectiveLoopEnd(cue);
    registry()->seek(end);
    if (WaveformWidget* view = m_view)
        view->setPosition(end);
    showStatus(QStringLiteral("跳转到音频终点"), 1500);
}

void TransportCoordinator::setLoopStartAtCurrentPosition()
{
    // Show mode changes no stored cue, from whichever input.
    Cue* cue = m_showMode() ? nullptr : loopCommandCue();
    WaveformWidget* view = m_view;
    if (!cue || !view)
        return;
    const qint64 position = view->playheadMs();
    // Uses the effective end, so a cue without its own loop end is checked against its duration.
    if (effectiveLoopEnd(cue) <= position) {
        showStatus(QStringLiteral("音频起点必须小于终点"), 1500);
        return;
    }
    // The cue would throw a loop this short away and play the whole file
    // instead: the region the operator set stays, and is said to stay.
    if (effectiveLoopEnd(cue) - position < Cue::kMinLoopMs) {
        showStatus(kLoopTooShort, 1500);
        return;
    }
    cue->setLoopRange(position, effectiveLoopEnd(cue), false);
    cue->saveToDatabase(false);
    showStatus(QStringLiteral("设置音频起点"), 1500);
    view->update();
    m_parts.edit->showLoopRangeInBoxes(cue);
}

void TransportCoordinator::setLoopEndAtCurrentPosition()
{
    // Show mode changes no stored cue, from whichever input.
    Cue* cue = m_showMode() ? nullptr : loopCommandCue();
    WaveformWidget* view = m_view;
    if (!cue || !view)
        return;
    const qint64 position = view->playheadMs();
    // A playhead at or before the loop start would give an empty or reversed region.
    if (position <= cue->loopStartMs()) {
        showStatus(QStringLiteral("音频终点必须大于起点"), 1500);
        return;
    }
    if (position - cue->loopStartMs() < Cue::kMinLoopMs) {
        showStatus(kLoopTooShort, 1500);
        return;
    }
    cue->setLoopRange(cue->loopStartMs(), position, false);
    cue->saveToDatabase(false);
    showStatus(QStringLiteral("设置音频终点 %1 ms").arg(position), 1500);
    view->update();
    m_parts.edit->showLoopRangeInBoxes(cue);
}

void TransportCoordinator::onWaveformPositionClicked(qlonglong positionMs)
{
    Cue* selected = m_parts.edit->selectedCue();
    if (!selected)
        return;
    // With nothing current, the click seeks the registry. With another cue current, only the
    // selected row is redrawn, so clicking a cue that is not playing never moves the one that
    // plays.
    Cue* current = registry()->getCurrentCue();
    if (!current) {
        registry()->seek(positionMs);
        m_list->refreshCueRow(selected);
        return;
    }
    if (current->id() != selected->id()) {
        m_list->refreshCueRow(selected);
        return;
    }
    registry()->seek(positionMs);
    m_list->model()->setPosition(selected, positionMs);
    m_list->refreshCueRow(selected);
    if (shownCart())
        m_cart->updateCueProgress(selected, positionMs);
}

void TransportCoordinator::onCartPlayRequested(Cue* cue)
{
    if (!cue)
        return;
    auto showSelected = [this, cue] {
        m_parts.edit->onCueSelected(cue);
        if (m_list)
            m_list->selectCue(cue);
        if (m_cart)
            m_cart->setCurrentCue(cue, true);
    };

    CueManager* cues = registry();
    // A tile for the cue already current works as play and pause.
    if (cues->isCurrentCue(cue)) {
        showSelected();
        onPlayPauseClicked();
        return;
    }
    if (cues->isPlaying() || cues->isPaused()) {
        // What sounds goes on until the tile's cue starts over it, as Next's
        // does without a crossfade: cut here, its fall and the work below
        // (long on a busy machine) would be heard as a hole before the cue.
        cues->stopPlaylist(AudioEngine::Sound::KeptForStart);
        if (m_cart)
            m_cart->clearPlayingCue();
        if (m_list)
            m_list->clearCurrentCue();
    }

    // From the playhead when it lies in the cue's loop region, else from the
    // loop start.
    qint64 start = cue->loopStartMs();
    if (WaveformWidget* view = m_view) {
        view->setCue(cue);
        const qint64 playhead = view->playheadMs();
        // For example, with a loop of 10000 to 60000, a playhead at 30000 starts there, while a
        // playhead at 5000 starts at 10000.
        if (playhead >= cue->loopStartMs() && playhead <= effectiveLoopEnd(cue))
            start = playhead;
    }
    // The sound first: the window's work of showing the tile's cue waits
    // for it, not the other way round (on a busy machine each ms of it here
    // would be many before the cue is heard).
    if (m_playlistId == -1)
        cues->playCue(cue, start);
    else
        playCueInPlaylist(m_playlistId, cue, start);
    // Only now, with the tile's cue started, is the sound kept through the stop cut.
    cues->cutKeptSound();
    // Showing the cue in the editor, the table and the cart comes last, after the sound.
    showSelected();
}

