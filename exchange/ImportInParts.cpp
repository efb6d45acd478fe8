#include "exchange/ImportInParts.h"

#include "exchange/GuiThreadSlices.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "model/PlaylistGroup.h"
#include "model/UnfinishedImport.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

namespace {

// Rows made ahead of the writer at most: the GUI thread makes them faster
// than they are stored, and waits (its events running) beyond that.
constexpr qsizetype kMostPending = 20000;
// How often the progress and the cancel button are looked at while the
// writer works, besides its own signals.
constexpr int kLookMs = 30;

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
    m_writer = std::make_unique<ImportRowWriter>(m_db->databasePath(), m_playlistId);
    return true;
}

void ImportInParts::add(ImportedCueRows rows)
{
    m_batch.push_back(std::move(rows));
}

void ImportInParts::handOver()
{
    if (m_writer && !m_batch.empty())
        m_writer->add(std::exchange(m_batch, {}));
}

qsizetype ImportInParts::storedCount() const
{
    return m_writer ? m_writer->storedCount() : 0;
}

bool ImportInParts::waitForWriter(const std::function<bool()>& beforeSlice, bool sliced)
{
    if (!sliced) {
        m_writer->waitUntilDone();
        return true;
    }
    bool stopped = false;
    if (!m_writer->isDone()) {
        QEventLoop loop;
        auto look = [&] {
            if (m_writer->isDone()) {
                loop.quit();
            } else if (beforeSlice && !beforeSlice()) {
                stopped = true;
                loop.quit();
            }
        };
        QObject::connect(m_writer.get(), &ImportRowWriter::progressed, &loop, look, Qt::QueuedConnection);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, look);
        poll.start(kLookMs);
        // A writer done before the loop runs still ends it.
        QTimer::singleShot(0, &loop, look);
        loop.exec();
    }
    // The loop also ends when the application quits: the rest is waited
    // for here, so that the caller sees the whole work or none of it.
    if (!stopped)
        m_writer->waitUntilDone();
    return !stopped;
}

bool ImportInParts::store(const std::function<bool()>& make, const std::function<bool()>& beforeSlice, bool sliced)
{
    if (m_playlistId < 0 || m_ended || !m_writer)
        return false;
    bool made = true;
    if (!sliced) {
        while (make()) {
        }
        handOver();
    } else {
        made = GuiThreadSlices::run(
            make, [&] { return beforeSlice() && !m_writer->failed(); },
            [this] {
                handOver();
                return true;
            },
            [this] { return m_writer->pending() < kMostPending; });
        handOver();
    }
    if (!made) {
        m_failed = m_writer->failed();
        return false;
    }
    m_writer->noMoreRows();
    if (!waitForWriter(beforeSlice, sliced))
        return false;
    m_failed = m_writer->failed();
    return !m_failed;
}

bool ImportInParts::finish()
{
    if (m_playlistId < 0 || m_ended || m_failed || !m_writer || !m_writer->isDone())
        return false;
    m_ended = UnfinishedImport::unmark(m_db, m_playlistId);
    return m_ended;
}

void ImportInParts::discard(bool sliced)
{
    if (m_playlistId < 0 || m_ended)
        return;
    m_ended = true;
    m_batch.clear();
    if (!m_writer) {
        qWarning() << "[Import] Could not take back the unfinished import of playlist" << m_playlistId;
        return;
    }
    m_writer->discard();
    waitForWriter({}, sliced);
    m_writer.reset();
    // A playlist the writer could not take back keeps its mark: the next
    // start removes it.
}

bool ImportInParts::conclude(bool stored, bool cancelRequested, std::vector<std::unique_ptr<Cue>>& made,
                             bool* cancelled, const char* logTag, bool sliced)
{
    const bool cancel = !m_failed && (!stored || cancelRequested);
    if (!cancel && stored && finish()) {
        const QList<int> ids = m_writer->ids();
        m_writer.reset();
        m_storedCues = int(ids.size() - ids.count(-1));
        std::vector<std::unique_ptr<Cue>> kept;
        kept.reserve(made.size());
        for (size_t i = 0; i < made.size(); ++i) {
            const int id = qsizetype(i) < ids.size() ? ids.at(qsizetype(i)) : -1;
            if (id < 1) {
                made[i]->clearDirty();  // refused: it has no row to write
                continue;
            }
            made[i]->setId(id);
            made[i]->clearDirty();
            kept.push_back(std::move(made[i]));
        }
        made = std::move(kept);
        return true;
    }
    if (!cancel)
        qCritical() << logTag << "Failed to store the imported playlist";
    else if (cancelled)
        *cancelled = true;
    // Their rows go: the objects must not write them when they go.
    for (const std::unique_ptr<Cue>& cue : made) {
        cue->clearDirty();
        cue->clearWaveformDirty();
    }
    discard(sliced);
    return false;
}
