/*
 * Keeps decoded PCM buffers by file path under one mutex. Cached entries are ranked by a play
 * order, so eviction removes what plays latest first, and every buffer still alive is tracked
 * through weak pointers, so claims share one decode of a file instead of starting another. Public
 * methods take the lock and then work through the Locked helpers, which assume it is held;
 * storeLocked goes through evictLocked, and setPlayOrderLocked drops entries beyond the kept
 * count. Each decode is stamped with the file's version when it begins, and lookups compare that
 * stamp with the file as it is now, so a rewritten file is decoded again.
 */
#include "playback/PcmCache.h"

#include "platform/SystemMemory.h"
#include "audiofile/PcmBuffer.h"


#include <algorithm>

namespace {

// A buffer worth sharing: still being filled, or read to its end (complete or
// short) with something in it. A failed, cancelled or empty one is decoded
// afresh.
bool usable(const PcmBuffer& buffer)
{
    // A cancel already asked for means the decode stops short, so its data is not shared even
    // while it still reads as Filling.
    if (buffer.cancelRequested())
        return false;
    const PcmBuffer::State state = buffer.state();
    // A buffer still filling is shared because readers follow it as it grows; a finished one
    // counts only when it reached the end with at least one frame.
    return state == PcmBuffer::State::Filling || (buffer.endReached() && buffer.frames() > 0);
}

}  // namespace

PcmCacheEntry PcmCacheEntry::of(const std::shared_ptr<PcmBuffer>& pcm)
{
    // The frames are read at this moment, so an entry made from a buffer that is still filling
    // records only the frames decoded so far.
    const qint64 frames = pcm->frames();
    return PcmCacheEntry{pcm, frames, PcmBuffer::framesToMs(frames), pcm->byteSize()};
}

// An empty probe falls back to the system's available memory.
PcmCache::PcmCache(MemoryProbe availableMemory)
    : m_availableMemory(availableMemory ? std::move(availableMemory) : MemoryProbe(&SystemMemory::availableBytes))
{
}

void PcmCache::updateCacheBudget()
{
    const qint64 available = m_availableMemory();
    qint64 budget = kMaxBudgetBytes;
    // Worked numbers: 4096 MiB available gives about 2457 MiB, cut to 2048; 300 MiB gives 180,
    // raised to 256; -1 (unknown) leaves 2048.
    if (available >= 0)
        budget = std::clamp<qint64>(qint64(double(available) * 0.6), kMinBudgetBytes, kMaxBudgetBytes);
    setBudgetBytes(budget);
}

void PcmCache::setBudgetBytes(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    // Until this is first called the budget is 0, and evictLocked and evictCacheFor then evict
    // nothing.
    m_budgetBytes = bytes;
}

qint64 PcmCache::budgetBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_budgetBytes;
}

qint64 PcmCache::usedLocked() const
{
    // Summed afresh on every call; an entry's size is fixed when it is stored.
    qint64 used = 0;
    for (const PcmCacheEntry& entry : m_entries)
        used += entry.bytes();
    return used;
}

void PcmCache::setPlayOrder(const QStringList& paths, int kept)
{
    std::lock_guard lock(m_mutex);
    // A non-negative kept is raised to at least 2 so that ranks 0 and 1 stay held: 0 or 1 become
    // 2, and any negative value becomes -1.
    m_kept = kept < 0 ? -1 : std::max(kept, kLastProtectedRank + 1);
    setPlayOrderLocked(paths);
}

void PcmCache::dropUnkeptLocked()
{
    // With no limit nothing leaves here; only the budget evicts.
    if (m_kept < 0)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Paths outside the play order rank kUnranked, which is never below a set limit, so they
        // are dropped too.
        if (keptLocked(rankLocked(it.key()))) {
            ++it;
            continue;
        }
        m_storedAt.remove(it.key());
        it = m_entries.erase(it);
    }
}

void PcmCache::setPlayOrderLocked(const QStringList& paths)
{
    // Ranks are rebuilt from scratch; empty paths and repeats are skipped, so each path keeps its
    // first position.
    m_playOrder.clear();
    m_rank.clear();
    for (const QString& path : paths) {
        if (path.isEmpty() || m_rank.contains(path))
            continue;
        m_rank.insert(path, int(m_playOrder.size()));
        m_playOrder.append(path);
    }
    // A new order can push held files past m_kept, so their data goes at once.
    dropUnkeptLocked();
}

