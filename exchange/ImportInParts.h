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
// every page the transaction logged. A part spans several slices of work on
// the GUI thread (kSlicesPerPart), the window's events delivered between
// them: each commit writes every page the part touched to the log again, and
// new cues land all over the file-path index, so a commit per slice wrote
// the index some twenty times over (900 MB for a hundred thousand cues where
// one transaction writes 46 MB). The playlist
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
    // Slices of GuiThreadSlices stored in one part.
    static constexpr int kSlicesPerPart = 32;

    // Calls step, which stores one item, until it returns false. Sliced: in
    // GuiThreadSlices, kSlicesPerPart slices a part, each slice beginning
    // with beforeSlice (progress, cancel). Otherwise in one part. False when
    // beforeSlice stopped it, or when a part could not be stored (failed()).
    bool store(const std::function<bool()>& step, const std::function<bool()>& beforeSlice, bool sliced);
    // The part the step stores into is open.
    bool partActive() const;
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
    int m_slicesInPart = 0;
    bool m_failed = false;
    bool m_ended = false;
};
