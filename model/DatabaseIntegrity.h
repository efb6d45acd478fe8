#pragma once

#include <QString>
#include <QStringList>

struct sqlite3;

// Looks at the database file before the program writes to it, and rescues
// what can be read from a damaged one. Works on SQLite's own API with a
// read-only connection, so that looking never writes into the file.
class DatabaseIntegrity {
public:
    enum class State {
        Missing,       // no file, or an empty one: SQLite makes a new database
        Healthy,       // the quick check found nothing wrong
        Damaged,       // a database whose pages are partly unreadable
        NotADatabase,  // the header is not SQLite's: nothing to rescue
        Unreadable,    // the file or its folder cannot be opened
    };

    struct Check {
        State state = State::Missing;
        QString detail;  // SQLite's message, or the first problem the check found
    };

    // A quick check (SQLite's "PRAGMA quick_check") of the file at path.
    static Check inspect(const QString& path);

    // SQLite's message when another connection holds the write lock of the
    // open database past the busy timeout; empty when writes can go ahead.
    // Takes the lock once and gives it back without writing.
    static QString writeLockRefusal(sqlite3* handle);

    struct Recovery {
        bool replaced = false;   // path now holds the rescued database
        QString damagedCopy;     // byte copy of the damaged file (and its log)
        QString error;           // why nothing was replaced
        int tablesRead = 0;      // tables whose rows were copied
        qint64 rowsRead = 0;
        QStringList incompleteTables;  // tables with rows that could not be read
        qint64 droppedRows = 0;        // rows read that pointed at rows lost (not in rowsRead)
        bool nothingReadable() const { return rowsRead == 0; }
    };

    // Keeps a byte copy of the damaged file beside it (its write-ahead log
    // beside the copy), copies every row that can still be read into a new
    // file, drops the rows that point at rows lost (a playlist's entry of a
    // cue that could not be read) and puts that in the damaged file's place.
    // Nothing is replaced when the copy cannot be made.
    static Recovery recover(const QString& path);

    // The name of the byte copy: "<name>.damaged-<yyyyMMdd-HHmmss><.suffix>"
    // beside the file, numbered when one of that name exists.
    static QString damagedCopyPath(const QString& path);
};
