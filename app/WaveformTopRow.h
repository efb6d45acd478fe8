#pragma once

#include <QObject>
#include <QPointer>

class QBoxLayout;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

// The top row of the waveform strip: the play-mode selector at its left,
// then the playback indicator, the cart switch (made here) and the panel
// toggle, placed by hand at even gaps over the row's width. GUI thread only.
class WaveformTopRow : public QObject {
    Q_OBJECT

public:
    // The row and the widgets it places; they outlive it.
    struct Parts {
        QWidget* row = nullptr;
        QBoxLayout* rowLayout = nullptr;
        QComboBox* selector = nullptr;
        QLabel* indicator = nullptr;
        QPushButton* panelToggle = nullptr;
    };

    explicit WaveformTopRow(const Parts& parts, QObject* parent = nullptr);

    QPushButton* cartButton() const;
    // Places the four widgets over the row's present width.
    void place();

private:
    QPointer<QWidget> m_row;
    QPointer<QComboBox> m_selector;
    QPointer<QLabel> m_indicator;
    QPointer<QPushButton> m_cartButton;
    QPointer<QPushButton> m_panelToggle;
};