void PcmCache::setPlaying(const QString& path, const QString& leaving)
{
    std::lock_guard lock(m_mutex);
    // Example with m_kept 4 and order [A,B,C,D,E]: setPlaying(B, A) removes both, giving [C,D,E],
    // prepends B to give [B,C,D,E], then inserts A at min(max(3,1),4)=3, giving [B,C,D,A,E]; E,
    // now rank 4, is dropped.
    QStringList order = m_playOrder;
    order.removeAll(path);
    order.removeAll(leaving);
    if (!path.isEmpty())
        order.prepend(path);
    // The file left is where Previous goes: the last of the files held, in
    // the place the plan keeps for it, until the next plan says where it
    // belongs.
    if (!leaving.isEmpty() && leaving != path) {
        // With no limit, leaving goes to the end; the max with 1 keeps it from taking rank 0 ahead
        // of the playing file.
        const int held = m_kept < 0 ? int(order.size()) : m_kept - 1;
        order.insert(std::min(std::max(held, 1), int(order.size())), leaving);
    }
    setPlayOrderLocked(order);
}

void PcmCache::rankNext(const QString& path, bool somethingPlays)
{
    if (path.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    QStringList order = m_playOrder;
    order.removeAll(path);
    // When something plays, rank 0 is the playing file, so path takes rank 1; an empty order
    // leaves only index 0 valid for the insert.
    order.insert(somethingPlays && !order.isEmpty() ? 1 : 0, path);
    setPlayOrderLocked(order);
}

QStringList PcmCache::playOrder() const
{
    std::lock_guard lock(m_mutex);
    return m_playOrder;
}

int PcmCache::rankLocked(const QString& path) const
{
    // Paths absent from the play order rank behind every listed path.
    return m_rank.value(path, kUnranked);
}

QStringList PcmCache::evictionOrderLocked(int rankOfNewEntry) const
{
    // Entries ranked at or ahead of the new entry are never candidates, nor are ranks 0 and 1;
    // evictCacheFor passes -1, so only the protected ranks stay out.
    const int bound = std::max(rankOfNewEntry, kLastProtectedRank);
    QStringList unranked;
    QList<QPair<int, QString>> ranked;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const int rank = rankLocked(it.key());
        if (rank == kUnranked)
            unranked.append(it.key());
        else if (rank > bound)
            ranked.append({rank, it.key()});
    }
    // Unranked entries leave first, the earliest stored first.
    std::sort(unranked.begin(), unranked.end(), [this](const QString& a, const QString& b) {
        return m_storedAt.value(a) < m_storedAt.value(b);
    });
    // Ranked entries follow from the far end of the play order, the highest rank first.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& entry : std::as_const(ranked))
        unranked.append(entry.second);
    return unranked;
}

void PcmCache::evictCacheFor(qint64 neededBytes)
{
    std::lock_guard lock(m_mutex);
    // A budget below 1 has not been measured yet; the limit may still be negative when neededBytes
    // exceeds the budget, and then every candidate goes.
    if (m_budgetBytes < 1)
        return;
    // As much as may go, even when that is not enough.
    evictInOrderLocked(evictionOrderLocked(-1), m_budgetBytes - neededBytes, usedLocked());
}

void PcmCache::evictInOrderLocked(const QStringList& order, qint64 limit, qint64 used)
{
    for (const QString& path : order) {
        // Stops as soon as the used bytes fit, so only as many leave as needed.
        if (limit >= used)
            break;
        used -= m_entries.value(path).bytes();
        m_entries.remove(path);
        m_storedAt.remove(path);
    }
}

bool PcmCache::makeRoomFor(const QString& path, qint64 neededBytes)
{
    std::lock_guard lock(m_mutex);
    return evictLocked(neededBytes, rankLocked(path));
}

bool PcmCache::evictLocked(qint64 neededBytes, int rankOfNewEntry)
{
    // An unmeasured budget lets everything fit.
    if (m_budgetBytes < 1)
        return true;
    qint64 used = usedLocked();
    const qint64 limit = m_budgetBytes - neededBytes;
    if (limit >= used)
        return true;
    const QStringList order = evictionOrderLocked(rankOfNewEntry);
    qint64 freeable = 0;
    for (const QString& path : order)
        freeable += m_entries.value(path).bytes();
    // Example: budget 1000, used 900, needed 300 give a limit of 700; with 150 freeable, 750 stays
    // above 700, so nothing is evicted and false is returned; with 250 freeable, eviction removes
    // candidates until used is 700 or less.
    if (limit < used - freeable)
        return false;  // only what plays sooner would make the room
    evictInOrderLocked(order, limit, used);
    return true;
}

