#pragma once

#include "waveform/EnvelopePoint.h"
#include "waveform/WaveformLabelLayout.h"
#include "waveform/WaveformMapping.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QSize>

class Cue;
class QPainter;

// What the waveform view shows at one paint, as the layers read it.
struct WaveformScene {
    const Cue* cue = nullptr;  // none: the background colour only
    QList<float> peaks;
    bool hasWaveform = false;
    qint64 viewStartMs = 0;
    qint64 viewEndMs = 0;
    QSize size;
    qreal pixelRatio = 1.0;
    QFont font;
    bool showMode = false;
    qint64 playheadMs = 0;  // where the playhead stands; held inside the loop region when drawn
    // A loop drag under way shows these in place of the stored bounds; -1: the stored one.
    qint64 dragLoopStartMs = -1;
    qint64 dragLoopEndMs = -1;
    QList<EnvelopePoint> volumePoints;
    QList<EnvelopePoint> panPoints;
    bool editPan = false;  // the pan envelope is the one edited, drawn bold with its points
};

// Paints the waveform view in cached layers. The background (time axis,
// waveform, loop region and its handles) and, above the playhead, the fades
// and envelopes are redrawn only when marked dirty; a playhead tick only
// places the playhead again. The texts of all layers are laid out together
// (WaveformLabelLayout) and drawn above everything.
class WaveformLayers {
public:
    // The registry's current cue counts as the shown one when it is the same
    // object or a copy of the same stored row; unsaved cues (id below 1) never
    // match each other by id.
    static bool isShownCue(const Cue* current, const Cue* shown);

    // Look; each change marks the layer it shows in dirty.
    QColor waveformColor() const { return m_waveformColor; }
    void setWaveformColor(const QColor& color);
    void setBackgroundColor(const QColor& color);
    void setGridColor(const QColor& color);
    QColor playheadColor() const { return m_playheadColor; }
    void setPlayheadColor(const QColor& color);
    int displayMode() const { return m_displayMode; }
    void setDisplayMode(int mode);
    float amplitudeScale() const { return m_amplitudeScale; }
    void setAmplitudeScale(float scale);  // kept within 0.3..2.5
    void setLevel(float level);           // kept within 0..1

    // What is marked dirty is drawn again at the next paint.
    void markBackgroundDirty() { m_backgroundDirty = true; }
    void markPlayheadDirty() { m_playheadDirty = true; }
    void markAllDirty();

    // Redraws the layers marked dirty; before the view's own painter opens.
    void bringUpToDate(const WaveformScene& scene);
    // Paints the layers as they are onto the view.
    void paint(QPainter& painter, const WaveformScene& scene);
    // The texts as they are drawn now, each where the label layout put it.
    QList<WaveformLabel> placedLabels(const WaveformScene& scene);
    // A small level bar in the lower right corner; drawn from no layer.
    void drawLevelBar(QPainter* painter, const QSize& size) const;

    // How often the background layer was redrawn, and the playhead placed.
    int backgroundRebuildCount() const { return m_backgroundRebuilds; }
    int playheadPlacementCount() const { return m_playheadPlacements; }

private:
    struct TimeRange {
        qint64 startMs = 0;
        qint64 endMs = 0;
    };

    void rebuildBackground(const WaveformScene& scene);
    void rebuildEnvelopeLayer(const WaveformScene& scene);
    void placePlayhead(const WaveformScene& scene);
    void drawTimeGrid(QPainter& painter, const WaveformScene& scene);
    void drawWaveform(QPainter& painter, const WaveformScene& scene);
    void drawMissingFile(QPainter& painter, const WaveformScene& scene);
    void drawNoPeaks(QPainter& painter, const WaveformScene& scene);
    void drawLoopRegion(QPainter& painter, const WaveformScene& scene);
    void drawLoopLabels(QPainter& painter, const WaveformScene& scene);
    void measurePlayhead(const WaveformScene& scene);  // its two pixel columns and its texts
    void drawFadesAndEnvelopes(QPainter& painter, const WaveformScene& scene);

    // Loop regions as drawn
    static TimeRange storedLoopRange(const Cue& cue, qint64 duration);
    static TimeRange fadeRange(const Cue& cue, qint64 duration);
    static TimeRange withLoopDrag(TimeRange range, const WaveformScene& scene);

    QColor m_waveformColor{0, 150, 255, 200};
    QColor m_backgroundColor{25, 25, 30};
    QColor m_gridColor{50, 50, 60};
    QColor m_playheadColor{255, 100, 100};
    int m_displayMode = 1;
    float m_amplitudeScale = 1.0f;
    float m_levelValue = 0.0f;

    QPixmap m_backgroundCache;
    QRect m_playheadBar;  // the playhead's two pixel columns
    QPixmap m_envelopeCache;
    // Texts of the cached layers and of the playhead, and the marks they
    // keep clear of; laid out together and drawn above all layers.
    QList<WaveformLabel> m_layerLabels;
    QList<QRect> m_layerMarks;
    QList<WaveformLabel> m_playheadLabels;
    bool m_backgroundDirty = true;
    bool m_playheadDirty = true;

    int m_backgroundRebuilds = 0;
    int m_playheadPlacements = 0;
};
