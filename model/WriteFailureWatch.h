#pragma once

#include <QObject>
#include <QString>

class DatabaseManager;

// Notes the database writes that fail while it lives (an add, an import), so
// that what could not be stored is told with its reason.
class WriteFailureWatch : public QObject {
    Q_OBJECT

public:
    explicit WriteFailureWatch(DatabaseManager* db, QObject* parent = nullptr);

    bool failed() const { return m_failed; }
    // The reason of the last failure in the operator's words ("磁盘已满"),
    // empty when nothing failed.
    QString reason() const { return m_failed ? describe(m_error, m_code) : QString(); }

    // SQLite's result code (0 when unknown) and text, in the operator's words.
    static QString describe(const QString& error, int code);

private:
    bool m_failed = false;
    QString m_error;
    int m_code = 0;
};
