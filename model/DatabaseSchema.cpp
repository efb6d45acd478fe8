/*
 * Builds and upgrades the SQLite tables of the program's data, running every statement through
 * DatabaseManager::execute. createTables makes playlist_groups and songs first, then the tables
 * that refer to them, then the indexes, and writes a version only when none is stored. Its
 * statements all use IF NOT EXISTS, so on an existing file the only table it replaces is a groups
 * table of the older layout, which it drops and makes again empty. upgradeTables, run after
 * createTables, adds the songs columns an older file lacks, copies a legacy volume column once and
 * clears stored loudness.
 */
#include "model/DatabaseSchema.h"

#include "model/DatabaseManager.h"

#include <QDebug>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// name only labels the error text; sql is the statement that is run.
struct TableDefinition {
    const char* name;
    const char* sql;
};

// Made before songs and the later tables, whose foreign keys name it.
const TableDefinition kPlaylistGroupsTable = {"playlist_groups",
    "CREATE TABLE IF NOT EXISTS playlist_groups ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "group_tag TEXT DEFAULT '', "
    "is_group_header INTEGER DEFAULT 0, "
    "play_mode INTEGER DEFAULT 1, "
    "current_index INTEGER DEFAULT 0, "
    "sort_order INTEGER DEFAULT 0, "
    "created_at INTEGER DEFAULT (strftime('%s','now')), "
    "updated_at INTEGER DEFAULT (strftime('%s','now')))"};

const TableDefinition kSongsTable = {"songs",
    "CREATE TABLE IF NOT EXISTS songs ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "alias TEXT DEFAULT '', "
    "file_path TEXT NOT NULL, "
    "duration INTEGER DEFAULT 0, "
    "remark TEXT DEFAULT '', "
    "pre_wait INTEGER DEFAULT 0, "
    "loop_count INTEGER DEFAULT 1, "
    "volume_a INTEGER DEFAULT 50, "
    "volume_b INTEGER DEFAULT 50, "
    "volume_choose INTEGER DEFAULT 0, "
    "is_solo INTEGER DEFAULT 1, "
    "fade_switch INTEGER DEFAULT 0, "
    "fade_in_duration INTEGER DEFAULT 1000, "
    "fade_out_duration INTEGER DEFAULT 1000, "
    "volume_envelope INTEGER DEFAULT 0, "
    "start_marking INTEGER DEFAULT 0, "
    "end_marking INTEGER DEFAULT 0, "
    "loop_start_ms INTEGER DEFAULT 0, "
    "loop_end_ms INTEGER DEFAULT 0, "
    "loop_enabled INTEGER DEFAULT 0, "
    "envelope_enabled INTEGER DEFAULT 0, "
    "pan_envelope_enabled INTEGER DEFAULT 0, "
    "color TEXT DEFAULT '', "
    "lufs REAL DEFAULT -999.0, "
    "is_bad_file INTEGER DEFAULT 0, "
    "created_at INTEGER DEFAULT (strftime('%s','now')), "
    "updated_at INTEGER DEFAULT (strftime('%s','now')))"};

