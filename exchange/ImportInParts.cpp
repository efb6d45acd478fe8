#include "exchange/ImportInParts.h"

#include "exchange/GuiThreadSlices.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "model/PlaylistGroup.h"
#include "model/UnfinishedImport.h"
#include "model/WalCheckpointer.h"

#include <QDebug>

#include <algorithm>

namespace {

// Cues deleted per step when an import is taken back; each takes its rows
// in four tables along.
constexpr int kCuesRemovedPerStep = 20;

}  // namespace

ImportInParts::ImportInParts(DatabaseManager* db)
    : m_db(db)
{
}

ImportInParts::~ImportInParts()
{
    if (!m_ended)
        discard(false);
}

bool ImportInParts::begin(PlaylistGroup& group)
{
    DatabaseTransaction transaction(m_db);
    int sortOrder = 0;
    if (!transaction.isActive() || !m_db->getNextGroupSortOrder(sortOrder) || !m_db->insertPlaylistGroup(group, sortOrder)
        || !UnfinishedImport::mark(m_db, group.id) || !transaction.commit())
        return false;
    m_playlistId = group.id;
    m_storing = std::make_unique<UnfinishedImport::Storing>();
    return true;
}

bool ImportInParts::beginPart()
{
    m_part = std::make_unique<DatabaseTransaction>(m_db);
    if (m_part->isActive())
        return true;
    m_part.reset();
    m_failed = true;
    return false;
}

bool ImportInParts::commitPart()
{
    const std::unique_ptr<DatabaseTransaction> part = std::move(m_part);
    if (part && !part->commit()) {
        m_failed = true;
        return false;
    }
    return true;
}

bool ImportInParts::partActive() const
{
    return m_part && m_part->isActive();
}

bool ImportInParts::store(const std::function<bool()>& step, const std::function<bool()>& beforeSlice, bool sliced)
{
    if (m_playlistId < 0 || m_ended)
        return false;
    if (!sliced) {
        if (!beginPart())
            return false;
        while (step()) {
        }
        return commitPart();
    }
    // A part waits for the log's copy when the log has grown long, and while
    // the copying thread starts the log over (its sync would be the part's
    // wait for the write lock).
    WalCheckpointer* checkpointer = m_db->checkpointer();
    m_partBytes = 0;
    const bool done = GuiThreadSlices::run(
        step, [&] { return beforeSlice() && (m_part || beginPart()); },
        [&] {
            if (m_partBytes < kPartBytes)
                return true;
            m_partBytes = 0;
            return commitPart();
        },
        [this, checkpointer] {
            return m_part || !checkpointer || (!checkpointer->logAwaitsCopy() && !checkpointer->startingLogOver());
        });
    // The last part, or a part a stop left open: discard() keeps what the
    // window wrote meanwhile.
    return done && commitPart();
}

bool ImportInParts::finish()
{
    if (m_playlistId < 0 || m_ended || m_failed || m_part)
        return false;
    m_ended = UnfinishedImport::unmark(m_db, m_playlistId);
    return m_ended;
}

void ImportInParts::discard(bool sliced)
{
    // A part still open is committed first, and its cues removed with the
    // rest: the window's own writes between its slices (a cue edit saved)
    // went into it and must not be taken back with the import.
    if (m_part && m_part->isActive())
        m_part->commit();
    m_part.reset();
    if (m_playlistId < 0 || m_ended)
        return;
    bool removing = true;
    auto removeSome = [&] {
        const int removed = partActive() ? UnfinishedImport::removeSomeCues(m_db, m_playlistId, kCuesRemovedPerStep)
                                         : -1;
        removing = removed >= 0;
        noteStored(std::max(removed, 0) * kCueBytes);
        return removed > 0;
    };
    m_failed = false;
    if (store(removeSome, [] { return true; }, sliced) && removing
        && UnfinishedImport::removePlaylist(m_db, m_playlistId)) {
        m_ended = true;
        return;
    }
    // The mark stays: the next start removes the rest.
    qWarning() << "[Import] Could not take back the unfinished import of playlist" << m_playlistId;
    m_ended = true;
}

bool ImportInParts::conclude(bool stored, bool lost, bool cancelRequested,
                             const std::vector<std::unique_ptr<Cue>>& made, bool* cancelled, const char* logTag,
                             bool sliced)
{
    const bool cancel = !m_failed && !lost && (!stored || cancelRequested);
    if (!cancel && stored && !lost && finish())
        return true;
    if (!cancel)
        qCritical() << logTag << "Failed to store the imported playlist";
    else if (cancelled)
        *cancelled = true;
    // Their rows go: the objects must not write them back when they go.
    for (const std::unique_ptr<Cue>& cue : made) {
        cue->clearDirty();
        cue->clearWaveformDirty();
    }
    discard(sliced);
    return false;
}
