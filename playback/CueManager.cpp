/*
 * Keeps every cue loaded from the database in a registry keyed by id, and runs a play order over
 * AudioEngine. Index rules pick the next or previous entry per play mode; playCurrent and
 * startOnTransport hand the chosen cue to the engine; the engine's state and end reports return to
 * the onAudioEngine handlers, which move the order on. m_currentIndex, m_playHistory and
 * m_playedIndices are indexes into m_playOrder, so setPlaylist remaps the history for a new order.
 * shutdown must run while the database and engine still exist, so it is tied to aboutToQuit, and
 * the destructor only runs it if it has not run.
 */
#include "playback/CueManager.h"

#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "audiofile/AudioFileProbe.h"
#include "playback/CueTemplate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QRandomGenerator64>
#include <QSet>
#include <QThread>

#include <algorithm>

CueManager* CueManager::instance()
{
    // A function-local static, built on the first call with the engine's own instance and
    // destroyed after main() returns, which is why shutdown is hooked to aboutToQuit as well.
    static CueManager manager;
    return &manager;
}

// A null transport means the engine's singleton. The random source starts as the global 64-bit
// generator, which setRandomSource can replace.
CueManager::CueManager(AudioEngine* transport)
    : QObject(nullptr)
    , m_audioEngine(transport ? transport : AudioEngine::instance())
    , m_randomSource([] { return QRandomGenerator64::global()->generate(); })
{
    // Registered by name so PlayMode values can be carried through queued signal connections.
    qRegisterMetaType<CueManager::PlayMode>("CueManager::PlayMode");

    // State and end reports are handled here; position, duration and current-cue changes pass
    // straight on as this object's own signals.
    connect(m_audioEngine, &AudioEngine::stateChanged, this, &CueManager::onAudioEngineStateChanged);
    connect(m_audioEngine, &AudioEngine::playbackFinished, this, &CueManager::onAudioEnginePlaybackFinished);
    connect(m_audioEngine, &AudioEngine::positionChanged, this, &CueManager::playbackPositionChanged);
    connect(m_audioEngine, &AudioEngine::durationChanged, this, &CueManager::playbackDurationChanged);
    connect(m_audioEngine, &AudioEngine::currentCueChanged, this, &CueManager::currentCueChanged);

    // Cues save themselves while they are destroyed; that has to happen while
    // the application, its database and the engine's threads still exist, not
    // from a static destructor after main() has returned.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CueManager::shutdown);

    // On a load failure the registry stays empty.
    loadAllCuesFromDatabase();
}

CueManager::~CueManager()
{
    if (!m_shutDown)
        shutdown();
}

void CueManager::shutdown()
{
    if (m_shutDown)
        return;
    // Set before the engine stops, so the Stopped state and end reports that the stop may cause
    // start nothing and only clear the playing flag.
    m_shutDown = true;
    // The transport's end report below must start no other cue.
    m_stopRequested = true;
    m_audioEngine->stop();
    m_audioEngine->clearPreloadQueue();
    // Let the engine's threads and callback settle.
    QThread::msleep(100);

    // Copied and cleared before the deletes, so the map no longer lists a cue while its destructor
    // saves it.
    const QList<Cue*> cues = m_cues.values();  // ascending id order
    m_cues.clear();
    for (Cue* cue : cues)
        delete cue;

    m_focusCue = nullptr;
    m_playing = false;
    m_playOrder.clear();
    m_loopCountMemory.clear();
    m_currentIndex = -1;
}

// ---------------------------------------------------------------------------
// Registry

Cue* CueManager::getCue(int cueId) const
{
    return m_cues.value(cueId, nullptr);
}

// Cues whose stored length is 0 or less, in ascending id order.
QList<int> CueManager::idsWithoutLength() const
{
    QList<int> ids;
    for (auto it = m_cues.constBegin(); it != m_cues.constEnd(); ++it) {
        if (it.value()->durationMs() <= 0)
            ids.append(it.key());
    }
    return ids;
}

