/*
 * Reads, writes and deletes the stored rows of cues through the shared DatabaseManager. A cue
 * lives in its row of songs, mapped by CueRowMapping's column list and bind values. Its volume and
 * pan envelope points live in two tables keyed by song_id and ordered by point_index. Loading
 * reads the row and both point lists before touching the cue, then fills it between
 * setLoading(true) and setLoading(false) and clears its dirty state, so a loaded cue counts as
 * unchanged. Saving points and deleting a cue run inside a DatabaseTransaction. Single columns are
 * read and written by name only when the name is whitelisted.
 */
#include "model/CueRows.h"

#include "model/Cue.h"
#include "model/CueRowMapping.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"

#include <QDebug>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <utility>

namespace {

// The columns getCueField and updateCueField accept. The name is spliced into the SQL text with
// arg() rather than bound, so only these names ever reach a statement.
const QStringList kFieldWhitelist = {
    "duration", "loop_start_ms", "loop_end_ms", "volume_a", "volume_b", "volume_choose",
    "name", "alias", "file_path", "remark", "color", "lufs", "is_bad_file",
};

// The points of one envelope as read: times and values pair up by index, in point_index order.
struct EnvelopeRows {
    QList<qint64> times;
    QList<double> values;
};

void applyStoredEnvelopes(Cue* cue, const EnvelopeRows& volume, const EnvelopeRows& pan)
{
    // The setters refuse fewer than two points; a cue without stored points
    // simply keeps what it has.
    if (!volume.times.isEmpty())
        cue->setVolumeEnvelope(volume.times, volume.values);
    if (!pan.times.isEmpty())
        cue->setPanEnvelope(pan.times, pan.values);
}

}  // namespace

bool CueRows::loadCue(int id, Cue* cue)
{
    // Row ids start at 1, so zero and negative ids are refused before any query runs.
    if (id < 1) {
        qWarning() << "loadCue - Invalid cue id:" << id;
        return false;
    }
    QSqlQuery query = m_db.execute(QStringLiteral("SELECT %1 FROM songs WHERE id = ?").arg(QLatin1String(CueRowMapping::kColumns)), {id});
    // A query error and a missing row both return false, and the cue is left untouched.
    if (query.lastError().isValid() || !query.next())
        return false;
    const QSqlRecord record = query.record();
    // Releases the statement before the two point queries run on the same connection; the copied
    // record keeps the row's values.
    query.finish();

    // A cue loaded without its stored points would write default points over
    // them once an envelope is switched on: a load that cannot read them fails,
    // before the cue is touched.
    EnvelopeRows volume;
    EnvelopeRows pan;
    if (!loadEnvelopePoints(id, volume.times, volume.values) || !loadPanEnvelopePoints(id, pan.times, pan.values)) {
        qWarning() << "loadCue - Failed to load the envelope points of cue" << id;
        return false;
    }

    cue->setLoading(true);
    CueRowMapping::fill(cue, record);
    applyStoredEnvelopes(cue, volume, pan);
    // The loop range is checked only against a known, positive duration.
    if (cue->durationMs() > 0)
        cue->validateLoopRange();
    cue->clearDirty();
    cue->setLoading(false);
    return true;
}

