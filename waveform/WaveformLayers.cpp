/*
 * Renders the waveform view of a WaveformScene in layers. A background pixmap holds the grid,
 * peaks, loop region and handles, and a separate envelope pixmap holds the fades and envelopes.
 * Between them a playhead bar is filled at each paint. Setters only mark layers dirty, and
 * bringUpToDate rebuilds what is dirty. Each rebuild also collects texts and reserved marks, which
 * WaveformLabelLayout places along with the playhead's boxes so that no text covers a handle or
 * another text.
 */
#include "waveform/WaveformLayers.h"

#include "model/Cue.h"
#include "playback/CueManager.h"
#include "waveform/EnvelopeKind.h"
#include "waveform/EnvelopeLayerPainter.h"
#include "waveform/WaveformTexts.h"
#include "waveform/WaveformTimeText.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>

namespace {

QPen solidPen(const QColor& color, qreal width)
{
    return QPen(QBrush(color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QFont boldFont(const QFont& base, int pointSize = -1)
{
    // A pointSize of 0 or below keeps the base size; the result is always bold.
    QFont font = base;
    if (pointSize > 0)
        font.setPointSize(pointSize);
    font.setWeight(QFont::Bold);
    return font;
}

QRect rectOf(const WaveformScene& scene)
{
    return QRect(QPoint(0, 0), scene.size);
}

WaveformMapping mappingOf(const WaveformScene& scene)
{
    return WaveformMapping(scene.viewStartMs, scene.viewEndMs, scene.size.width(), scene.size.height());
}

const EnvelopeKind& kindOf(bool pan)
{
    return pan ? EnvelopeKind::pan() : EnvelopeKind::volume();
}

QString displayName(const Cue& cue)
{
    // The alias wins over the name. The text from the last dot on is cut only when the dot is not
    // the first character: "song.v2.mp3" shows "song.v2", while ".wav" stays whole.
    QString name = cue.alias().isEmpty() ? cue.name() : cue.alias();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name;
}

}  // namespace

bool WaveformLayers::isShownCue(const Cue* current, const Cue* shown)
{
    // True for the same object, or for two objects with the same positive id. Null on either side
    // gives false.
    return current && shown && (current == shown || (current->id() > 0 && current->id() == shown->id()));
}

// ---------------------------------------------------------------------------
// Look

void WaveformLayers::setWaveformColor(const QColor& color)
{
    m_waveformColor = color;
    // The colour, mode and scale setters only mark a layer dirty; nothing is drawn until
    // bringUpToDate runs.
    markBackgroundDirty();
}

void WaveformLayers::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    markBackgroundDirty();
}

void WaveformLayers::setGridColor(const QColor& color)
{
    m_gridColor = color;
    markBackgroundDirty();
}

void WaveformLayers::setPlayheadColor(const QColor& color)
{
    m_playheadColor = color;
    markPlayheadDirty();
}

void WaveformLayers::setDisplayMode(int mode)
{
    m_displayMode = mode;
    markBackgroundDirty();
}

void WaveformLayers::setAmplitudeScale(float scale)
{
    // The scale is kept between 0.3 and 2.5 times the half-height; for example, 3.0 becomes 2.5.
    m_amplitudeScale = std::clamp(scale, 0.3f, 2.5f);
    markBackgroundDirty();
}

void WaveformLayers::setLevel(float level)
{
    // drawLevelBar reads this value directly, so no layer is marked.
    m_levelValue = std::clamp(level, 0.0f, 1.0f);
}

void WaveformLayers::markAllDirty()
{
    m_backgroundDirty = true;
    m_playheadDirty = true;
}

// ---------------------------------------------------------------------------
// Layers

void WaveformLayers::bringUpToDate(const WaveformScene& scene)
{
    // The background comes first, and a background rebuild also rebuilds the envelope layer.
    if (m_backgroundDirty)
        rebuildBackground(scene);
    if (m_playheadDirty)
        placePlayhead(scene);
}

void WaveformLayers::paint(QPainter& painter, const WaveformScene& scene)
{
    // Two cached layers with the playhead between them: a playhead tick
    // only places the playhead again.
    painter.drawPixmap(0, 0, m_backgroundCache);
    // Without a cue only the background fill is drawn.
    if (scene.cue) {
        // Straight onto the view: a layer of its own cost a clear and a
        // blend of every pixel at each tick, for a line two pixels wide.
        if (!m_playheadBar.isEmpty())
            painter.fillRect(m_playheadBar, m_playheadColor);
        painter.drawPixmap(0, 0, m_envelopeCache);
        // The texts go above everything, where no one covers another.
        WaveformLabelLayout::paint(painter, placedLabels(scene));
    }
}

QList<WaveformLabel> WaveformLayers::placedLabels(const WaveformScene& scene)
{
    // Rebuilds dirty layers first, because the labels and marks placed here come from those
    // rebuilds.
    bringUpToDate(scene);
    if (!scene.cue)
        return {};
    // A fresh layout on each call. The reserved marks come from the rebuilds, and the playhead
    // boxes join the layer's labels; kind order decides which labels move.
    WaveformLabelLayout layout(rectOf(scene));
    for (const QRect& mark : std::as_const(m_layerMarks))
        layout.reserve(mark);
    return layout.place(m_layerLabels + m_playheadLabels);
}

void WaveformLayers::rebuildBackground(const WaveformScene& scene)
{
    // With an empty size the old caches and the dirty flag stay, so the next call tries again.
    if (scene.size.width() < 1 || scene.size.height() < 1)
        return;
    const qreal ratio = scene.pixelRatio;
    // Sized in device pixels and given its ratio, so drawing uses logical coordinates. For
    // example, 800x200 at ratio 2 gives a 1600x400 pixmap.
    m_backgroundCache = QPixmap(scene.size * ratio);
    m_backgroundCache.setDevicePixelRatio(ratio);
    m_backgroundCache.fill(Qt::transparent);
    // Cleared here and refilled by the draws below and by the envelope layer, so they describe the
    // new caches.
    m_layerLabels.clear();
    m_layerMarks.clear();
    QPainter painter(&m_backgroundCache);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rectOf(scene), m_backgroundColor);
    if (scene.cue) {
        // Show mode draws only the peaks, without the grid, loop region or handles.
        if (scene.showMode) {
            drawWaveform(painter, scene);
        } else {
            drawTimeGrid(painter, scene);
            drawWaveform(painter, scene);
            drawLoopRegion(painter, scene);
            drawLoopLabels(painter, scene);
        }
    }
    painter.end();
    m_backgroundDirty = false;
    ++m_backgroundRebuilds;
    // The envelope layer adds to the same labels and marks that were just cleared, so it is
    // rebuilt with every background rebuild.
    rebuildEnvelopeLayer(scene);
}

// The fades and envelopes change only with the edits that also redraw the
// background, but they lie above the playhead: a layer of their own.
void WaveformLayers::rebuildEnvelopeLayer(const WaveformScene& scene)
{
    const qreal ratio = scene.pixelRatio;
    m_envelopeCache = QPixmap(scene.size * ratio);
    m_envelopeCache.setDevicePixelRatio(ratio);
    // Transparent, so the background and playhead show through; without a cue it stays empty.
    m_envelopeCache.fill(Qt::transparent);
    if (scene.cue) {
        QPainter painter(&m_envelopeCache);
        drawFadesAndEnvelopes(painter, scene);
    }
}

void WaveformLayers::placePlayhead(const WaveformScene& scene)
{
    if (scene.size.width() < 1 || scene.size.height() < 1)
        return;
    // Cleared first, so with no cue or an empty file no bar or boxes remain.
    m_playheadBar = QRect();
    m_playheadLabels.clear();
    if (scene.cue)
        measurePlayhead(scene);
    m_playheadDirty = false;
    ++m_playheadPlacements;
}

// ---------------------------------------------------------------------------
// Background

void WaveformLayers::drawTimeGrid(QPainter& painter, const WaveformScene& scene)
{
    const qint64 duration = scene.cue->durationMs();
    const qint64 s = scene.viewEndMs - scene.viewStartMs;
    if (duration < 1 || s < 1)
        return;
    const int w = scene.size.width();
    const int h = scene.size.height();
    painter.setPen(solidPen(m_gridColor, 1));

    // The tick interval depends on the visible span: up to 5 s every second, up to 30 s every 5 s,
    // up to 60 s every 10 s, up to 5 min every 30 s, and every minute beyond that.
    qint64 interval = 60000;
    if (s <= 5000)
        interval = 1000;
    else if (s <= 30000)
        interval = 5000;
    else if (s <= 60000)
        interval = 10000;
    else if (s <= 300000)
        interval = 30000;

    // Starts at the interval multiple at or below the view start and skips it when it lies before.
    // For example, a start of 12500 with 5000 ms ticks draws 15000, 20000 and so on.
    for (qint64 t = scene.viewStartMs - (scene.viewStartMs % interval); t <= scene.viewEndMs; t += interval) {
        if (t < scene.viewStartMs)
            continue;
        // For example, a 30000 ms span over 600 px puts a tick 15000 ms after the start at x 300.
        const int x = int(float(t - scene.viewStartMs) / float(s) * float(w));
        painter.drawLine(x, 0, x, h);
        m_layerLabels << WaveformTexts::tick(scene.font, m_gridColor, x, h, WaveformTimeText::minutesSeconds(t));
    }

    QPen dashed(QBrush(m_gridColor), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(dashed);
    // The dashed line at half height marks zero amplitude.
    painter.drawLine(0, h / 2, w, h / 2);

    // The file's total length label is given a bold font and goes to the layout with the other
    // texts.
    m_layerLabels << WaveformTexts::totalLength(
        boldFont(scene.font), w, QStringLiteral("音频总长: %1").arg(WaveformTimeText::minutesSeconds(duration)));
}

void WaveformLayers::drawWaveform(QPainter& painter, const WaveformScene& scene)
{
    const QString path = scene.cue->filePath();
    // An empty or missing path shows the warning instead of peaks.
    if (path.isEmpty() || !QFile::exists(path)) {
        drawMissingFile(painter, scene);
        return;
    }
    // While no peaks are present, a status line with the cue's name is shown instead.
    if (!scene.hasWaveform || scene.peaks.isEmpty()) {
        drawNoPeaks(painter, scene);
        return;
    }
    const qint64 duration = scene.cue->durationMs();
    const qint64 s = scene.viewEndMs - scene.viewStartMs;
    const int w = scene.size.width();
    const int h = scene.size.height();
    if (duration < 1 || s < 1)
        return;

    // Each column takes the largest peak of its share of the list, so the
    // cost follows the width, not the length of the file.
    const qint64 n = scene.peaks.size();
    const float mid = float(h / 2);
    // At a scale of 1, a peak of 1.0 reaches from the centre to the edge.
    const float scale = m_amplitudeScale * mid;
    // The number of peaks per column. For example, a 10000 ms view over 500 px of a 60000 ms file
    // with 6000 peaks gives (10000/500)*6000/60000 = 2. s/w is divided first, so a span shorter in
    // ms than the width in px gives 0, which becomes 1.
    const qint64 perPixel = std::max<qint64>(1, ((s / w) * n) / duration);
    const float* peaks = scene.peaks.constData();

    QPolygonF top(w);
    QPolygonF bottom(w);
    for (int x = 0; x < w; ++x) {
        // The column's time maps to a peak index by its share of the duration, clamped into the
        // list.
        const qint64 t = qint64(float(x) / float(w) * float(s)) + scene.viewStartMs;
        const qint64 i = std::clamp<qint64>(t * n / duration, 0, n - 1);
        const qint64 last = std::min(n, i + perPixel);
        float peak = 0.0f;
        for (qint64 k = i; k < last; ++k)
            peak = std::max(peak, peaks[k]);
        const float amp = peak * scale;
        // Clamped to the view, so an amplitude scaled past the edge runs flat along it.
        top[x] = QPointF(x, std::clamp(mid - amp, 0.0f, float(h)));
        bottom[x] = QPointF(x, std::clamp(mid + amp, 0.0f, float(h)));
    }
    if (top.isEmpty())
        return;

    painter.setPen(solidPen(m_waveformColor, 1));
    painter.drawPolyline(top);
    painter.drawPolyline(bottom);

    // The area runs along the top from left to right, then back along the bottom, closing the
    // shape between the outlines.
    QPolygonF area = top;
    area.reserve(2 * w);
    for (int x = w - 1; x >= 0; --x)
        area.append(bottom[x]);
    QColor fill = m_waveformColor;
    fill.setAlpha(40);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPolygon(area);
    painter.setBrush(Qt::NoBrush);
}

void WaveformLayers::drawMissingFile(QPainter& painter, const WaveformScene& scene)
{
    const QRect rect = rectOf(scene);
    painter.fillRect(rect, QColor(80, 30, 30, 150));
    // When nothing plays, or the shown cue is the one playing, the warning names the shown cue.
    // Otherwise it names what CueManager actually plays, with its alias and file name.
    Cue* current = CueManager::instance()->getCurrentCue();
    if (!current || isShownCue(current, scene.cue)) {
        painter.setPen(solidPen(QColor(200, 100, 100), 1));
        const QString text = QStringLiteral("⚠️ 文件损坏\n%1").arg(displayName(*scene.cue));
        painter.drawText(rect, Qt::AlignCenter, text);
        // The text's box is reserved so no label covers the warning.
        m_layerMarks << painter.boundingRect(rect, Qt::AlignCenter, text);
        return;
    }
    const QString fileName = QFileInfo(current->filePath()).fileName();
    const QString playing
        = current->alias().isEmpty() ? fileName : QStringLiteral("%1 - %2").arg(current->alias(), fileName);
    painter.setPen(solidPen(QColor(255, 100, 100), 2));
    QFont font = boldFont(painter.font());
    font.setPointSizeF(font.pointSizeF() + 2);
    painter.setFont(font);
    const QString text = QStringLiteral("⚠️ 文件损坏\n实际播放为: %1").arg(playing);
    painter.drawText(rect, Qt::AlignCenter, text);
    m_layerMarks << painter.boundingRect(rect, Qt::AlignCenter, text);
}

void WaveformLayers::drawNoPeaks(QPainter& painter, const WaveformScene& scene)
{
    const QRect rect = rectOf(scene);
    painter.setPen(solidPen(QColor(150, 150, 160), 1));
    CueManager* registry = CueManager::instance();
    Cue* current = registry->getCurrentCue();
    const bool isCurrent = isShownCue(current, scene.cue);
    QString text;
    // Play and pause symbols appear only for the current cue; any other state gets the fixed
    // prefix.
    if (isCurrent && registry->isPlaying())
        text = QStringLiteral("%1 %2").arg(QStringLiteral("▶"), displayName(*scene.cue));
    else if (isCurrent && registry->isPaused())
        text = QStringLiteral("%1 %2").arg(QStringLiteral("⏸"), displayName(*scene.cue));
    else
        text = QStringLiteral("当前正在播放: %1").arg(displayName(*scene.cue));
    painter.drawText(rect, Qt::AlignCenter, text);
    m_layerMarks << painter.boundingRect(rect, Qt::AlignCenter, text);
}

// ---------------------------------------------------------------------------
// Loop regions as drawn

// The stored loop region within a file of the given length; a stored end of
// 0 runs to the end of the file.
WaveformLayers::TimeRange WaveformLayers::storedLoopRange(const Cue& cue, qint64 duration)
{
    const qint64 end = cue.loopEndMs() < 1 ? duration : std::min(duration, cue.loopEndMs());
    return {cue.loopStartMs(), end};
}

// The fades span the loop region, or the file from its start when the
// region is empty.
WaveformLayers::TimeRange WaveformLayers::fadeRange(const Cue& cue, qint64 duration)
{
    TimeRange range = storedLoopRange(cue, duration);
    if (range.endMs <= range.startMs)
        range.startMs = 0;
    return range;
}

// A loop drag under way shows its own values.
WaveformLayers::TimeRange WaveformLayers::withLoopDrag(TimeRange range, const WaveformScene& scene)
{
    // A negative drag value means that edge is not being dragged.
    if (scene.dragLoopStartMs >= 0)
        range.startMs = scene.dragLoopStartMs;
    if (scene.dragLoopEndMs >= 0)
        range.endMs = scene.dragLoopEndMs;
    return range;
}

void WaveformLayers::drawLoopRegion(QPainter& painter, const WaveformScene& scene)
{
    const qint64 duration = scene.cue->durationMs();
    if (duration < 1)
        return;
    const auto [start, end] = withLoopDrag(storedLoopRange(*scene.cue, duration), scene);
    const WaveformMapping mapping = mappingOf(scene);
    const float xs = mapping.timeToX(start);
    const float xe = mapping.timeToX(end);
    const int w = scene.size.width();
    const int h = scene.size.height();

    const QColor shade(0, 0, 0, 80);
    // Shades the view outside the loop, with widths capped to the view; for example, xs 900 in an
    // 800 px view shades all 800 px.
    if (start > scene.viewStartMs) {
        const float shadeWidth = std::min(xs, float(w));
        if (shadeWidth > 0)
            painter.fillRect(QRectF(0, 0, shadeWidth, h), shade);
    }
    if (end < scene.viewEndMs) {
        const float left = std::max(xe, 0.0f);
        if (float(w) - left > 0)
            painter.fillRect(QRectF(left, 0, float(w) - left, h), shade);
    }

    painter.setPen(solidPen(QColor(255, 200, 80), 2));
    // Each loop line is drawn only when it is on screen.
    if (xs >= 0 && xs <= w)
        painter.drawLine(int(xs), 0, int(xs), h);
    if (xe >= 0 && xe <= w)
        painter.drawLine(int(xe), 0, int(xe), h);
}

void WaveformLayers::drawLoopLabels(QPainter& painter, const WaveformScene& scene)
{
    const qint64 duration = scene.cue->durationMs();
    if (duration < 1)
        return;
    const auto [start, end] = withLoopDrag(storedLoopRange(*scene.cue, duration), scene);
    const WaveformMapping mapping = mappingOf(scene);
    const float xs = mapping.timeToX(start);
    const float xe = mapping.timeToX(end);
    const int w = scene.size.width();
    const int h = scene.size.height();

    // The handles and the grip are drawn here and stay; the time boxes go
    // to the label layout.
    const WaveformTexts::LoopMark marks[] = {
        WaveformTexts::loopStart(scene.font, xs, h, QStringLiteral("S:") + WaveformTimeText::minutesSeconds(start)),
        WaveformTexts::loopEnd(scene.font, xe, w, h, QStringLiteral("E:") + WaveformTimeText::minutesSeconds(end)),
    };
    // Each handle is drawn and reserved here; its time label goes to the layout.
    for (const WaveformTexts::LoopMark& mark : marks) {
        painter.fillRect(mark.handle, QColor(255, 200, 80));
        painter.setPen(solidPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        // Shrinking by one keeps the 1 px frame inside the handle's rectangle.
        painter.drawRect(mark.handle.adjusted(0, 0, -1, -1));
        m_layerMarks << mark.handle;
        m_layerLabels << mark.label;
    }

    const QRect grip = WaveformTexts::loopGrip(xs, xe, h);
    // An invalid rectangle from loopGrip draws and reserves nothing.
    if (grip.isValid()) {
        painter.setPen(solidPen(QColor(255, 200, 80, 180), 1));
        painter.setBrush(QColor(255, 200, 80, 120));
        painter.drawRoundedRect(QRectF(grip), 3, 3, Qt::AbsoluteSize);
        painter.setBrush(Qt::NoBrush);
        m_layerMarks << grip;
    }
}

// ---------------------------------------------------------------------------
// Playhead, fades and envelopes

void WaveformLayers::measurePlayhead(const WaveformScene& scene)
{
    const qint64 duration = scene.cue->durationMs();
    if (duration < 1)
        return;
    const int w = scene.size.width();
    const int h = scene.size.height();
    const auto [loopStart, loopEnd] = storedLoopRange(*scene.cue, duration);
    // Held inside the stored loop region, not a dragged one. For example, a loop of 10000 to 40000
    // with the playhead at 45000 shows it at 40000.
    const qint64 p = std::max(std::min(scene.playheadMs, loopEnd), loopStart);

    const WaveformMapping mapping = mappingOf(scene);
    // Clamped so the bar stays within the view at either edge.
    const float x = std::clamp(mapping.timeToX(p), 0.0f, float(w));
    const float xs = mapping.timeToX(loopStart);
    const float xe = mapping.timeToX(loopEnd);

    // The two pixel columns a 2 px line at x covers.
    m_playheadBar = QRect(int(x) - 1, 0, 2, h);

    // The boxes show the position and the time left to the loop end, never below 0.
    m_playheadLabels
        = WaveformTexts::playheadBoxes(scene.font, x, xs, xe, w, h, WaveformTimeText::position(p),
                                       WaveformTimeText::position(std::max<qint64>(loopEnd - p, 0)));
}

void WaveformLayers::drawFadesAndEnvelopes(QPainter& painter, const WaveformScene& scene)
{
    const Cue& cue = *scene.cue;
    // A cue without a duration falls back to the view end.
    const qint64 duration = cue.durationMs() > 0 ? cue.durationMs() : scene.viewEndMs;
    if (duration < 1 || scene.size.width() < 1 || scene.size.height() < 1)
        return;
    // Lines and areas are drawn aliased: antialiased strokes across the whole
    // width cost milliseconds at each rebuild. Only the small discs are smoothed.
    painter.setRenderHint(QPainter::Antialiasing, false);

    EnvelopeLayerPainter layer(painter, mappingOf(scene), boldFont(scene.font, 9), scene.showMode, &m_layerLabels,
                               &m_layerMarks);
    // The fades follow a loop drag under way, like the region does.
    const auto [start, end] = withLoopDrag(fadeRange(cue, duration), scene);
    if (cue.fadeEnabled() && end > start)
        layer.paintFades(start, end, cue.fadeInMs(), cue.fadeOutMs());
    for (const bool pan : {false, true}) {
        const QList<EnvelopePoint>& points = pan ? scene.panPoints : scene.volumePoints;
        // An envelope needs at least two points. It is drawn as editable only outside show mode
        // and when it is the edited one.
        if (kindOf(pan).isEnabled(cue) && points.size() >= 2)
            layer.paintEnvelope(kindOf(pan), points, !scene.showMode && scene.editPan == pan);
    }
}

void WaveformLayers::drawLevelBar(QPainter* painter, const QSize& size) const
{
    const int w = size.width();
    const int h = size.height();
    // An 80x6 bar placed 5 px in from the right and bottom edges.
    const QRect frame(w - 85, h - 11, 80, 6);
    painter->fillRect(frame, QColor(40, 40, 45));
    QColor bar(180, 50, 50);
    // Green below 0.5, yellow below 0.75, red from there up. The fill width is level times 80; for
    // example, 0.6 gives 48 px of yellow.
    if (m_levelValue < 0.5f)
        bar = QColor(0, 180, 0);
    else if (m_levelValue < 0.75f)
        bar = QColor(180, 180, 0);
    painter->fillRect(QRect(frame.left(), frame.top(), int(m_levelValue * 80), frame.height()), bar);
    painter->setPen(solidPen(QColor(80, 80, 90), 1));
    painter->setBrush(Qt::NoBrush);
    // The frame is drawn after the fill so it stays on top.
    painter->drawRect(frame.adjusted(0, 0, -1, -1));
}
