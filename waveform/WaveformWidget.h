#pragma once

#include "waveform/EnvelopePoint.h"
#include "waveform/PinchGesture.h"
#include "waveform/WaveformEnvelopes.h"
#include "waveform/WaveformHandles.h"
#include "waveform/WaveformLabelLayout.h"
#include "waveform/WaveformLayers.h"
#include "waveform/WaveformMapping.h"
#include "waveform/WaveformTimeText.h"
#include "waveform/WaveformViewRange.h"
#include "waveform/WheelGesture.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class Cue;

// The waveform view of the selected cue: peaks over time, the loop region
// with its handles, fades, volume and pan envelopes and the playhead. The
// operator seeks, drags the loop and the fades, edits envelope points, zooms
// and scrolls here; in show mode it is a read-only view of the loop region.
//
// It never owns the cue: it watches it through a guarded pointer and writes
// every edit back through the cue's setters. The view holds the gestures and
// hands their parts over: painting to WaveformLayers, the loop and fade
// handles to WaveformHandles, the envelope points to WaveformEnvelopes, the
// visible range to WaveformViewRange, wheel and touch to WheelGesture and
// PinchGesture.
class WaveformWidget : public QWidget {
    Q_OBJECT

public:
    enum DragMode {
        DragNone = 0,
        DragSeek = 1,
        DragLoopStart = 2,
        DragLoopEnd = 3,
        DragFadeIn = 4,
        DragFadeOut = 5,
        DragViewPan = 6,
        DragLoopMove = 7,
    };

    static constexpr qint64 kMinLoopMs = WaveformHandles::kMinLoopMs;
    static constexpr qint64 kMinZoomSpanMs = WaveformViewRange::kMinZoomSpanMs;
    static constexpr qint64 kNoDurationViewMs = WaveformViewRange::kNoDurationViewMs;
    static constexpr qint64 kMaxFadeMs = WaveformHandles::kMaxFadeMs;

    explicit WaveformWidget(QWidget* parent = nullptr);
    ~WaveformWidget() override;

    // Binding and feed from the main window
    void setCue(Cue* cue);
    Cue* cue() const;
    void setAudioData(const QList<float>& waveform);
    void clearWaveform();
    void setPlaybackPosition(Cue* playingCue, qint64 positionMs);
    void setPosition(qint64 positionMs);
    void setShowMode(bool on);
    void updateLoopValid();
    void setEnvelopeEditMode(bool panMode);
    void setFadeEnabled(bool enabled);
    void setEnvelopeEnabled(bool enabled);

    // Look (WaveformLayers), drawn again at once
    void setWaveformColor(const QColor& color) { m_layers.setWaveformColor(color); update(); }
    void setBackgroundColor(const QColor& color) { m_layers.setBackgroundColor(color); update(); }
    void setGridColor(const QColor& color) { m_layers.setGridColor(color); update(); }
    void setPlayheadColor(const QColor& color) { m_layers.setPlayheadColor(color); update(); }
    void setDisplayMode(int mode) { m_layers.setDisplayMode(mode); update(); }
    void setAmplitudeScale(float scale) { m_layers.setAmplitudeScale(scale); update(); }
    void setLevel(float level) { m_layers.setLevel(level); update(); }

    // Visible range (WaveformViewRange)
    void zoomToFit();
    void zoomAt(float factor, qint64 anchorMs);
    void showFullRange();
    void toggleLoopView();

    // State read by the main window
    qint64 playheadMs() const { return m_positionMs; }
    bool isMousePressed() const;
    bool showMode() const { return m_showMode; }
    bool isFreeView() const { return m_range.isFree(); }
    bool isLoopValid() const { return m_loopValid; }
    bool isEditingPan() const { return m_envelopes.isEditingPan(); }
    bool hasWaveform() const { return m_hasWaveform; }
    qint64 viewStartMs() const { return m_range.startMs(); }
    qint64 viewEndMs() const { return m_range.endMs(); }
    float amplitudeScale() const { return m_layers.amplitudeScale(); }
    int displayMode() const { return m_layers.displayMode(); }
    QList<EnvelopePoint> volumeEnvelopePoints() const { return buildVolumePoints(); }
    QList<EnvelopePoint> editedVolumePoints() const { return m_envelopes.volumePoints(); }
    QList<EnvelopePoint> editedPanPoints() const { return m_envelopes.panPoints(); }
    double volumeAt(qint64 ms) const;