// The result lines up with cueIds, with nullptr for an unknown id. Ascending ids are cheapest: the
// cursor walks forward up to kMaxSteps entries per id. For ids 3, 4, 9 over keys 1..10, it takes
// 2, 1 and 5 steps with no search.
QList<Cue*> CueManager::getCues(const QList<int>& cueIds) const
{
    // Steps along the registry before a search is cheaper.
    constexpr int kMaxSteps = 16;
    QList<Cue*> cues;
    cues.reserve(cueIds.size());
    auto at = m_cues.constBegin();
    for (int id : cueIds) {
        int steps = 0;
        while (at != m_cues.constEnd() && at.key() < id && steps < kMaxSteps) {
            ++at;
            ++steps;
        }
        // The walk overshot, ran out of steps or hit the end; for example, descending ids never
        // move it forward. lowerBound repositions the cursor, and for an unknown id it lands on
        // the next larger key or the end.
        if (at == m_cues.constEnd() || at.key() != id)
            at = m_cues.lowerBound(id);
        cues.append(at != m_cues.constEnd() && at.key() == id ? at.value() : nullptr);
    }
    return cues;
}

Cue* CueManager::getOrLoadCue(int cueId)
{
    if (Cue* cue = getCue(cueId))
        return cue;
    auto* cue = new Cue();
    // A cue that the database cannot load, or that has an empty file path, is deleted again and
    // nullptr returned; a loaded one stays in the registry.
    if (cue->loadFromDatabase(cueId) && !cue->filePath().isEmpty()) {
        m_cues.insert(cueId, cue);
        return cue;
    }
    delete cue;
    return nullptr;
}

Cue* CueManager::newCueFromTemplate(const QString& filePath) const
{
    return newCueFromTemplate(filePath, CueTemplate::fromSettings());
}

Cue* CueManager::newCueFromTemplate(const QString& filePath, const CueTemplate& cueTemplate) const
{
    if (filePath.isEmpty() || !QFileInfo::exists(filePath)) {
        qWarning() << "CueManager::createCue - Invalid file path:" << filePath;
        return nullptr;
    }

    // A new cue already has no duration and an unset loop region (0..0).
    auto* cue = new Cue(-1, QFileInfo(filePath).completeBaseName(), filePath);
    // The template is applied while the cue is marked as importing, and the mark is dropped
    // straight after.
    cue->setImporting(true);
    cueTemplate.applyTo(cue);
    cue->setImporting(false);
    return cue;
}

Cue* CueManager::createCue(const QString& filePath)
{
    Cue* cue = newCueFromTemplate(filePath);
    if (!cue)
        return nullptr;
    cue->setParent(this);
    // The save assigns the id the registry is keyed by. A failed save, or an id below 1, deletes
    // the cue, so only stored cues are registered and announced.
    if (!cue->saveToDatabase(false)) {
        qWarning() << "CueManager::createCue - Failed to save new cue to database";
        delete cue;
        return nullptr;
    }
    if (cue->id() < 1) {
        qWarning() << "CueManager::createCue - Invalid ID from database:" << cue->id();
        delete cue;
        return nullptr;
    }
    m_cues.insert(cue->id(), cue);
    Q_EMIT cueCreated(cue);
    return cue;
}

bool CueManager::deleteCue(int cueId)
{
    Cue* cue = getCue(cueId);
    if (!cue) {
        qWarning() << "CueManager::deleteCue - Cue not found:" << cueId;
        return false;
    }
    // The row goes first; if that fails, the cue stays registered and untouched.
    if (!cue->deleteFromDatabase()) {
        qWarning() << "CueManager::deleteCue - Failed to delete from database:" << cueId;
        return false;
    }
    forgetDeletedCue(cue);
    return true;
}

void CueManager::forgetDeletedCue(Cue* cue)
{
    if (!cue)
        return;
    // A cue being played is stopped with m_stopRequested set, so the end report of that stop does
    // not advance the order.
    if (m_audioEngine->getCurrentCue() == cue) {
        m_stopRequested = true;
        m_playing = false;
        m_audioEngine->stop();
        Q_EMIT playbackStateChanged(false);
    }
    m_cues.remove(cue->id());
    // The remembered playlist order may hold this pointer, so it is dropped.
    noteStoredOrder(-1, {});
    // Its rows are gone: unsaved changes must not write them back (as orphan
    // points or waveform rows) when the object is destroyed.
    cue->clearDirty();
    cue->clearWaveformDirty();
    if (m_focusCue == cue) {
        m_focusCue = nullptr;
        Q_EMIT focusChanged(nullptr);
    }
    // Removed from every list that holds the pointer before the delete. cueRemoved goes out while
    // the object still exists.
    m_playOrder.removeAll(cue);
    m_loopCountMemory.remove(cue);
    m_soundless.remove(cue);
    Q_EMIT cueRemoved(cue);
    delete cue;
}

