#pragma once

#include "model/ImportRowWriter.h"
#include "model/UnfinishedImport.h"

#include <QList>

#include <functional>
#include <memory>
#include <vector>

class Cue;
class DatabaseManager;
struct PlaylistGroup;

// Stores an imported playlist without holding the window: the GUI thread
// makes the cues (in slices of a few milliseconds, the window's events
// delivered between them) and hands their rows over; an ImportRowWriter
// stores them on a thread and a connection of its own, in parts of some
// megabytes, so that no statement, commit or wait for the disk of the
// import runs on the GUI thread. The playlist stays marked unfinished
// (UnfinishedImport) until the end: it is not listed meanwhile, a cancel or a
// failure takes back what was stored, and a start after a kill removes it.
class ImportInParts {
public:
    explicit ImportInParts(DatabaseManager* db);
    // Takes back what was stored unless finished.
    ~ImportInParts();
    ImportInParts(const ImportInParts&) = delete;
    ImportInParts& operator=(const ImportInParts&) = delete;

    // The playlist's row, marked, after the others; group.id is set.
    bool begin(PlaylistGroup& group);

    // Calls make, which makes one cue and hands its rows to add(), until it
    // returns false, then waits until the writer has stored them all.
    // Sliced: in GuiThreadSlices, each slice (and each wake-up while the
    // writer finishes) beginning with beforeSlice (progress, cancel), the
    // window's events delivered meanwhile. Otherwise in one go. False when
    // beforeSlice stopped it, or when the rows could not be stored
    // (failed()).
    bool store(const std::function<bool()>& make, const std::function<bool()>& beforeSlice, bool sliced);
    // The next cue's rows, stored at the next song order.
    void add(ImportedCueRows rows);
    // The cues stored so far.
    qsizetype storedCount() const;
    bool failed() const { return m_failed; }
    // The mark goes: the playlist is whole and listed.
    bool finish();
    // Every cue stored and the playlist go again (waiting with the window's
    // events delivered when sliced).
    void discard(bool sliced);
    // The import's end: finished when all was stored, else (cancelled or
    // failed) discarded, the cues made for it kept from writing rows when
    // they go, and the failure logged under logTag. True when the playlist
    // is whole; *cancelled tells a cancel. The made cues (one per add(), in
    // order) then carry the ids of their rows; those the database refused
    // are left out.
    bool conclude(bool stored, bool cancelRequested, std::vector<std::unique_ptr<Cue>>& made, bool* cancelled,
                  const char* logTag, bool sliced);
    // After a concluded import: the cues the new playlist holds.
    int storedCues() const { return m_storedCues; }

private:
    void handOver();
    // Until the writer is done; false when beforeSlice stopped it first.
    bool waitForWriter(const std::function<bool()>& beforeSlice, bool sliced);

    DatabaseManager* m_db;
    std::unique_ptr<ImportRowWriter> m_writer;
    std::unique_ptr<UnfinishedImport::Storing> m_storing;
    std::vector<ImportedCueRows> m_batch;
    int m_playlistId = -1;
    int m_storedCues = 0;
    bool m_failed = false;
    bool m_ended = false;
};