bool CueRows::loadAllCues(QList<Cue*>& cues)
{
    // Every failure below returns before any cue is created, so a failed load leaves the list
    // empty. On success the caller gets cues made with new.
    cues.clear();
    // Points of all cues in two queries instead of two per cue. Either
    // failing fails the load: cues without their stored points would write
    // default points over them later. Waveform peaks are not read here: they
    // are read when a cue is first shown (WaveformRows).
    QHash<int, EnvelopeRows> volumePoints;
    QHash<int, EnvelopeRows> panPoints;
    // Groups rows by song_id. The queries order by song_id and then point_index, so each cue's
    // points arrive in order. Example: rows (3, 0, 1.0), (3, 500, 0.5), (7, 0, 1.0) give cue 3 two
    // points and cue 7 one point.
    auto readPoints = [this](const char* sql, QHash<int, EnvelopeRows>& into) {
        QSqlQuery rows = m_db.execute(QString::fromLatin1(sql), {}, true);
        if (rows.lastError().isValid())
            return false;
        while (rows.next()) {
            EnvelopeRows& entry = into[rows.value(0).toInt()];
            entry.times.append(rows.value(1).toLongLong());
            entry.values.append(rows.value(2).toDouble());
        }
        return true;
    };
    if (!readPoints("SELECT song_id, time_ms, gain FROM envelope_points ORDER BY song_id, point_index ASC",
                    volumePoints)
        || !readPoints("SELECT song_id, time_ms, position FROM pan_envelope_points ORDER BY song_id, point_index ASC",
                       panPoints)) {
        qWarning() << "loadAllCues - Failed to load envelope points";
        return false;
    }

    // The fallback for a cue with no stored points: an empty list leaves that envelope as the cue
    // already has it.
    static const EnvelopeRows kNoPoints;
    // The same steps as loadCue, applied to a row that has already been read.
    auto fill = [&](Cue* cue, const QVariant* values, int count) {
        cue->setLoading(true);
        CueRowMapping::fill(cue, values, count);
        const int id = cue->id();
        applyStoredEnvelopes(cue, volumePoints.value(id, kNoPoints), panPoints.value(id, kNoPoints));
        if (cue->durationMs() > 0)
            cue->validateLoopRange();
        cue->clearDirty();
        cue->setLoading(false);
    };

    // Each cue is made from its row while the rows are read, front to back,
    // with no copy of the whole result: tens of thousands of values held at
    // once cost more than the cues themselves.
    QSqlQuery query = m_db.execute(QStringLiteral("SELECT %1 FROM songs ORDER BY id ASC").arg(QLatin1String(CueRowMapping::kColumns)), {}, true);
    if (query.lastError().isValid())
        return false;
    // The column count comes from the result. row is reused for every record and overwritten
    // column by column.
    const int columns = query.record().count();
    QVariantList row(columns);
    // A row without a stored duration is filled after the read: measuring
    // the file again writes the duration into the table being read.
    QList<std::pair<Cue*, QVariantList>> unmeasured;
    while (query.next()) {
        for (int column = 0; column < columns; ++column)
            row[column] = query.value(column);
        auto* cue = new Cue();
        cues.append(cue);
        // Example: a row with duration 0 is held back with a copy of its values, because row is
        // overwritten by the next record; a row with duration 12000 is filled at once. Cues are
        // appended in id order either way, so the list keeps that order.
        if (row.value(CueRowMapping::ColDuration).toLongLong() < 1)
            unmeasured.append({cue, row});
        else
            fill(cue, row.constData(), columns);
    }
    query.finish();
    // These fills run only after finish() has ended the read of songs.
    for (const auto& [cue, values] : std::as_const(unmeasured))
        fill(cue, values.constData(), int(values.size()));
    return true;
}

bool CueRows::insertCue(Cue* cue)
{
    // Binds the cue's values in the order kInsertSql expects. The new id comes from the database,
    // not from the cue.
    QSqlQuery query = m_db.execute(QLatin1String(CueRowMapping::kInsertSql), CueRowMapping::values(cue));
    if (query.lastError().isValid()) {
        qWarning() << "insertCue 失败:" << query.lastError().text();
        return false;
    }
    const qint64 id = m_db.lastInsertId();
    // An id below 1 counts as a failure, because updateCue and deleteCue refuse such ids. In that
    // case the cue keeps its old id and its dirty state.
    if (id <= 0) {
        qWarning() << "insertCue - lastInsertId returned" << id;
        return false;
    }
    cue->setId(int(id));
    cue->clearDirty();
    return true;
}