bool CueManager::deleteCue(Cue* cue)
{
    return cue ? deleteCue(cue->id()) : false;
}

void CueManager::registerCue(Cue* cue)
{
    if (!cue)
        return;
    // A cue without a database id is refused and stays with the caller.
    if (cue->id() < 1) {
        qWarning() << "CueManager::registerCue - Invalid ID:" << cue->id();
        return;
    }
    m_cues.insert(cue->id(), cue);
    cue->setParent(this);
    Q_EMIT cueCreated(cue);
}

bool CueManager::registerImportedCue(Cue* cue)
{
    // Ownership passes here either way: a null cue, one without an id, or one whose id is already
    // registered is deleted and false returned. Unlike registerCue, no cueCreated is emitted.
    if (!cue || cue->id() < 1 || m_cues.contains(cue->id())) {
        qWarning() << "CueManager::registerImportedCue - Not registered:" << (cue ? cue->id() : -1);
        delete cue;
        return false;
    }
    m_cues.insert(cue->id(), cue);
    cue->setParent(this);
    return true;
}

void CueManager::noteStoredOrder(int playlistId, const QList<Cue*>& cues)
{
    m_storedOrderPlaylist = playlistId;
    // Only one order is remembered, for one playlist; a negative id forgets it.
    m_storedOrder = playlistId < 0 ? QList<Cue*>() : cues;
}

const QList<Cue*>* CueManager::storedOrder(int playlistId) const
{
    // Points into this object and changes with the next noteStoredOrder; nullptr unless the
    // playlist matches.
    return playlistId >= 0 && playlistId == m_storedOrderPlaylist ? &m_storedOrder : nullptr;
}

void CueManager::loadAllCuesFromDatabase()
{
    QList<Cue*> loaded;
    if (!DatabaseManager::instance()->loadAllCues(loaded)) {
        qWarning() << "CueManager::loadAllCuesFromDatabase - Failed to load cues from database";
        // On failure every cue loaded so far is deleted, so none is half-registered.
        qDeleteAll(loaded);
        return;
    }
    for (Cue* cue : std::as_const(loaded)) {
        m_cues.insert(cue->id(), cue);
        cue->setParent(this);
    }
}

int CueManager::cleanupOrphanedCues()
{
    QMap<int, QList<int>> songsByPlaylist;
    // Without the playlist rows nothing is deleted, and 0 is returned.
    if (!DatabaseManager::instance()->loadAllPlaylistSongs(songsByPlaylist)) {
        qWarning() << "CueManager::cleanupOrphanedCues - Failed to load playlist songs";
        return 0;
    }
    QSet<int> inPlaylists;
    for (const QList<int>& ids : std::as_const(songsByPlaylist))
        for (int id : ids)
            inPlaylists.insert(id);

    // Ids are collected first and deleted afterwards, since deleteCue removes entries from m_cues.
    QList<int> orphans;
    for (auto it = m_cues.constBegin(); it != m_cues.constEnd(); ++it)
        if (!inPlaylists.contains(it.key()))
            orphans.append(it.key());

    int deleted = 0;
    for (int id : std::as_const(orphans))
        if (deleteCue(id))
            ++deleted;
    return deleted;
}

bool CueManager::deleteCueIfOrphaned(Cue* cue)
{
    // A null cue counts as done.
    if (!cue)
        return true;
    if (cue->getPlaylistIds().isEmpty())
        return deleteCue(cue->id());
    return true;
}

int CueManager::getPlaylistCount(Cue* cue) const
{
    return cue ? int(cue->getPlaylistIds().size()) : 0;
}

bool CueManager::removeCueFromPlaylist(Cue* cue, int playlistId)
{
    if (!cue)
        return true;
    if (!cue->removeFromPlaylist(playlistId))
        return false;
    // A cue that no playlist holds any more is deleted outright. False comes back only when the
    // removal or that deletion fails.
    m_playOrder.removeAll(cue);
    if (cue->getPlaylistIds().isEmpty())
        return deleteCue(cue->id());
    return true;
}