// Made after playlist_groups and songs, in this order; creation stops at the first failure.
const TableDefinition kLaterTables[] = {
    {"groups",
     "CREATE TABLE IF NOT EXISTS groups ("
     "id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "master_id INTEGER NOT NULL, "
     "child_id INTEGER, "
     "sort_order INTEGER DEFAULT 0, "
     "FOREIGN KEY (master_id) REFERENCES songs(id))"},
    {"playlist_songs",
     "CREATE TABLE IF NOT EXISTS playlist_songs ("
     "playlist_id INTEGER NOT NULL, "
     "song_id INTEGER NOT NULL, "
     "song_order INTEGER DEFAULT 0, "
     "PRIMARY KEY (playlist_id, song_id), "
     "FOREIGN KEY (playlist_id) REFERENCES playlist_groups(id) ON DELETE CASCADE, "
     "FOREIGN KEY (song_id) REFERENCES songs(id) ON DELETE CASCADE)"},
    {"envelope_points",
     "CREATE TABLE IF NOT EXISTS envelope_points ("
     "song_id INTEGER NOT NULL, "
     "point_index INTEGER NOT NULL, "
     "time_ms INTEGER NOT NULL, "
     "gain REAL NOT NULL, "
     "PRIMARY KEY (song_id, point_index), "
     "FOREIGN KEY (song_id) REFERENCES songs(id) ON DELETE CASCADE)"},
    {"pan_envelope_points",
     "CREATE TABLE IF NOT EXISTS pan_envelope_points ("
     "song_id INTEGER NOT NULL, "
     "point_index INTEGER NOT NULL, "
     "time_ms INTEGER NOT NULL, "
     "position REAL NOT NULL, "
     "PRIMARY KEY (song_id, point_index), "
     "FOREIGN KEY (song_id) REFERENCES songs(id) ON DELETE CASCADE)"},
    {"waveform_data",
     "CREATE TABLE IF NOT EXISTS waveform_data ("
     "song_id INTEGER PRIMARY KEY, "
     "target_points INTEGER DEFAULT 2000, "
     "data BLOB NOT NULL, "
     "created_at INTEGER DEFAULT (strftime('%s','now')), "
     "FOREIGN KEY (song_id) REFERENCES songs(id) ON DELETE CASCADE)"},
    {"app_metadata",
     "CREATE TABLE IF NOT EXISTS app_metadata ("
     "key TEXT PRIMARY KEY, "
     "value TEXT NOT NULL, "
     "updated_at INTEGER DEFAULT (strftime('%s','now')))"},
};

// Besides the (playlist_id, song_id) key, the unique index on song_id lets a cue stand in at most
// one playlist. If existing rows already break that, the index cannot be made, which, like any
// failing index here, costs only a warning.
const char* const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_playlist_groups_order ON playlist_groups(sort_order)",
    "CREATE INDEX IF NOT EXISTS idx_playlist_songs_order ON playlist_songs(playlist_id, song_order)",
    "CREATE INDEX IF NOT EXISTS idx_songs_file_path ON songs(file_path)",
    "CREATE INDEX IF NOT EXISTS idx_envelope_points_time ON envelope_points(song_id, time_ms)",
    "CREATE INDEX IF NOT EXISTS idx_pan_envelope_points_time ON pan_envelope_points(song_id, time_ms)",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_playlist_songs_unique_song ON playlist_songs(song_id)",
};

struct ColumnUpgrade {
    const char* name;
    const char* declaration;
};

// Columns that older files lack, in the order they are added.
const ColumnUpgrade kColumnUpgrades[] = {
    {"loop_start_ms", "INTEGER DEFAULT 0"},
    {"loop_end_ms", "INTEGER DEFAULT 0"},
    {"loop_enabled", "INTEGER DEFAULT 0"},
    {"envelope_enabled", "INTEGER DEFAULT 0"},
    {"pan_envelope_enabled", "INTEGER DEFAULT 0"},
    {"fade_switch", "INTEGER DEFAULT 0"},
    {"fade_in_duration", "INTEGER DEFAULT 1000"},
    {"fade_out_duration", "INTEGER DEFAULT 1000"},
    {"color", "TEXT DEFAULT ''"},
    {"lufs", "REAL DEFAULT -999.0"},
    {"volume_a", "INTEGER DEFAULT 50"},
    {"volume_b", "INTEGER DEFAULT 50"},
    {"volume_choose", "INTEGER DEFAULT 0"},
    // Columns every cue query reads as well; a file without one of them
    // could not load a single cue.
    {"alias", "TEXT DEFAULT ''"},
    {"duration", "INTEGER DEFAULT 0"},
    {"remark", "TEXT DEFAULT ''"},
    {"pre_wait", "INTEGER DEFAULT 0"},
    {"loop_count", "INTEGER DEFAULT 1"},
    {"is_solo", "INTEGER DEFAULT 1"},
    {"volume_envelope", "INTEGER DEFAULT 0"},
    {"start_marking", "INTEGER DEFAULT 0"},
    {"end_marking", "INTEGER DEFAULT 0"},
    {"is_bad_file", "INTEGER DEFAULT 0"},
};

}  // namespace

