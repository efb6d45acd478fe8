#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class BatchEditSession;
class Cue;
class QLabel;
class QScrollBar;
class StatusMessages;

// The cue's two volumes in the settings bar: bars A and B with the value on
// their handles, the labels marking the volume in use, the choice of a
// volume (stored in the selected cue or every cue of the batch, and heard at
// once when that cue plays), the reset of a bar to the template, and the A/B
// switch of the playing cue. It takes the bars' and labels' own events: a
// moved or released bar, a double click resetting it, a click on a label,
// the value label following a resized bar. GUI thread only.
class CueVolumeControls : public QObject {
    Q_OBJECT

public:
    // The widgets of the form it drives; they outlive it. The value labels
    // on the handles are its own, children of the bars.
    struct Parts {
        QScrollBar* barA = nullptr;
        QScrollBar* barB = nullptr;
        QLabel* groupLabelA = nullptr;
        QLabel* groupLabelB = nullptr;
        StatusMessages* status = nullptr;
    };
    // What the cue editing and the mode of the window tell it.
    struct Sources {
        std::function<Cue*()> selectedCue;
        std::function<bool()> showMode;
        std::function<bool()> batchMode;
        std::function<BatchEditSession*()> batchSession;
        // Whether the batch holds any cue.
        std::function<bool()> batchHasCues;
        // A switch in show mode is heard and not stored: the cue's own
        // choice is held for the end of the show.
        std::function<void(Cue*)> holdForShow;
        // The table shows the cue's row as stored now.
        std::function<void(Cue*)> refreshCueRow;
    };

    CueVolumeControls(const Parts& parts, Sources sources, QObject* parent = nullptr);

    int activeGroup() const { return m_activeGroup; }
    // Marks the group in use, changing nothing stored.
    void setActiveGroup(int group);
    // Shows a cue's two volumes and its choice.
    void loadCue(Cue* cue);
    // Shows a cue's two volumes with the group in use, and hands the group's
    // level to the transport when the cue plays.
    void showVolumesOf(Cue* cue, int group);
    // The playing cue changes to its other volume, ramped.
    void switchPlayingCue();
    // The bar's value and its group become the selected cue's, or in batch
    // mode the choice of every cue of the batch.
    void selectGroup(int group);
    void resetToTemplate(int group);

    void onBarChanged(int group);
    void onBarMoved(int group);
    void onBarReleased(int group);
    void onBarDoubleClicked(int group);
    void onGroupLabelClicked(int group);
    // A finished A/B ramp is stored with the selected cue.
    void onRampFinished();

    void updateGroupLabels();
    void updateValueLabel(int group);
    void updateValueLabels();
    void setBarBGray(bool gray);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QLabel* makeValueLabel(QScrollBar* bar);
    bool isBatchVolumeUniform(int group) const;
    QScrollBar* barOf(int group) const;

    QPointer<QScrollBar> m_barA;
    QPointer<QScrollBar> m_barB;
    QPointer<QLabel> m_groupLabelA;
    QPointer<QLabel> m_groupLabelB;
    QPointer<QLabel> m_valueLabelA;
    QPointer<QLabel> m_valueLabelB;
    StatusMessages* m_status;
    Sources m_sources;
    int m_activeGroup = 0;
};