void CueManager::resolveCueDuration(Cue* cue)
{
    if (!cue)
        return;
    const QString path = cue->filePath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qWarning() << "CueManager::resolveCueDuration - File not found:" << path;
        return;
    }
    // Only a cue whose length is still unknown is probed; the loop end is set only when it is
    // unset.
    if (cue->durationMs() > 0)
        return;
    const qint64 duration = probeDurationMs(path);
    if (duration < 1) {
        qWarning() << "CueManager::resolveCueDuration - Failed to resolve duration for:" << path;
        return;
    }
    cue->setDuration(duration);
    if (cue->loopEndMs() < 1)
        cue->setLoopRange(0, duration, false);
    cue->saveToDatabase(false);
}

void CueManager::setFocusCue(Cue* cue)
{
    m_focusCue = cue;
    Q_EMIT focusChanged(cue);
}

bool CueManager::addCueToPlaylist(Cue* cue, int playlistId, int position)
{
    if (!cue) {
        qWarning() << "CueManager::addCueToPlaylist - Cue is null";
        return false;
    }
    return cue->addToPlaylist(playlistId, position);
}

QList<int> CueManager::getPlaylistCueIds(int playlistId) const
{
    QList<int> ids;
    // A database failure gives an empty list, the same as an empty playlist.
    if (!DatabaseManager::instance()->getPlaylistSongIds(playlistId, ids))
        return {};
    return ids;
}

bool CueManager::setPlaylistOrder(int playlistId, const QList<int>& cueIds)
{
    return DatabaseManager::instance()->updatePlaylistSongOrder(playlistId, cueIds);
}

// ---------------------------------------------------------------------------
// Index rules

int CueManager::wrapNext() const
{
    // Past the last entry it wraps to 0: with 3 entries, index 2 gives 0.
    return m_currentIndex + 1 < m_playOrder.size() ? m_currentIndex + 1 : 0;
}

int CueManager::wrapPrevious() const
{
    // Index 0 gives the last entry; on an empty order the result is -1.
    return m_currentIndex > 0 ? m_currentIndex - 1 : int(m_playOrder.size()) - 1;
}

int CueManager::autoNextIndex()
{
    // SingleLoop repeats the current entry, ListLoop wraps, and Random draws. Any other mode up to
    // Random gives -1, which ends the playlist in advanceAfterEnd.
    switch (m_playMode) {
    case SingleLoop:
        return m_currentIndex;
    case ListLoop:
        return m_playOrder.isEmpty() ? -1 : wrapNext();
    case Random:
        return randomIndex();
    default:
        return -1;
    }
}

int CueManager::customNextIndex()
{
    // Custom modes move on only from a valid current index.
    return inRange(m_currentIndex) ? handleCustomNextIndex() : -1;
}

// The operator's next always moves on when there are entries, in SingleLoop and Custom too: random
// modes draw, all others wrap forward.
int CueManager::userNextIndex()
{
    if (m_playOrder.isEmpty())
        return -1;
    if (m_playMode == Random || m_playMode == CustomRandom)
        return randomIndex();
    return wrapNext();
}

int CueManager::nextIndex()
{
    // Modes up to Random use the automatic rule; the later ones use the custom rule.
    return m_playMode <= Random ? autoNextIndex() : customNextIndex();
}

int CueManager::previousIndex()
{
    if (m_playMode == Random || m_playMode == CustomRandom)
        return previousFromHistory();
    return wrapPrevious();
}

int CueManager::handleCustomNextIndex()
{
    switch (m_playMode) {
    case CustomListLoop:
        return wrapNext();
    case CustomRandom:
        return randomIndex();
    case Custom:
        return -1;
    default:
        qWarning() << "handleCustomNextIndex called with unexpected mode:" << int(m_playMode);
        return -1;
    }
}

void CueManager::setRandomSource(std::function<quint64()> source)
{
    // An empty function restores the global generator.
    m_randomSource = source ? std::move(source) : [] { return QRandomGenerator64::global()->generate(); };
}