bool CueRows::updateCue(Cue* cue)
{
    if (cue->id() < 1) {
        qWarning() << "updateCue - Invalid cue id:" << cue->id();
        return false;
    }
    QVariantList values = CueRowMapping::values(cue);
    values.append(cue->id());
    QSqlQuery query = m_db.execute(QLatin1String(CueRowMapping::kUpdateSql), values);
    if (query.lastError().isValid()) {
        qWarning() << "updateCue 失败:" << query.lastError().text();
        return false;
    }
    // Success means the statement ran: an id with no row updates nothing and still returns true.
    return true;
}

bool CueRows::deleteCueRows(int id)
{
    // Only the result of the songs delete is returned. Inside deleteCue's transaction, that
    // failure takes back the other deletes with it.
    deleteEnvelopePoints(id);
    deletePanEnvelopePoints(id);
    m_db.deleteWaveformData(id);
    return !m_db.execute("DELETE FROM songs WHERE id = ?", {id}).lastError().isValid();
}

bool CueRows::deleteCue(int id)
{
    if (id < 1) {
        qWarning() << "deleteCue - Invalid cue id:" << id;
        return false;
    }
    // The rows of one cue go together or not at all. Their pages go back to
    // the file system when the outermost transaction commits: this one, or
    // the caller's that deletes a whole playlist.
    DatabaseTransaction transaction(&m_db);
    if (!transaction.isActive() || !deleteCueRows(id))
        return false;
    m_db.m_releasePagesAfterCommit = true;
    return transaction.commit();
}

bool CueRows::findCueIdByFilePath(const QString& filePath, int& cueId)
{
    QSqlQuery query = m_db.execute("SELECT id FROM songs WHERE file_path = ?", {DatabaseManager::bindableText(filePath)});
    if (query.lastError().isValid())
        return false;
    if (query.next()) {
        cueId = query.value(0).toInt();
        return true;
    }
    // -1 with false means no cue has this path. A query error also returns false but leaves cueId
    // as it was.
    cueId = -1;
    return false;
}

QVariant CueRows::getCueField(int id, const QString& field)
{
    if (id < 1) {
        qWarning() << "getCueField - Invalid cue id:" << id;
        return {};
    }
    if (field.isEmpty()) {
        qWarning() << "getCueField - Empty field name";
        return {};
    }
    if (!kFieldWhitelist.contains(field)) {
        qWarning() << "getCueField - Field not in whitelist:" << field;
        return {};
    }
    // Only a whitelisted name gets here, so the column spliced into the statement is always one of
    // the known columns.
    QSqlQuery query = m_db.execute(QStringLiteral("SELECT %1 FROM songs WHERE id = ?").arg(field), {id});
    if (query.lastError().isValid()) {
        qWarning() << "getCueField failed:" << query.lastError().text();
        return {};
    }
    if (!query.next()) {
        qWarning() << "getCueField - Cue not found:" << id;
        return {};
    }
    // Every failure above returns a default-constructed QVariant.
    return query.value(0);
}

bool CueRows::updateCueLength(int id, qint64 durationMs, qint64 loopStartMs, qint64 loopEndMs)
{
    if (id < 1) {
        qWarning() << "updateCueLength - Invalid cue id:" << id;
        return false;
    }
    // The three length columns are written in one statement, so the duration and the loop range
    // change together; no check against each other is made here.
    QSqlQuery query =
        m_db.execute(QStringLiteral("UPDATE songs SET duration = ?, loop_start_ms = ?, loop_end_ms = ? WHERE id = ?"),
                     {durationMs, loopStartMs, loopEndMs, id});
    if (query.lastError().isValid()) {
        qWarning() << "updateCueLength failed:" << query.lastError().text();
        return false;
    }
    return true;
}

bool CueRows::updateCueField(int id, const QString& field, const QVariant& value)
{
    if (id < 1) {
        qWarning() << "updateCueField - Invalid cue id:" << id;
        return false;
    }
    if (field.isEmpty()) {
        qWarning() << "updateCueField - Empty field name";
        return false;
    }
    if (!kFieldWhitelist.contains(field)) {
        qWarning() << "updateCueField - Field not in whitelist:" << field;
        return false;
    }
    QSqlQuery query = m_db.execute(QStringLiteral("UPDATE songs SET %1 = ? WHERE id = ?").arg(field), {value, id});
    if (query.lastError().isValid()) {
        qWarning() << "updateCueField failed:" << query.lastError().text();
        return false;
    }
    return true;
}

