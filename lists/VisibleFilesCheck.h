#pragma once

#include <QObject>
#include <QPointer>

class QTableView;
class QTimer;
class SongTableModel;

// Asks the disk again, every couple of seconds, whether the files of the
// rows on screen are there, so that a file removed or put back behind the
// program's back shows as such. GUI thread only.
class VisibleFilesCheck : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 2000;

    VisibleFilesCheck(QTableView* table, SongTableModel* model, QObject* parent = nullptr);

private:
    void recheck();

    QPointer<QTableView> m_table;
    SongTableModel* m_model;
    QTimer* m_timer;
};