bool PcmCache::store(const QString& path, const PcmCacheEntry& entry)
{
    if (path.isEmpty() || !entry.pcm)
        return false;
    std::lock_guard lock(m_mutex);
    return storeLocked(path, entry);
}

bool PcmCache::storeLocked(const QString& path, const PcmCacheEntry& entry)
{
    // Checked first, so an older decode can never replace or crowd out current data.
    if (staleLocked(*entry.pcm, path))
        return false;  // an older version of the file
    // A replaced entry of the same path does not count against its successor.
    if (!keptLocked(rankLocked(path)))
        return false;  // not needed soon: decoded again should it play
    const auto old = m_entries.constFind(path);
    // Only the growth counts against the budget: 100 bytes replacing 80 need 20 more.
    const qint64 replaced = old != m_entries.cend() ? old->bytes() : 0;
    if (!evictLocked(entry.bytes() - replaced, rankLocked(path)))
        return false;
    m_entries.insert(path, entry);
    // The rising counter gives unranked entries their age for eviction.
    m_storedAt.insert(path, ++m_storeCount);
    // Registered as live too, so the buffer can still be shared after it leaves the cache, for as
    // long as someone holds it.
    m_live.insert(path, Live{entry.pcm, false});
    return true;
}

bool PcmCache::contains(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(path);
    // A stale entry reads as absent here but stays in the map until take, claim, shared or
    // beginPreload forgets it.
    return it != m_entries.cend() && !staleLocked(*it->pcm, path);
}

std::optional<PcmCacheEntry> PcmCache::find(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(path);
    if (it == m_entries.cend() || staleLocked(*it->pcm, path))
        return std::nullopt;
    return *it;
}

std::optional<PcmCacheEntry> PcmCache::take(const QString& path)
{
    std::lock_guard lock(m_mutex);
    forgetStaleLocked(path);
    const auto it = m_entries.find(path);
    if (it == m_entries.end())
        return std::nullopt;
    // The entry leaves the cache, but its live record stays, so others still share the buffer
    // while the taker holds it.
    PcmCacheEntry entry = *it;
    m_entries.erase(it);
    m_storedAt.remove(path);
    return entry;
}

void PcmCache::remove(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_entries.remove(path);
    m_storedAt.remove(path);
}

void PcmCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_storedAt.clear();
}

qint64 PcmCache::memoryUsage() const
{
    std::lock_guard lock(m_mutex);
    return usedLocked();
}

QStringList PcmCache::paths() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.keys();
}

std::shared_ptr<PcmBuffer> PcmCache::liveLocked(const QString& path)
{
    const auto it = m_live.find(path);
    if (it == m_live.end())
        return nullptr;
    // An expired record is erased here; a cancelled or empty buffer returns null but keeps its
    // record.
    std::shared_ptr<PcmBuffer> pcm = it->pcm.lock();
    if (!pcm) {
        m_live.erase(it);
        return nullptr;
    }
    return usable(*pcm) ? pcm : nullptr;
}

bool PcmCache::staleLocked(const PcmBuffer& buffer, const QString& path)
{
    // A buffer with no valid stamp is never taken for stale.
    return buffer.source().isValid() && buffer.source() != FileStamp::of(path);
}

void PcmCache::forgetStaleLocked(const QString& path)
{
    if (const auto it = m_entries.find(path); it != m_entries.end() && staleLocked(*it->pcm, path)) {
        m_entries.erase(it);
        m_storedAt.remove(path);
    }
    if (const auto it = m_live.find(path); it != m_live.end()) {
        const std::shared_ptr<PcmBuffer> pcm = it->pcm.lock();
        if (pcm && staleLocked(*pcm, path))
            m_live.erase(it);  // whoever reads it keeps it; nobody new shares it
    }
}

std::shared_ptr<PcmBuffer> PcmCache::beginDecodeLocked(const QString& path, qint64 expectedFrames, bool forCache)
{
    auto pcm = std::make_shared<PcmBuffer>(expectedFrames);
    // The version that is decoded: a later change of the file makes this data stale.
    pcm->setSource(FileStamp::of(path));
    // Replaces any earlier live record of path: an older buffer goes on for whoever holds it but
    // is no longer handed out.
    m_live.insert(path, Live{pcm, forCache});
    return pcm;
}

