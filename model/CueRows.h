#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class Cue;
class DatabaseManager;

// The rows of a cue: its row of table songs and the rows of its volume and
// pan envelope points, read, written and deleted together; and the
// whitelisted single columns others write without saving the whole cue.
class CueRows {
public:
    explicit CueRows(DatabaseManager& db) : m_db(db) {}

    bool loadCue(int id, Cue* cue);
    bool loadAllCues(QList<Cue*>& cues);
    bool insertCue(Cue* cue);
    bool updateCue(Cue* cue);
    bool deleteCue(int id);
    bool findCueIdByFilePath(const QString& filePath, int& cueId);
    QVariant getCueField(int id, const QString& field);
    bool updateCueField(int id, const QString& field, const QVariant& value);
    bool updateCueLength(int id, qint64 durationMs, qint64 loopStartMs, qint64 loopEndMs);

    bool loadEnvelopePoints(int songId, QList<qint64>& times, QList<double>& gains);
    bool loadPanEnvelopePoints(int songId, QList<qint64>& times, QList<double>& positions);
    bool saveEnvelopePoints(int songId, const QList<qint64>& times, const QList<double>& gains);
    bool savePanEnvelopePoints(int songId, const QList<qint64>& times, const QList<double>& positions);
    bool deleteEnvelopePoints(int songId);
    bool deletePanEnvelopePoints(int songId);

private:
    bool saveEnvelopeRows(const char* table, const char* valueColumn, int songId,
                          const QList<qint64>& times, const QList<double>& values);
    bool loadEnvelopeRows(const char* table, const char* valueColumn, int songId,
                          QList<qint64>& times, QList<double>& values);
    bool deleteCueRows(int id);

    DatabaseManager& m_db;
};
