#pragma once

#include <QString>

class DatabaseManager;

// The layout of the database file: its tables and indexes created where
// missing, and a file written by an older version brought to the current
// layout (missing columns added, the single volume of old files copied once,
// loudness to be measured again).
class DatabaseSchema {
public:
    explicit DatabaseSchema(DatabaseManager& db) : m_db(db) {}

    // False when a table cannot be created; error then names it.
    bool createTables(QString& error);
    // Never fails: its problems are only logged.
    bool upgradeTables();

private:
    DatabaseManager& m_db;
};