PcmCache::Claim PcmCache::claim(const QString& path, qint64 expectedFrames, Use use)
{
    std::lock_guard lock(m_mutex);
    forgetStaleLocked(path);
    // Lookup order: the cache entry, then a live buffer, and only then a new decode, the one case
    // where mustDecode is true.
    if (const auto it = m_entries.find(path); it != m_entries.end()) {
        std::shared_ptr<PcmBuffer> pcm = it->pcm;
        if (use == Use::Take) {
            m_entries.erase(it);
            m_storedAt.remove(path);
        }
        // A cached buffer has already ended, so its record is not a preload and decodeFinished
        // stores nothing for it.
        m_live.insert(path, Live{pcm, false});
        return Claim{pcm, false};
    }
    if (std::shared_ptr<PcmBuffer> pcm = liveLocked(path)) {
        // A preload taken over by the playback belongs to it from now on; it
        // comes back to the cache when the playback lets it go.
        if (use == Use::Take)
            m_live[path].forCache = false;
        // Marks the buffer so cancelPreload leaves it running; with Share, forCache stays set and
        // the finished preload still enters the cache.
        m_live[path].claimed = true;
        return Claim{pcm, false};
    }
    return Claim{beginDecodeLocked(path, expectedFrames, false), true};
}

std::shared_ptr<const PcmBuffer> PcmCache::shared(const QString& path)
{
    std::lock_guard lock(m_mutex);
    forgetStaleLocked(path);
    if (const auto it = m_entries.find(path); it != m_entries.end())
        return it->pcm;
    return liveLocked(path);
}

PcmCache::SharedReader PcmCache::sharedReader(const std::shared_ptr<PcmCache>& cache)
{
    return [weak = std::weak_ptr<PcmCache>(cache)](const QString& path) -> std::shared_ptr<const PcmBuffer> {
        const std::shared_ptr<PcmCache> held = weak.lock();
        return held ? held->shared(path) : nullptr;
    };
}

std::shared_ptr<PcmBuffer> PcmCache::beginPreload(const QString& path, qint64 expectedFrames)
{
    std::lock_guard lock(m_mutex);
    forgetStaleLocked(path);
    // Null when a cached or usable live buffer exists, so a file is never decoded twice at once.
    if (m_entries.contains(path) || liveLocked(path))
        return nullptr;
    return beginDecodeLocked(path, expectedFrames, true);
}

void PcmCache::decodeFinished(const QString& path, const std::shared_ptr<PcmBuffer>& buffer)
{
    if (!buffer)
        return;
    std::lock_guard lock(m_mutex);
    const auto it = m_live.find(path);
    // Only the buffer registered for path as a still-wanted preload is stored; one replaced by a
    // newer decode or taken over by the playback is ignored.
    if (it == m_live.end() || it->pcm.lock() != buffer || !it->forCache)
        return;
    // Cleared first, so a second report of the same buffer stores nothing.
    it->forCache = false;
    const qint64 frames = buffer->frames();
    // storeLocked may still refuse it: stale, outside the kept files, or too large without
    // evicting what plays sooner.
    if (buffer->endReached() && frames > 0)
        storeLocked(path, PcmCacheEntry::of(buffer));
}

void PcmCache::abandon(const std::shared_ptr<PcmBuffer>& buffer)
{
    // A buffer that has stopped filling has no decode to cancel.
    if (!buffer || !buffer->isFilling())
        return;
    std::lock_guard lock(m_mutex);
    for (const Live& live : std::as_const(m_live)) {
        if (live.forCache && live.pcm.lock() == buffer)
            return;  // a preload: the cache still wants it
    }
    buffer->requestCancel();
}

bool PcmCache::cancelPreload(const QString& path, const std::shared_ptr<PcmBuffer>& buffer)
{
    if (!buffer)
        return false;
    std::lock_guard lock(m_mutex);
    const auto it = m_live.constFind(path);
    // A buffer no longer registered for path, no longer a preload, or claimed by a playback or
    // crossfade keeps its decode.
    if (it == m_live.constEnd() || it->pcm.lock() != buffer || !it->forCache || it->claimed)
        return false;
    // Under the lock: a claim after this sees the cancel and decodes afresh.
    buffer->requestCancel();
    return true;
}
