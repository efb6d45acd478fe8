#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class Cue;
class CueManager;
class DatabaseManager;
class QPushButton;
class QWidget;

// The upkeep of the stored cues that the window offers: measuring every
// cue's length again (asked first, with a progress dialog over the window)
// and clearing stored waveforms that an old fault shifted. GUI thread only.
class MaintenanceTasks : public QObject {
    Q_OBJECT

public:
    MaintenanceTasks(QWidget* window, CueManager* registry, DatabaseManager* db, QObject* parent = nullptr);

    // Asks, then measures every cue's file again on the pool. The buttons
    // given are off while it runs; durationsRepaired() comes before the
    // closing message.
    void repairDurations(const QList<QPushButton*>& lockedButtons);
    // Takes a measured length into the cue and stores it; a loop end at the
    // old end of the file moves to the new end.
    static void applyRepairedDuration(Cue* cue, qint64 durationMs);
    // Clears every stored waveform when all of them start with silence (the
    // mark of the shift); returns whether it did.
    bool clearShiftedWaveforms();

Q_SIGNALS:
    // The repair has ended (also after a cancel): the lengths shown are old.
    void durationsRepaired();

private:
    void onDurationRepaired(int cueId, qint64 durationMs);

    QPointer<QWidget> m_window;
    CueManager* m_registry;
    DatabaseManager* m_db;
};