bool DatabaseSchema::createTables(QString& error)
{
    // On failure the text goes both to the log and to error, which initialize keeps as the
    // manager's last error.
    auto create = [this, &error](const TableDefinition& table) {
        QSqlQuery query = m_db.execute(QString::fromLatin1(table.sql));
        if (!query.lastError().isValid())
            return true;
        error = QStringLiteral("Failed to create %1: ").arg(QLatin1String(table.name)) + query.lastError().text();
        qCritical().noquote() << error;
        return false;
    };

    // A failure returns at once, and the tables made so far stay.
    if (!create(kPlaylistGroupsTable) || !create(kSongsTable))
        return false;

    // An older layout of `groups` declared child_id NOT NULL; it is replaced.
    QSqlQuery groups = m_db.execute("SELECT sql FROM sqlite_master WHERE type='table' AND name='groups'");
    // A substring of the stored CREATE text decides. Any rows in the old table are lost, and the
    // loop below makes it again with a nullable child_id.
    if (!groups.lastError().isValid() && groups.next()
        && groups.value(0).toString().contains("child_id INTEGER NOT NULL")) {
        // Ends the read of sqlite_master before the DROP runs.
        groups.finish();
        m_db.execute("DROP TABLE IF EXISTS groups");
    }

    for (const TableDefinition& table : kLaterTables) {
        if (!create(table))
            return false;
    }

    // Indexes only speed queries up and enforce the one-playlist rule, so a failing one is logged
    // but does not fail the start.
    for (const char* index : kIndexes) {
        QSqlQuery query = m_db.execute(QString::fromLatin1(index));
        if (query.lastError().isValid())
            qWarning() << "Failed to create index:" << index << "error:" << query.lastError().text();
    }

    // Written only when absent, so an existing file keeps its stored value until upgradeTables
    // writes it.
    if (!m_db.hasMetadataKey("database_version"))
        m_db.setMetadata("database_version", "1");
    return true;
}

bool DatabaseSchema::upgradeTables()
{
    QSet<QString> columns;
    QSqlQuery info = m_db.execute("PRAGMA table_info(songs)");
    while (info.next())
        columns.insert(info.value(1).toString());
    info.finish();

    // For example, a file whose songs lacks color and lufs gets two ALTER statements, color first,
    // following the list's order.
    for (const ColumnUpgrade& column : kColumnUpgrades) {
        if (columns.contains(QLatin1String(column.name)))
            continue;
        QSqlQuery query = m_db.execute(QStringLiteral("ALTER TABLE songs ADD COLUMN %1 %2")
                                           .arg(QLatin1String(column.name), QLatin1String(column.declaration)));
        if (query.lastError().isValid())
            qWarning() << "Failed to add column" << column.name << ":" << query.lastError().text();
    }

    // columns was read before the ALTERs. volume is not in the list, so it is found only in old
    // files, where it now fills volume_a.
    if (columns.contains("volume")) {
        const QString migrated = m_db.getMetadata("volume_migrated", QString());
        // Any stored value containing '1' counts as done, so the copy runs once and does not
        // overwrite later changes to volume_a.
        if (!migrated.contains('1')) {
            m_db.execute("UPDATE songs SET volume_a = volume");
            m_db.setMetadata("volume_migrated", "1");
        }
    }

    // Loudness is measured again in every run.
    m_db.execute("UPDATE songs SET lufs = -999.0 WHERE lufs > -900.0");
    // The version is written as "1" whatever upgrades ran, and true is returned even when an ALTER
    // failed. initialize then checks that this value reads back and can be written again, so a
    // file that takes no writes fails the start.
    m_db.setMetadata("database_version", "1");
    return true;
}
