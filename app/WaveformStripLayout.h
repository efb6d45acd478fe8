#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QBoxLayout;
#include <QLabel>

// The waveform strip under the settings bar. It keeps its place while the
// waveform view is hidden (a multi-selection, a show without the waveform),
// so that the transport buttons stay at the right edge; a multi-selection
// says there why no waveform is shown. It grows with a taller window, from
// the form's height at the default size up to kMaxHeight, so that the
// waveform and its labels are readable on a large screen.
class WaveformStripLayout : public QObject {
    Q_OBJECT

public:
    static constexpr int kFormHeight = 78;
    static constexpr int kMaxHeight = 160;
    static constexpr int kFormWindowHeight = 672;

    struct Parts {
        QWidget* window = nullptr;  // whose height the strip follows
        QWidget* strip = nullptr;
        QWidget* view = nullptr;
        QWidget* rightPanel = nullptr;
        QBoxLayout* rightPanelLayout = nullptr;
    };

    // batchMode tells whether the table has a multi-selection.
    WaveformStripLayout(const Parts& parts, std::function<bool()> batchMode, QObject* parent = nullptr);

    // The strip's height in a window of this height.
    static int heightFor(int windowHeight);
    // The note shown in the view's place during a multi-selection.
    QLabel* batchNote() const { return m_batchNote; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHeight();
    void placeNote();

    Parts m_parts;
    std::function<bool()> m_batchMode;
    QPointer<QLabel> m_batchNote;
};