// Draws an entry not yet played this round, and never the current one. So each round plays every
// entry once before any repeats; with fewer than two entries the current index comes back.
int CueManager::randomIndex()
{
    const int n = int(m_playOrder.size());
    const int current = m_currentIndex;
    if (n < 2)
        return current;
    // The cue being left counts as played.
    if (!m_playedIndices.contains(current))
        m_playedIndices.append(current);
    // The round is complete. For n=3 with played {0,1} and current 2, adding 2 fills it, so it is
    // cleared and the candidates become {0,1}.
    if (m_playedIndices.size() >= n)
        m_playedIndices.clear();

    QList<int> candidates;
    for (int i = 0; i < n; ++i)
        if (i != current && !m_playedIndices.contains(i))
            candidates.append(i);
    // No fresh entry is left, so any entry but the current one may be drawn.
    if (candidates.isEmpty()) {
        m_playedIndices.clear();
        for (int i = 0; i < n; ++i)
            if (i != current)
                candidates.append(i);
    }
    if (candidates.isEmpty())
        return current;

    // Uniform pick without modulo bias: draw under the smallest all-ones mask
    // that covers the candidate count and retry when it is out of range.
    const quint64 count = quint64(candidates.size());
    // The mask is the smallest all-ones value reaching count-1. For count 5 it grows 1, 3, 7;
    // draws of 5..7 are redrawn, so each of 0..4 is equally likely. For count 1 the mask stays 0
    // and the pick is 0.
    quint64 mask = 0;
    while (mask < count - 1)
        mask = (mask << 1) | 1;
    quint64 pick = 0;
    do {
        pick = m_randomSource() & mask;
    } while (pick >= count);
    return candidates.at(int(pick));
}

Cue* CueManager::precedingCue() const
{
    if (m_playOrder.isEmpty() || !inRange(m_currentIndex))
        return nullptr;
    int index = wrapPrevious();
    // In the random modes the cue before is the history entry before the last, since the last is
    // normally the current cue. Unlike previousFromHistory, nothing is removed from the history.
    if (m_playMode == Random || m_playMode == CustomRandom) {
        const qsizetype h = m_playHistory.size();
        if (h > 1)
            index = m_playHistory.at(h - 2);
        else if (h == 1)
            index = m_playHistory.first();
    }
    return inRange(index) ? m_playOrder.at(index) : nullptr;
}

int CueManager::previousFromHistory()
{
    const qsizetype h = m_playHistory.size();
    // The last history entry, normally the current cue, is dropped and the one before returned:
    // [4,1,3] becomes [4,1] and gives 1. A single entry is returned and kept.
    if (h > 1) {
        m_playHistory.removeLast();
        return m_playHistory.last();
    }
    if (h == 1)
        return m_playHistory.first();
    return wrapPrevious();
}

Cue* CueManager::followingCue() const
{
    // Only the list-loop modes have a fixed following cue to decode ahead.
    if (m_playMode != ListLoop && m_playMode != CustomListLoop)
        return nullptr;
    if (m_playOrder.isEmpty() || !inRange(m_currentIndex))
        return nullptr;
    return m_playOrder.at(wrapNext());
}

// ---------------------------------------------------------------------------
// Starting and stopping

void CueManager::setPlaylist(const QList<Cue*>& cues)
{
    // History entries are indexes: carry them over to where their cues sit in
    // the new order, and drop those whose cue is not in it.
    QList<int> history;
    for (int index : std::as_const(m_playHistory)) {
        if (!inRange(index))
            continue;
        const int mapped = int(cues.indexOf(m_playOrder.at(index)));
        // Old order [A,B,C] with history [0,2] and new order [C,A] gives [1,0]. Entries whose cue
        // is gone are dropped, and adjacent repeats collapse into one.
        if (mapped >= 0 && (history.isEmpty() || history.last() != mapped))
            history.append(mapped);
    }
    m_playHistory = history;

    m_playOrder = cues;
    // A new order starts at its first entry, with no cue lined up and a fresh random round.
    m_currentIndex = 0;
    m_heardIndex = -1;
    m_playedIndices.clear();
    m_soundless.clear();
    m_stopRequested = false;
    rebuildLoopCountMemory();
}

void CueManager::rebuildLoopCountMemory()
{
    m_loopCountMemory.clear();
    // Only the custom modes keep each cue's loop count; null entries are skipped.
    if (m_playMode < Custom || m_playMode > CustomRandom)
        return;
    for (Cue* cue : std::as_const(m_playOrder))
        if (cue)
            m_loopCountMemory.insert(cue, cue->loopCount());
}

void CueManager::startOnTransport(Cue* cue, qint64 startPosMs)
{
    m_lastStarted = cue;
    // A fresh start makes the cue started the reference point again; advanceAfterEnd sets
    // m_heardIndex afterwards if this cue is only lined up.
    m_heardIndex = -1;
    // The engine advances by itself in every mode but Custom, and its play flag is set for the
    // modes up to Random; setPlayMode passes the same two rules.
    m_audioEngine->autoAdvance = m_playMode != Custom;
    const bool ok = m_audioEngine->play(cue, m_playMode <= Random, startPosMs);
    if (!ok)
        return;
    // The cue after this one is decoded ahead in the list-loop modes.
    Cue* following = followingCue();
    if (following && following != cue)
        m_audioEngine->prioritizePreload(following);
}