    // How often the background layer was redrawn, and the playhead placed.
    int backgroundRebuildCount() const { return m_layers.backgroundRebuildCount(); }
    int playheadPlacementCount() const { return m_layers.playheadPlacementCount(); }
    // The texts as they are drawn now, each where the label layout put it.
    QList<WaveformLabel> placedLabels();

    // Maps between time, value and pixels
    float timeToX(qint64 ms) const { return mapping().timeToX(ms); }
    qint64 xToTime(float x) const { return mapping().xToTime(x); }
    float gainToY(float gain) const { return mapping().gainToY(gain); }
    float yToGain(float y) const { return mapping().yToGain(y); }
    float panToY(double pan) const { return mapping().panToY(pan); }
    float yToPan(float y) const { return mapping().yToPan(y); }
    qint64 fadeInFromX(float x) const;
    qint64 fadeOutFromX(float x) const;
    QList<EnvelopePoint> buildVolumePoints() const;
    QList<EnvelopePoint> buildPanPoints() const;

    // Time texts (WaveformTimeText)
    static QString formatPosition(qint64 ms) { return WaveformTimeText::position(ms); }  // "m:ss.hh"
    static QString formatMinutesSeconds(qint64 ms) { return WaveformTimeText::minutesSeconds(ms); }  // "m:ss"
    static QString formatDotted(qint64 ms) { return WaveformTimeText::dotted(ms); }  // "mm.ss.hh"
    static QString formatSeconds(int seconds) { return WaveformTimeText::seconds(seconds); }  // "mm:ss"
    // ms, 0 when unreadable
    static qint64 parseTimeText(const QString& text) { return WaveformTimeText::parse(text); }

Q_SIGNALS:
    void positionClicked(qlonglong positionMs);
    void loopRangeDragging(qlonglong loopStart, qlonglong loopEnd);
    void needReload();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    void onCueDataUpdated();

private:
    // Terms shared by painting and editing
    qint64 durationMs() const;
    qint64 loopStartMs() const;
    qint64 effectiveLoopEnd() const;
    qint64 span() const { return m_range.span(); }
    WaveformMapping mapping() const;
    WaveformScene scene() const;
    void showWholeFile();
    void zoomBy(double factor, qint64 anchorMs);
    void slideViewTo(qint64 startMs);
    void markPlayheadDirty();
    void markAllDirty();
    void redrawBackground();
    void redrawPlayhead();
    void redrawAll();
    void resetGesture();
    void abandonGesture();
    void setCursorShape(Qt::CursorShape shape);

    void switchEditedEnvelope(bool pan);
    void onEnvelopeSwitched(bool pan, bool on);

    // Mouse editing
    void commitLoopDrag(qint64 start, qint64 end);
    void reportCommittedLoop();
    void movePlayheadTo(qint64 positionMs);
    void handleRightPress(QMouseEvent* event, const QPoint& pos);
    void editPointValue(bool pan, int index);

    // Wheel
    void scrollBy(double delta);

    QPointer<Cue> m_cue;
    QList<float> m_peaks;
    bool m_hasWaveform = false;
    QPointer<Cue> m_playingCue;
    qint64 m_positionMs = 0;
    qint64 m_dragLoopStartMs = -1;
    qint64 m_dragLoopEndMs = -1;
    qint64 m_seekDragMs = 0;
    WaveformEnvelopes m_envelopes;
    WaveformViewRange m_range;
    WaveformLayers m_layers;
    bool m_loopValid = false;
    bool m_pressed = false;
    int m_dragMode = DragNone;
    QPoint m_pressPos;
    bool m_movedSincePress = false;
    QPoint m_rightPressPos;
    qint64 m_viewStartAtPress = 0;
    int m_pressX = 0;
    qint64 m_loopAtPressStartMs = 0;
    qint64 m_loopAtPressEndMs = 0;
    bool m_viewPanning = false;
    bool m_updatingFromCue = false;
    PinchGesture m_pinch;
    WheelGesture m_wheel;
    bool m_showMode = false;
};
