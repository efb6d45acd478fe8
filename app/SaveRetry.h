#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class Cue;
class DatabaseManager;
class QLabel;
class QStatusBar;

// Stores again what could not be stored. A cue whose save failed (a full
// disk, a read-only or locked database) stays dirty; after a failed write
// every stored cue that is still dirty is saved again every kRetryMs until
// all are stored, and so is whatever else the added stores hold unstored. Meanwhile the status bar says so and why, in a label that
// stays until they are stored; then a short notice says they are.
class SaveRetry : public QObject {
    Q_OBJECT

public:
    static constexpr int kRetryMs = 2000;
    static constexpr int kStoredNoticeMs = 3000;
    using CueSource = std::function<QList<Cue*>()>;
    // Stores what its owner holds unstored; true when nothing is left.
    using PendingStore = std::function<bool()>;

    SaveRetry(DatabaseManager* db, CueSource cues, QStatusBar* statusBar, QObject* parent = nullptr,
              int retryMs = kRetryMs);

    // Retried with the cues; owner: whose data it stores (it is left out
    // once owner is gone).
    void addStore(QObject* owner, PendingStore store);

    bool isPending() const { return m_pending; }
    // The label's text while edits wait ("⚠ 未保存：磁盘已满，正在重试…").
    QString pendingText() const;

private:
    void onWriteFailed(const QString& error, int code);
    void retry();

    DatabaseManager* m_db;
    CueSource m_cues;
    QList<QPair<QPointer<QObject>, PendingStore>> m_stores;
    QPointer<QStatusBar> m_statusBar;
    QPointer<QLabel> m_label;
    QTimer m_timer;
    bool m_pending = false;
    bool m_retrying = false;
    QString m_reason;
};