void CueManager::playCurrent(qint64 startPosMs)
{
    if (m_playOrder.isEmpty() || !inRange(m_currentIndex))
        return;
    Cue* cue = m_playOrder.at(m_currentIndex);
    if (!cue) {
        // An order made only of empty entries must not skip forever.
        if (m_nullSkips >= m_playOrder.size()) {
            stopPlaylist();
            Q_EMIT playlistFinished();
            return;
        }
        ++m_nullSkips;
        stepToUserNext();
        --m_nullSkips;
        return;
    }
    m_playing = true;
    // Custom modes remember the loop count each cue starts with.
    if (m_playMode >= Custom && m_playMode <= CustomRandom)
        m_loopCountMemory.insert(cue, cue->loopCount());
    // The history grows by this index unless it is already last, as when the same entry starts
    // again.
    if (m_playHistory.isEmpty() || m_playHistory.last() != m_currentIndex)
        m_playHistory.append(m_currentIndex);
    // In show mode a cue given no position starts at its loop start; otherwise -1 is passed on.
    if (startPosMs <= 0)
        startPosMs = m_showMode ? cue->loopStartMs() : -1;
    // started turns null if the cue is destroyed during the start, and the save below is then
    // skipped.
    const QPointer<Cue> started(cue);
    startOnTransport(cue, startPosMs);
    // Stored once the sound is under way: the write (and a wait for an
    // import's writer to let it in) never stands between the press and the
    // cue.
    if (started && started->isDirty())
        started->saveToDatabase(false);
}

void CueManager::playPlaylist(qint64 startPosMs)
{
    if (m_playOrder.isEmpty())
        return;
    // A paused engine resumes the cue it holds rather than restarting the order.
    if (m_audioEngine->getState() == AudioEngine::Paused) {
        m_audioEngine->resume();
        m_playing = true;
        Q_EMIT playbackStateChanged(true);
        return;
    }
    m_playing = true;
    m_stopRequested = false;
    // A fresh start forgets which cues ended without sound.
    m_soundless.clear();
    if (!inRange(m_currentIndex))
        m_currentIndex = 0;
    Q_EMIT playbackStateChanged(true);
    playCurrent(startPosMs);
    // The playlist's unsaved edits are stored as the show starts, after
    // its first cue has been handed to the output.
    for (const QPointer<Cue>& cue : QList<QPointer<Cue>>(m_cues.cbegin(), m_cues.cend()))
        if (cue && cue->isDirty())
            cue->saveToDatabase(false);
    Q_EMIT playlistStarted();
}

void CueManager::pausePlaylist()
{
    if (m_audioEngine->getState() != AudioEngine::Playing)
        return;
    m_audioEngine->pause();
    Q_EMIT playlistPaused();
}

void CueManager::stopPlaylist(AudioEngine::Sound sound)
{
    m_playing = false;
    // Set before the stop, so the engine's reports of it neither advance the order nor leave the
    // playing flag set.
    m_stopRequested = true;
    m_audioEngine->stop(sound);
    Q_EMIT playlistStopped();
    Q_EMIT playbackStateChanged(false);
}

void CueManager::cutKeptSound()
{
    m_audioEngine->cutKeptSound();
}

void CueManager::playNext()
{
    // The operator's next gives every cue a new chance to sound.
    m_soundless.clear();
    backToHeardCue();
    stepToUserNext();
}

void CueManager::backToHeardCue()
{
    // The order has moved on to a cue lined up for the end of the one the
    // operator hears: next and previous count from the one heard.
    if (m_heardIndex >= 0 && inRange(m_heardIndex) && m_audioEngine->unheardCue()) {
        if (!m_playHistory.isEmpty() && m_playHistory.last() == m_currentIndex)
            m_playHistory.removeLast();
        m_currentIndex = m_heardIndex;
    }
    m_heardIndex = -1;
}

