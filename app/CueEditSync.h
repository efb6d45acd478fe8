#pragma once

#include "app/LoopBoxRules.h"
#include "waveform/EnvelopePoint.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class BatchEditSession;
class CartWidget;
class Cue;
class CueEditSaver;
class CueVolumeControls;
class LoopRangeBoxes;
class QDoubleSpinBox;
class QPushButton;
class QWheelEvent;
class QWidget;
class SettingsWidget;
class StatusMessages;
class TrackListManager;
class WaveformWidget;

// Keeps the settings bar, the loop boxes and the waveform strip on the cue
// the operator selected, and the cue on them: it holds the selected cue,
// loads it into the controls, follows its changes in the table and the cart
// grid, takes typed and wheeled loop values and envelope edits into it,
// stores the cue left when the selection moves on, and runs batch mode (the
// bar editing every cue of a multi-selection). It takes the signals of the
// bar, the loop boxes, their locks and the strip's loop handles, and the
// wheel over the loop boxes. GUI thread only.
class CueEditSync : public QObject {
    Q_OBJECT

public:
    // The widgets of the form it drives from the start; they outlive it.
    struct Parts {
        // The settings bar as a whole, enabled while it edits something.
        QWidget* settingsBar = nullptr;
        // The waveform strip, hidden in batch mode.
        WaveformWidget* view = nullptr;
        QDoubleSpinBox* fadeIn = nullptr;
        QDoubleSpinBox* fadeOut = nullptr;
        QDoubleSpinBox* loopStart = nullptr;
        QDoubleSpinBox* loopLength = nullptr;
        QDoubleSpinBox* loopEnd = nullptr;
        QPushButton* loopStartLock = nullptr;
        QPushButton* loopLengthLock = nullptr;
        QPushButton* loopEndLock = nullptr;
        CueEditSaver* saver = nullptr;
        StatusMessages* status = nullptr;
    };
    // What the mode of the window tells it.
    struct Sources {
        std::function<bool()> showMode;
        // The cart grid while it is shown, else null.
        std::function<CartWidget*()> shownCart;
    };

    CueEditSync(const Parts& parts, Sources sources, QObject* parent = nullptr);

    // The controllers the window makes after it; until then nothing is
    // loaded into them. From then on it takes the widgets' signals.
    void setControls(SettingsWidget* bar, LoopRangeBoxes* loopBoxes, CueVolumeControls* volumes);
    void setList(TrackListManager* list);

    Cue* selectedCue() const { return m_selectedCue.data(); }
    bool batchMode() const { return m_batchMode; }
    BatchEditSession* batchSession() const { return m_batchSession; }

    // The cue becomes the one the bar edits; the one left is stored if
    // edited. Null: nothing selected, the waveform view emptied too.
    void onCueSelected(Cue* cue);
    // No cue selected: the bar and the loop boxes let go of it. The cue left
    // is not saved here: an empty selection is often only the table being
    // reloaded.
    void releaseSelectedCue();
    // The bar lets go of its cue, stored if edited, so that it is loaded again.
    void dropSelectedCue();
    // Takes cue as the selected one without loading it anywhere.
    void setSelectedCue(Cue* cue);
    // Takes cue as the selected one and shows it in the bar and the strip.
    void showCue(Cue* cue);
    // Selects the cue's row, or the first row, and shows what it selected.
    void selectCueInTable(Cue* cue);
    void loadCueControls(Cue* cue);
    void onWaveformUpdated(Cue* cue);
    // Reloads the table with the rows selected before.
    void refreshTableKeepingSelection();

    void showLoopRangeInBoxes(Cue* cue);
    void showLoopRangeInBoxes(qint64 startMs, qint64 endMs);
    void setLoopBoxesUsable(bool usable);
    void onLoopBoxEdited(LoopBoxRules::Box box);
    // Takes the wheel turned over a loop box; the event is always used up.
    bool onLoopBoxWheel(LoopBoxRules::Box box, QWheelEvent* wheel);
    // The boxes and the fades follow a loop handle dragged in the strip.
    void followLoopDrag(qlonglong startMs, qlonglong endMs);
    // A loop handle dragged shows its range in the table's row at once.
    void showDraggedRangeInTable(qlonglong startMs, qlonglong endMs);
    void onLoopStartLockClicked();
    void onLoopDurationLockClicked();
    void onLoopEndLockClicked();

    void onEnvelopePointsChanged(QList<EnvelopePoint> points);
    void onEnvelopeEnabledChanged(bool enabled);

    void onBatchModeChanged(bool isBatch);
    void onBatchSelectionChanged();
    // The batch ends without storing or reporting (the window closes).
    void discardBatch();

    // Stores every cue with unsaved changes in one transaction; not while a
    // batch operation of the lists runs (it stores when it ends).
    void saveAllCues();
    void setBatchOperationActive(bool active) { m_batchOperationActive = active; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectControls();
    void connectCueSignals(Cue* cue);
    void disconnectCueSignals(Cue* cue);
    void showCueInWaveform(Cue* cue);
    QList<float> peaksOf(Cue* cue) const;
    QDoubleSpinBox* loopBox(LoopBoxRules::Box box) const;
    void refreshLoopView();
    void keepLoopBoxState(QDoubleSpinBox* box, QPushButton* lock);
    void enterBatchMode();
    void leaveBatchMode();
    void showStatus(const QString& message, int timeoutMs);

    Parts m_parts;
    Sources m_sources;
    QPointer<WaveformWidget> m_view;
    SettingsWidget* m_bar = nullptr;
    LoopRangeBoxes* m_loopBoxes = nullptr;
    CueVolumeControls* m_volumes = nullptr;
    QPointer<TrackListManager> m_list;
    QPointer<Cue> m_selectedCue;
    // The edit of a multi-selection: its batch, its cues and whether they
    // share each volume.
    BatchEditSession* m_batchSession = nullptr;
    bool m_batchMode = false;
    bool m_savingAllCues = false;
    bool m_batchOperationActive = false;
};