// Both lists are cleared first, so a failed query leaves them empty rather than holding earlier
// points. Table and column names come only from the two wrappers below.
bool CueRows::loadEnvelopeRows(const char* table, const char* valueColumn, int songId,
                                       QList<qint64>& times, QList<double>& values)
{
    times.clear();
    values.clear();
    QSqlQuery query = m_db.execute(
        QStringLiteral("SELECT time_ms, %1 FROM %2 WHERE song_id = ? ORDER BY point_index ASC")
            .arg(QLatin1String(valueColumn), QLatin1String(table)),
        {songId});
    if (query.lastError().isValid())
        return false;
    while (query.next()) {
        times.append(query.value(0).toLongLong());
        values.append(query.value(1).toDouble());
    }
    return true;
}

bool CueRows::loadEnvelopePoints(int songId, QList<qint64>& times, QList<double>& gains)
{
    return loadEnvelopeRows("envelope_points", "gain", songId, times, gains);
}

bool CueRows::loadPanEnvelopePoints(int songId, QList<qint64>& times, QList<double>& positions)
{
    return loadEnvelopeRows("pan_envelope_points", "position", songId, times, positions);
}

bool CueRows::saveEnvelopeRows(const char* table, const char* valueColumn, int songId,
                                       const QList<qint64>& times, const QList<double>& values)
{
    // Joins the caller's transaction when one is open; otherwise the old
    // points stay in place unless the whole replacement succeeds.
    DatabaseTransaction transaction(&m_db);
    // When no transaction can be opened, nothing is deleted and the stored points stay.
    if (!transaction.isActive())
        return false;
    const QString tableName = QLatin1String(table);
    if (m_db.execute(QStringLiteral("DELETE FROM %1 WHERE song_id = ?").arg(tableName), {songId}).lastError().isValid())
        return false;
    const QString insert = QStringLiteral("INSERT INTO %1 (song_id, point_index, time_ms, %2) VALUES (?, ?, ?, ?)")
                               .arg(tableName, QLatin1String(valueColumn));
    // point_index is the list position, so points read back in the order they were saved. Example:
    // times {0, 1500} with gains {1.0, 0.5} become rows (id, 0, 0, 1.0) and (id, 1, 1500, 0.5).
    // Empty lists only delete the stored points.
    for (qsizetype i = 0; i < times.size(); ++i) {
        if (m_db.execute(insert, {songId, int(i), times[i], values[i]}).lastError().isValid())
            return false;
    }
    return transaction.commit();
}

bool CueRows::saveEnvelopePoints(int songId, const QList<qint64>& times, const QList<double>& gains)
{
    // Checked before any transaction opens, because saveEnvelopeRows indexes values by each
    // position in times. The message is left in the manager's last error.
    if (times.size() != gains.size()) {
        m_db.m_lastError = "Times and gains size mismatch";
        return false;
    }
    return saveEnvelopeRows("envelope_points", "gain", songId, times, gains);
}

bool CueRows::savePanEnvelopePoints(int songId, const QList<qint64>& times,
                                            const QList<double>& positions)
{
    if (times.size() != positions.size()) {
        m_db.m_lastError = "Times and positions size mismatch";
        return false;
    }
    return saveEnvelopeRows("pan_envelope_points", "position", songId, times, positions);
}

// No transaction of its own: deleteCueRows calls it inside deleteCue's transaction.
bool CueRows::deleteEnvelopePoints(int songId)
{
    return !m_db.execute("DELETE FROM envelope_points WHERE song_id = ?", {songId}).lastError().isValid();
}

bool CueRows::deletePanEnvelopePoints(int songId)
{
    return !m_db.execute("DELETE FROM pan_envelope_points WHERE song_id = ?", {songId}).lastError().isValid();
}