void CueManager::stepToUserNext()
{
    if (m_playOrder.isEmpty())
        return;
    m_stopRequested = false;
    const int next = userNextIndex();
    // Only an empty order or an invalid current index gives no entry; the playlist then stops and
    // reports itself finished.
    if (inRange(next)) {
        m_currentIndex = next;
        playCurrent();
        return;
    }
    stopPlaylist();
    Q_EMIT playlistFinished();
}

void CueManager::playPrevious()
{
    if (m_playOrder.isEmpty())
        return;
    m_stopRequested = false;
    m_soundless.clear();
    backToHeardCue();
    const int previous = previousIndex();
    if (!inRange(previous)) {
        stopPlaylist();
        Q_EMIT playlistFinished();
        return;
    }
    m_currentIndex = previous;
    playCurrent();
}

void CueManager::playCue(Cue* cue, qint64 startPosMs)
{
    if (!cue)
        return;
    // Restarting the cue being played stops it first with m_stopRequested set, so that stop's end
    // report does not advance the order; the flag is cleared straight after.
    if (cue == m_audioEngine->getCurrentCue() && m_audioEngine->getState() == AudioEngine::Playing) {
        // Start it again from the beginning without advancing the order.
        m_stopRequested = true;
        m_audioEngine->stop();
    }
    m_playing = true;
    m_stopRequested = false;
    m_soundless.clear();

    if (m_playMode <= Random) {
        // In the automatic modes a cue outside the order is appended so the order can continue
        // from it. In Random it opens a new round as its only played entry.
        if (!m_playOrder.isEmpty()) {
            int index = int(m_playOrder.indexOf(cue));
            if (index < 0) {
                m_playOrder.append(cue);
                index = int(m_playOrder.size()) - 1;
            }
            m_currentIndex = index;
            if (m_playMode == Random) {
                m_playedIndices.clear();
                m_playedIndices.append(index);
            }
        }
    } else if (m_playMode <= CustomRandom) {
        m_loopCountMemory.insert(cue, cue->loopCount());
    }
    // Show mode ignores the given position and passes -1.
    startOnTransport(cue, m_showMode ? -1 : startPosMs);
}

void CueManager::seek(qint64 positionMs)
{
    m_audioEngine->seek(positionMs);
}

void CueManager::setMainVolume(int volume)
{
    // The volume is kept within 0..100 before the engine gets it.
    m_mainVolume = std::clamp(volume, 0, 100);
    m_audioEngine->setMainVolume(m_mainVolume);
}

void CueManager::setPlayMode(PlayMode mode)
{
    if (mode == m_playMode)
        return;
    m_playMode = mode;
    // The running (or paused) cue, and one queued behind a crossfade, follow
    // the new mode at once.
    m_audioEngine->followPlayMode(mode < Custom, mode != Custom);
    // The cue decoded ahead is the one that follows under the new mode.
    Cue* following = followingCue();
    if (following && following != m_audioEngine->getCurrentCue())
        m_audioEngine->prioritizePreload(following);
    Q_EMIT playModeChanged(mode);
}

void CueManager::stopPlayback()
{
    m_playing = false;
    m_stopRequested = true;
    m_audioEngine->stop();
    Q_EMIT playbackStateChanged(false);
}

void CueManager::pausePlayback()
{
    if (m_audioEngine->getState() != AudioEngine::Playing)
        return;
    m_audioEngine->pause();
    m_playing = false;
    Q_EMIT playbackStateChanged(false);
}

void CueManager::syncPlayingState()
{
    const bool playing = m_audioEngine->getState() == AudioEngine::Playing;
    // Emits only when the engine's state differs from the flag kept here.
    if (playing == m_playing)
        return;
    m_playing = playing;
    Q_EMIT playbackStateChanged(playing);
}

// ---------------------------------------------------------------------------
// Transport facade and its reports

Cue* CueManager::getCurrentCue() const
{
    return m_audioEngine->getCurrentCue();
}

bool CueManager::isCurrentCue(Cue* cue) const
{
    return cue && cue == m_audioEngine->getCurrentCue();
}

qint64 CueManager::getCurrentPosition() const
{
    // While a crossfade runs, the position comes from getCurrentPosition instead of getPosition.
    return m_audioEngine->isCrossfading() ? m_audioEngine->getCurrentPosition() : m_audioEngine->getPosition();
}

qint64 CueManager::getCurrentDuration() const
{
    return m_audioEngine->getDuration();
}

bool CueManager::isPaused() const
{
    return m_audioEngine->getState() == AudioEngine::Paused;
}

