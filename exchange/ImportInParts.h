#pragma once

#include "model/UnfinishedImport.h"

#include <functional>
#include <memory>
#include <vector>

class Cue;
class DatabaseManager;
class DatabaseTransaction;
struct PlaylistGroup;

// Stores an imported playlist in parts: a part is a transaction of its own,
// so that no commit holds the window for long. Committed whole, a hundred
// thousand cues took 30 to 90 ms in one go: the commit reads back and sums
// every page the transaction logged. A part spans as many slices of work on
// the GUI thread as it takes to store some megabytes (kPartBytes), the
// window's events delivered between them. Its size is counted in bytes, not
// in slices: each commit writes every page the part touched to the log again
// (and the log's copy writes them into the file again), and the new cues land
// all over the file-path index, on pages the cues stored before already
// fill. A part per few slices logged the index once per quarter second of
// work, 430 MB for a hundred thousand cues where one transaction writes 44 MB.
// The playlist
// stays marked unfinished (UnfinishedImport) until the end: it is not listed
// meanwhile, a cancel or a failure takes back what was stored, and a start
// after a kill removes it.
class ImportInParts {
public:
    explicit ImportInParts(DatabaseManager* db);
    // Takes back what was stored unless finished.
    ~ImportInParts();
    ImportInParts(const ImportInParts&) = delete;
    ImportInParts& operator=(const ImportInParts&) = delete;

    // The playlist's row, marked, after the others; group.id is set.
    bool begin(PlaylistGroup& group);
    // What a part stores before its commit: a commit writes about this much
    // to the log (20 to 45 ms on a loaded machine). Smaller parts log the
    // index more often: 8 MB ones wrote 2 x what one transaction writes.
    static constexpr qint64 kPartBytes = 12 << 20;
    // What one cue adds to the file, its row, its playlist row and their
    // index entries, when nothing larger comes with it.
    static constexpr qint64 kCueBytes = 512;

    // Calls step, which stores one item, until it returns false. Sliced: in
    // GuiThreadSlices, each slice beginning with beforeSlice (progress,
    // cancel), a part committed after the slice that brought the bytes noted
    // in it to kPartBytes. Otherwise in one part. False when
    // beforeSlice stopped it, or when a part could not be stored (failed()).
    bool store(const std::function<bool()>& step, const std::function<bool()>& beforeSlice, bool sliced);
    // The part the step stores into is open.
    bool partActive() const;
    // The step stored (or removed) about this much.
    void noteStored(qint64 bytes) { m_partBytes += bytes; }
    bool failed() const { return m_failed; }
    // The mark goes: the playlist is whole and listed.
    bool finish();
    // Every cue stored and the playlist go again (in slices when sliced).
    void discard(bool sliced);
    // The import's end: finished when all was stored, else (cancelled,
    // failed, or its playlist lost meanwhile) discarded, the cues made for
    // it kept from writing their rows back, and the failure logged under
    // logTag. True when the playlist is whole; *cancelled tells a cancel.
    bool conclude(bool stored, bool lost, bool cancelRequested, const std::vector<std::unique_ptr<Cue>>& made,
                  bool* cancelled, const char* logTag, bool sliced);

private:
    bool beginPart();
    bool commitPart();

    DatabaseManager* m_db;
    std::unique_ptr<DatabaseTransaction> m_part;
    std::unique_ptr<UnfinishedImport::Storing> m_storing;
    int m_playlistId = -1;
    qint64 m_partBytes = 0;
    bool m_failed = false;
    bool m_ended = false;
};