bool CueManager::nothingLeftToPlay(int nextIndex) const
{
    // nextIndex must be in range. The answer is true only when the next entry is null or ended
    // without sound, and either the mode is SingleLoop, where the same cue comes again, or every
    // non-null cue of the order ended without sound.
    Cue* next = m_playOrder.at(nextIndex);
    if (m_soundless.isEmpty() || (next && !m_soundless.contains(next)))
        return false;
    // The same cue again (SingleLoop), or an order all of whose cues failed.
    if (m_playMode == SingleLoop)
        return true;
    for (Cue* cue : m_playOrder) {
        if (cue && !m_soundless.contains(cue))
            return false;
    }
    return true;
}

void CueManager::onAudioEngineStateChanged(AudioEngine::State state)
{
    switch (state) {
    case AudioEngine::Playing:
        m_playing = true;
        Q_EMIT playbackStateChanged(true);
        break;
    case AudioEngine::Paused:
        m_playing = false;
        Q_EMIT playbackStateChanged(false);
        break;
    case AudioEngine::Stopped:
        // The end of one cue inside a running playlist is not a stop; the end
        // report decides what follows. An output that could not be brought
        // back is: nothing sounds until the operator starts again.
        if (m_stopRequested || m_playOrder.isEmpty() || m_audioEngine->hasOutputFailed()) {
            m_playing = false;
            Q_EMIT playbackStateChanged(false);
        }
        break;
    }
}

void CueManager::onAudioEnginePlaybackFinished()
{
    // A start tried from advanceAfterEnd that fails reports its end right away, re-entering here.
    // The nested call only marks m_finishedAgain, and the loop below tries again once the failed
    // start has returned.
    if (m_handlingFinished) {
        // The cue tried next could not start (its file is missing or cannot
        // be loaded) while the previous end is being handled: the transport
        // has already told the operator which cue it was. The outer handling
        // moves on past it once the failed start has returned.
        m_finishedAgain = true;
        return;
    }
    m_handlingFinished = true;
    // Every cue of the order gets its chance once per round, plus one: an
    // order of cues that all fail ends in nothingLeftToPlay() well before.
    int attempts = 2 * int(m_playOrder.size()) + 2;
    do {
        m_finishedAgain = false;
        if (!advanceAfterEnd())
            break;
    } while (m_finishedAgain && !m_stopRequested && --attempts > 0);
    // The last try failed as well.
    if (m_finishedAgain && !m_stopRequested) {
        // Not one of the tries sounded (a random order kept drawing cues
        // that fail): stop rather than spin.
        stopForNothingPlayable();
    }
    m_finishedAgain = false;
    m_handlingFinished = false;
}

void CueManager::stopForNothingPlayable()
{
    qCritical() << "CueManager - no cue of the play order can be played, stopping";
    m_playing = false;
    // With m_stopRequested set, a later end report returns at once in advanceAfterEnd; the engine
    // itself is not stopped here.
    m_stopRequested = true;
    Q_EMIT playbackStateChanged(false);
    Q_EMIT errorOccurred(QStringLiteral("播放列表中没有可以播放的音频，已停止播放"));
}

// Returns true only when a next cue was handed to playCurrent, so the caller may try again if that
// start failed. False means the order stopped or finished.
bool CueManager::advanceAfterEnd()
{
    if (m_stopRequested)
        return false;
    // A cue that could not be heard is remembered until one is.
    if (!m_audioEngine->endedWithoutSound())
        m_soundless.clear();
    else if (Cue* ended = m_lastStarted.data())
        m_soundless.insert(ended);
    if (!m_playOrder.isEmpty() && m_currentIndex >= 0) {
        const int next = nextIndex();
        // Stops before starting a cue already known not to sound.
        if (inRange(next) && nothingLeftToPlay(next)) {
            m_finishedAgain = false;
            stopForNothingPlayable();
            return false;
        }
        if (inRange(next)) {
            const int heard = m_currentIndex;
            m_currentIndex = next;
            playCurrent();
            // The engine has lined the new cue up behind the one still heard, so the heard index
            // is kept for backToHeardCue.
            if (m_audioEngine->unheardCue())
                m_heardIndex = heard;
            return true;
        }
    }
    // No next entry, as in Custom mode, an empty order or an invalid index, ends the playlist.
    m_playing = false;
    Q_EMIT playbackStateChanged(false);
    Q_EMIT playlistFinished();
    return false;
}
