/*
 * Holds one audio cue's settings in memory and keeps them in step with its database row through
 * DatabaseManager. Most setters normalise their input, return early when nothing changes, call
 * markDirty and emit a change signal plus dataUpdated. saveToDatabase writes the row, envelope
 * points and waveform in one transaction and clears the dirty flag, and the destructor force-saves
 * a dirty cue that already has an id. While loadFromDatabase runs, m_isLoading makes several
 * setters skip saving, dirtying or clamping, so filling a cue from its stored row does not write
 * it back. Volume and pan are sampled by linear interpolation between envelope points.
 */
#include "model/Cue.h"

#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "audiofile/AudioFileProbe.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Gain in 0..1; anything not above 0 (NaN included) is 0.
double clampGain(double gain)
{
    if (gain > 1.0)
        return 1.0;
    if (!(gain > 0.0))
        return 0.0;
    return gain;
}

double clampPan(double pan)
{
    if (pan > 1.0)
        return 1.0;
    // The test !(pan > -1.0) holds both for pan <= -1 and for NaN; isnan tells them apart, so NaN
    // lands at centre 0 and not at full left.
    if (!(pan > -1.0))
        return std::isnan(pan) ? 0.0 : -1.0;
    return pan;
}

// Linear interpolation over parallel point lists; `fallback` where the
// envelope gives no value.
template <typename Clamp>
double envelopeValueAt(const QList<qint64>& times, const QList<double>& values, qint64 ms,
                       double fallback, Clamp clamp)
{
    // The shorter list's length is used, so lists of different sizes are never read past either
    // end.
    const qsizetype n = std::min(times.size(), values.size());
    // With fewer than two points the caller's fallback is returned: 1.0 for volume, 0.0 for pan.
    if (n < 2)
        return fallback;
    // Before the first point or after the last, the end value is returned as stored, without
    // passing through clamp.
    if (ms <= times.first())
        return values.first();
    if (ms >= times[n - 1])
        return values[n - 1];
    for (qsizetype i = 0; i < n - 1; ++i) {
        // Takes the first segment that brackets ms. Example: times {0, 1000}, values {1.0, 0.5},
        // ms 250 gives t 0.25 and 1.0 + 0.25 * (-0.5) = 0.875.
        if (times[i] <= ms && ms <= times[i + 1]) {
            // Two points at one time would make the divisor 0, so the left value is returned.
            if (times[i] == times[i + 1])
                return values[i];
            const double t = double(ms - times[i]) / double(times[i + 1] - times[i]);
            return clamp(values[i] + t * (values[i + 1] - values[i]));
        }
    }
    // Reached only when no segment brackets ms, which can happen when the times are not ascending.
    return fallback;
}

}  // namespace

Cue::Cue(QObject* parent)
    : QObject(parent)
{
}

// An id below 1 means the cue has no row yet, so it starts dirty.
Cue::Cue(int id, const QString& name, const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_name(name)
    , m_filePath(filePath)
    , m_isDirty(id < 1)
{
}

Cue::~Cue()
{
    // Only a cue that already has a row is saved here; a dirty new cue is not inserted on
    // destruction.
    if (m_isDirty && m_id > 0)
        saveToDatabase(true);
}

void Cue::setId(int id)
{
    if (m_id == id)
        return;
    m_id = id;
    markDirty();
}

void Cue::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    markDirty();
}

void Cue::setAlias(const QString& alias)
{
    if (m_alias == alias)
        return;
    m_alias = alias;
    markDirty();
}

void Cue::setRemark(const QString& remark)
{
    if (m_remark == remark)
        return;
    m_remark = remark;
    markDirty();
}

void Cue::setFilePath(const QString& filePath)
{
    if (m_filePath == filePath)
        return;
    m_filePath = filePath;
    // The name is replaced by the base name without its last extension, e.g.
    // "/music/intro.final.wav" gives "intro.final".
    m_name = QFileInfo(filePath).completeBaseName();
    markDirty();
}

void Cue::setColor(const QString& color)
{
    if (m_color == color)
        return;
    m_color = color;
    markDirty();
    Q_EMIT colorChanged(m_color);
    Q_EMIT dataUpdated();
}

void Cue::setDuration(qint64 ms)
{
    // A negative length becomes 0.
    ms = std::max<qint64>(ms, 0);
    if (m_durationMs == ms)
        return;
    m_durationMs = ms;
    markDirty();
    Q_EMIT durationChanged(m_durationMs);
    Q_EMIT dataUpdated();
    // The range is checked again only when one has been set. Example: shrinking from 60000 to
    // 30000 with loop end 45000 moves the end to 30000.
    if (m_durationMs > 0 && (m_loopStartMs > 0 || m_loopEndMs > 0))
        validateLoopRange();
}

void Cue::setLufs(double lufs)
{
    if (m_lufs == lufs)
        return;
    m_lufs = lufs;
    markDirty();
    Q_EMIT dataUpdated();
}

void Cue::setBadFile(bool bad)
{
    if (m_isBadFile == bad)
        return;
    m_isBadFile = bad;
    markDirty();
    Q_EMIT dataUpdated();
}

void Cue::setWaveform(const QList<float>& waveform)
{
    // No equality check, so every call dirties the cue and sets m_waveformDirty, which makes the
    // next save write the waveform.
    m_waveform = waveform;
    markDirty();
    m_waveformDirty = true;
    Q_EMIT waveformReady(m_waveform);
    Q_EMIT dataUpdated();
}

void Cue::setVolumeA(int volume)
{
    volume = std::clamp(volume, 0, 100);
    if (m_volumeA == volume)
        return;
    m_volumeA = volume;
    markDirty();
    Q_EMIT volumeAChanged(m_volumeA);
    Q_EMIT dataUpdated();
}

void Cue::setVolumeB(int volume)
{
    volume = std::clamp(volume, 0, 100);
    if (m_volumeB == volume)
        return;
    m_volumeB = volume;
    markDirty();
    Q_EMIT volumeBChanged(m_volumeB);
    Q_EMIT dataUpdated();
}

void Cue::setVolumeChoose(int choose)
{
    // Any value other than 0 or 1 becomes 0.
    if (choose != 0 && choose != 1)
        choose = 0;
    if (m_volumeChoose == choose)
        return;
    m_volumeChoose = choose;
    markDirty();
    Q_EMIT volumeChooseChanged(m_volumeChoose);
    Q_EMIT dataUpdated();
}

void Cue::holdVolumeChoose(int choose)
{
    // Kept apart from m_volumeChoose: no dirty flag and no signal.
    m_heldVolumeChoose = (choose == 1) ? 1 : 0;
}

void Cue::setPreWait(int ms)
{
    ms = std::max(ms, 0);
    if (m_preWaitMs == ms)
        return;
    m_preWaitMs = ms;
    markDirty();
    Q_EMIT dataUpdated();
}

void Cue::setLoopCount(int count)
{
    // A negative count becomes 0, the value BatchCue writes for an infinite loop.
    count = std::max(count, 0);
    if (m_loopCount == count)
        return;
    m_loopCount = count;
    markDirty();
    Q_EMIT dataUpdated();
}

void Cue::setFadeEnabled(bool enabled)
{
    if (m_fadeEnabled == enabled)
        return;
    m_fadeEnabled = enabled;
    // While loading, the flag is set with no signals, and the dirty flag is forced off.
    if (m_isLoading) {
        m_isDirty = false;
        return;
    }
    markDirty();
    Q_EMIT fadeEnabledChanged(m_fadeEnabled);
    Q_EMIT dataUpdated();
}

void Cue::setFadeDurations(qint64 fadeInMs, qint64 fadeOutMs)
{
    // Both values are clamped before the comparison, so an out-of-range value that clamps to the
    // current one counts as no change.
    fadeInMs = std::clamp<qint64>(fadeInMs, 0, kMaxFadeMs);
    fadeOutMs = std::clamp<qint64>(fadeOutMs, 0, kMaxFadeMs);
    if (m_fadeInMs == fadeInMs && m_fadeOutMs == fadeOutMs)
        return;
    m_fadeInMs = fadeInMs;
    m_fadeOutMs = fadeOutMs;
    markDirty();
    Q_EMIT fadeSettingsChanged(m_fadeInMs, m_fadeOutMs);
    Q_EMIT dataUpdated();
}

void Cue::setStartMarking(qint64 ms)
{
    // Compared as passed: a negative mark still counts as a change and saves.
    if (ms == m_startMarkingMs)
        return;
    markDirty();
    m_startMarkingMs = std::max<qint64>(ms, 0);
    // Outside a load the mark is saved at once; the non-forced save writes only if the cue is
    // dirty.
    if (!m_isLoading)
        saveToDatabase(false);
}

void Cue::storeLoopRange(qint64 startMs, qint64 endMs)
{
    // No validation and no dirty flag here; each caller decides both.
    m_loopStartMs = startMs;
    m_loopEndMs = endMs;
    Q_EMIT loopRangeChanged(m_loopStartMs, m_loopEndMs);
    Q_EMIT dataUpdated();
}

void Cue::setLoopRange(qint64 startMs, qint64 endMs, bool skipSave)
{
    // While loading, the stored values are taken as they are, with no clamping against the length
    // and no save.
    if (m_isLoading) {
        if (startMs == m_loopStartMs && endMs == m_loopEndMs)
            return;
        storeLoopRange(startMs, endMs);
        return;
    }

    if (m_durationMs == 0) {
        // With the length unknown, the stored row is reloaded to learn it. loadFromDatabase sets
        // m_isLoading, so setLoopRange calls made during that load take the branch above.
        if (m_id > 0) {
            const bool reloaded = loadFromDatabase(m_id);
            if (!reloaded || m_durationMs <= 0)
                qWarning() << "Cue::setLoopRange - Failed to load duration from database, remaining:"
                           << m_durationMs;
        }
        if (m_durationMs <= 0) {
            qWarning() << "Cue::setLoopRange - Duration is still 0, cannot set loop";
            // The length is still unknown, so the raw range is stored and saved without any
            // checks.
            if (startMs == m_loopStartMs && endMs == m_loopEndMs)
                return;
            markDirty();
            storeLoopRange(startMs, endMs);
            if (!m_isLoading)
                saveToDatabase(false);
            return;
        }
    }

    qint64 start = startMs;
    // Example: length 60000, start 10000, end 90000 gives end 60000 and a length of 50000.
    qint64 end = std::min(endMs, m_durationMs);
    if (start >= end) {
        qWarning() << "Cue::setLoopRange - Invalid range: start" << start << ">= end" << end;
        start = 0;
        end = m_durationMs;
    }
    const qint64 length = end - start;
    // The length is measured before a negative start is raised to 0, so a range that reaches
    // before 0 can pass this test.
    if (length < kMinLoopMs) {
        qWarning().nospace() << "Cue::setLoopRange - Loop duration too short (" << length << "ms < "
                             << kMinLoopMs << "ms), using full range";
        start = 0;
        end = m_durationMs;
    } else {
        start = std::max<qint64>(start, 0);
    }

    // An unchanged range neither dirties the cue nor saves it.
    if (start == m_loopStartMs && end == m_loopEndMs)
        return;
    markDirty();
    storeLoopRange(start, end);
    // skipSave leaves the change dirty for the caller to save later.
    if (!m_isLoading && !skipSave)
        saveToDatabase(false);
}

void Cue::setLoopStartMs(qint64 ms)
{
    qint64 start = std::max<qint64>(ms, 0);
    // Keeps the start at least 1000 ms before the end. Example: end 5000 and ms 4500 give 4000.
    // setLoopRange then applies its own minimum length.
    if (start > m_loopEndMs - 1000)
        start = m_loopEndMs - 1000;
    start = std::min(start, m_durationMs);
    if (start == m_loopStartMs)
        return;
    setLoopRange(start, m_loopEndMs, false);
}

void Cue::resetLoopRange()
{
    // Only marks the cue dirty; the reset range reaches the database with the next save.
    if (m_loopStartMs == 0 && m_loopEndMs == m_durationMs)
        return;
    markDirty();
    storeLoopRange(0, m_durationMs);
}

void Cue::validateLoopRange()
{
    if (m_durationMs == 0)
        return;
    const qint64 oldStart = m_loopStartMs;
    const qint64 oldEnd = m_loopEndMs;
    // An end of 0 or less, or past the length, means the whole file.
    if (m_loopEndMs > m_durationMs || m_loopEndMs <= 0)
        m_loopEndMs = m_durationMs;
    // An inverted range, or one shorter than kMinLoopMs, becomes the whole file. A range that is
    // only too early keeps its end and gets start 0.
    if (m_loopStartMs >= m_loopEndMs || m_loopEndMs - m_loopStartMs < kMinLoopMs) {
        m_loopStartMs = 0;
        m_loopEndMs = m_durationMs;
    } else if (m_loopStartMs < 0) {
        m_loopStartMs = 0;
    }
    markDirty();
    // Whoever shows the region follows it.
    if (m_loopStartMs != oldStart || m_loopEndMs != oldEnd)
        Q_EMIT loopRangeChanged(m_loopStartMs, m_loopEndMs);
}

void Cue::setVolumeEnvelope(const QList<qint64>& times, const QList<double>& gains)
{
    // Both rejections leave the current envelope unchanged.
    if (times.size() != gains.size()) {
        qWarning() << "Cue::setVolumeEnvelope - Times and gains size mismatch";
        return;
    }
    if (times.size() < 2) {
        qWarning() << "Cue::setVolumeEnvelope - Need at least 2 points";
        return;
    }

    QList<qint64> sortedTimes = times;
    QList<double> sortedGains = gains;
    // A stable sort by time: points at one time keep their given order, and
    // the first of them is the one that stays.
    const qsizetype n = sortedTimes.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        for (qsizetype j = 0; j + 1 < n - i; ++j) {
            // Swapping only on a strictly greater time is what keeps the sort stable.
            if (sortedTimes[j] > sortedTimes[j + 1]) {
                std::swap(sortedTimes[j], sortedTimes[j + 1]);
                std::swap(sortedGains[j], sortedGains[j + 1]);
            }
        }
    }
    // i advances only when nothing was removed, so a run of equal times collapses to its first
    // point. Example: times {500, 0, 500}, gains {0.2, 1.0, 0.8} sort to {0, 500, 500} and end as
    // times {0, 500}, gains {1.0, 0.2}.
    for (qsizetype i = 0; i + 1 < sortedTimes.size();) {
        if (sortedTimes[i] == sortedTimes[i + 1]) {
            sortedTimes.removeAt(i + 1);
            sortedGains.removeAt(i + 1);
        } else {
            ++i;
        }
    }
    // Gains are clamped to 0..1 only after merging, so a discarded duplicate is never clamped.
    for (double& gain : sortedGains)
        gain = clampGain(gain);

    m_envelopeTimes = sortedTimes;
    m_envelopeGains = sortedGains;
    markDirty();
    Q_EMIT envelopeChanged(m_envelopeTimes, m_envelopeGains);
    Q_EMIT dataUpdated();
}

void Cue::setPanEnvelope(const QList<qint64>& times, const QList<double>& positions)
{
    if (times.size() != positions.size()) {
        qWarning() << "Cue::setPanEnvelope - Times and positions size mismatch";
        return;
    }
    if (times.size() < 2) {
        qWarning() << "Cue::setPanEnvelope - Need at least 2 points";
        return;
    }
    // Unlike setVolumeEnvelope, the points are neither sorted nor merged, and one position out of
    // range rejects the whole list instead of being clamped.
    for (double position : positions) {
        if (position < -1.0 || position > 1.0 || std::isnan(position)) {
            qWarning() << "Cue::setPanEnvelope - Position out of range:" << position;
            return;
        }
    }
    m_panEnvelopeTimes = times;
    m_panEnvelopePositions = positions;
    markDirty();
    Q_EMIT panEnvelopeChanged(m_panEnvelopeTimes, m_panEnvelopePositions);
    Q_EMIT dataUpdated();
}

void Cue::setEnvelopeEnabled(bool enabled)
{
    // While loading, the flag is set with no signals and no default points, and the dirty flag is
    // forced off.
    if (m_isLoading) {
        m_envelopeEnabled = enabled;
        m_isDirty = false;
        return;
    }
    // While importing, the flag is set and signalled even when unchanged, and no default points
    // are added.
    if (m_isImporting) {
        m_envelopeEnabled = enabled;
        markDirty();
        Q_EMIT envelopeEnabledChanged(m_envelopeEnabled);
        Q_EMIT dataUpdated();
        return;
    }
    if (m_envelopeEnabled == enabled)
        return;
    m_envelopeEnabled = enabled;
    // Enabling with no points creates a flat unity envelope from 0 to the length, or to 10000 ms
    // when the length is unknown.
    if (enabled && m_envelopeTimes.isEmpty()) {
        const qint64 end = m_durationMs > 0 ? m_durationMs : 10000;
        m_envelopeTimes = {0, end};
        m_envelopeGains = {1.0, 1.0};
        Q_EMIT envelopeChanged(m_envelopeTimes, m_envelopeGains);
    }
    markDirty();
    Q_EMIT envelopeEnabledChanged(m_envelopeEnabled);
    Q_EMIT dataUpdated();
}

void Cue::setPanEnvelopeEnabled(bool enabled)
{
    // There is no loading branch here, so during a load this dirties the cue and emits.
    // loadFromDatabase clears the dirty flag afterwards.
    if (m_isImporting) {
        m_panEnvelopeEnabled = enabled;
        markDirty();
        Q_EMIT panEnvelopeEnabledChanged(m_panEnvelopeEnabled);
        Q_EMIT dataUpdated();
        return;
    }
    if (m_panEnvelopeEnabled == enabled)
        return;
    m_panEnvelopeEnabled = enabled;
    // Default points sit at centre pan; no panEnvelopeChanged is emitted for them.
    if (enabled && m_panEnvelopeTimes.isEmpty()) {
        const qint64 end = m_durationMs > 0 ? m_durationMs : 10000;
        m_panEnvelopeTimes = {0, end};
        m_panEnvelopePositions = {0.0, 0.0};
    }
    markDirty();
    Q_EMIT panEnvelopeEnabledChanged(m_panEnvelopeEnabled);
    Q_EMIT dataUpdated();
}

double Cue::volumeAt(qint64 ms) const
{
    // When disabled, the gain is unity whatever points are stored.
    if (!m_envelopeEnabled)
        return 1.0;
    return envelopeValueAt(m_envelopeTimes, m_envelopeGains, ms, 1.0, clampGain);
}

double Cue::panAt(qint64 ms) const
{
    if (!m_panEnvelopeEnabled)
        return 0.0;
    return envelopeValueAt(m_panEnvelopeTimes, m_panEnvelopePositions, ms, 0.0, clampPan);
}

void Cue::assignStoredEnvelopes(const QList<qint64>& times, const QList<double>& gains)
{
    // Stored points are assigned as they are, with no checks, no dirty flag and no signals.
    m_envelopeTimes = times;
    m_envelopeGains = gains;
}

void Cue::assignStoredPanEnvelope(const QList<qint64>& times, const QList<double>& positions)
{
    m_panEnvelopeTimes = times;
    m_panEnvelopePositions = positions;
}

// ---------------------------------------------------------------------------
// Storage

bool Cue::saveToDatabase(bool force)
{
    // A non-forced save of a clean cue succeeds without touching the database.
    if (!force && !m_isDirty)
        return true;

    DatabaseManager* db = DatabaseManager::instance();
    // Only a colour the row holds is lost; a cue that never had one stores
    // the same empty colour again.
    if (m_color.isEmpty() && m_isDirty && m_id > 0
        && !db->getCueField(m_id, QStringLiteral("color")).toString().isEmpty()) {
        qWarning() << "[Cue::saveToDatabase] ⚠️ WARNING: Cue" << m_id << "color is empty but isDirty=true!";
        qWarning() << "  This will overwrite the database with empty color!";
    }

    // The row, its points and its waveform land together: a save cut short
    // (a failed statement, a killed process) leaves the stored cue as it was.
    // Inside a caller's transaction this is a savepoint of its own, so a
    // failed save leaves nothing in the caller's transaction either.
    DatabaseTransaction transaction(db);
    // Every failure rolls back and leaves the cue dirty, so a later save tries again.
    auto fail = [&](const char* message) {
        if (message)
            qWarning() << message;
        transaction.rollback();
        m_isDirty = true;
        return false;
    };
    if (!transaction.isActive())
        return fail("Cue::saveToDatabase - Failed to begin transaction");
    // Whenever these writes are taken back (here, by the caller or by the
    // database), the cue's id and dirty flags follow: a new cue loses the id
    // of a row that no longer exists.
    transaction.onRollback([cue = QPointer<Cue>(this), idBefore = m_id, waveformDirtyBefore = m_waveformDirty] {
        // The QPointer makes the undo do nothing if the cue was destroyed before a later rollback.
        if (!cue)
            return;
        cue->m_id = idBefore;
        cue->m_isDirty = true;
        // The waveform stays marked for writing if it was marked before this save.
        cue->m_waveformDirty = cue->m_waveformDirty || waveformDirtyBefore;
    });

    // A cue without a row is inserted; any other cue updates its row by id.
    if (m_id < 1) {
        if (!db->insertCue(this))
            return fail("Cue::saveToDatabase - Failed to insert cue");
    } else if (!db->updateCue(this)) {
        qWarning() << "Cue::saveToDatabase - Failed to update cue:" << m_id;
        return fail(nullptr);
    }

    // Points are written only when the list is non-empty and both lists match in size; otherwise
    // this save leaves the stored points alone.
    if (!m_envelopeTimes.isEmpty() && m_envelopeTimes.size() == m_envelopeGains.size()
        && !db->saveEnvelopePoints(m_id, m_envelopeTimes, m_envelopeGains))
        return fail("Cue::saveToDatabase - Failed to save envelope points");
    if (!m_panEnvelopeTimes.isEmpty() && m_panEnvelopeTimes.size() == m_panEnvelopePositions.size()
        && !db->savePanEnvelopePoints(m_id, m_panEnvelopeTimes, m_panEnvelopePositions))
        return fail("Cue::saveToDatabase - Failed to save pan envelope points");
    // The waveform is written only when it changed since the last save and is not empty.
    const bool writeWaveform = m_waveformDirty && !m_waveform.isEmpty();
    if (writeWaveform && !db->saveWaveformDataCompressed(m_id, kWaveformTargetPoints, m_waveform))
        return fail("Cue::saveToDatabase - Failed to save waveform data");
    // Cleared before the commit: a commit that fails runs the undo, which
    // sets them again.
    if (writeWaveform)
        m_waveformDirty = false;
    m_isDirty = false;
    if (!transaction.commit())
        return fail("Cue::saveToDatabase - Failed to commit");
    return true;
}

bool Cue::loadFromDatabase(int id)
{
    if (id < 1) {
        qWarning() << "Cue::loadFromDatabase - Invalid id:" << id;
        return false;
    }
    // Stops re-entry, such as setLoopRange reloading the cue while a load is running.
    if (m_isLoading) {
        qWarning() << "Cue::loadFromDatabase - Already loading, skip recursive call";
        return false;
    }
    m_isLoading = true;
    DatabaseManager* db = DatabaseManager::instance();
    if (!db->loadCue(id, this)) {
        qWarning() << "Cue::loadFromDatabase - Failed to load cue:" << id;
        m_isLoading = false;
        return false;
    }
    // The stored points exactly as they are, also fewer than two.
    QList<qint64> times;
    QList<double> values;
    QList<qint64> panTimes;
    QList<double> panValues;
    // On failure, the fields loadCue already filled stay in place and the loading flag is cleared.
    if (!db->loadEnvelopePoints(id, times, values) || !db->loadPanEnvelopePoints(id, panTimes, panValues)) {
        qWarning() << "Cue::loadFromDatabase - Failed to load cue:" << id;
        m_isLoading = false;
        return false;
    }
    assignStoredEnvelopes(times, values);
    assignStoredPanEnvelope(panTimes, panValues);
    // Setters called during the load may have dirtied the cue; a freshly loaded cue starts clean.
    m_isDirty = false;
    m_isLoading = false;
    return true;
}

bool Cue::deleteFromDatabase()
{
    if (m_id < 1) {
        qWarning() << "Cue::deleteFromDatabase - Invalid id:" << m_id;
        return false;
    }
    // Deleting the row does not reset m_id.
    if (!DatabaseManager::instance()->deleteCue(m_id)) {
        qWarning() << "Cue::deleteFromDatabase - Failed to delete cue:" << m_id;
        return false;
    }
    return true;
}

bool Cue::loadFromAudioFile(const QString& path)
{
    // The file must exist on disk before anything is changed.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qWarning() << "Cue::loadFromAudioFile - Invalid file path:" << path;
        return false;
    }
    // The setFilePath call after this replaces the name with the base name, unless the path equals
    // the current one.
    setName(QFileInfo(path).fileName());
    setFilePath(path);
    // A negative probe result is stored as length 0 by setDuration.
    setDuration(probeDurationMs(path));
    // These fields are written directly, bypassing the setters, so no per-field signals are
    // emitted; the dirty flag is set at the end.
    m_loopCount = 1;
    m_loopStartMs = 0;
    m_loopEndMs = m_durationMs;
    m_volumeA = 100;
    m_volumeB = 100;
    m_volumeChoose = 0;
    m_preWaitMs = 0;
    m_color.clear();
    m_remark.clear();
    m_envelopeEnabled = false;
    m_panEnvelopeEnabled = false;
    m_envelopeTimes.clear();
    m_envelopeGains.clear();
    m_panEnvelopeTimes.clear();
    m_panEnvelopePositions.clear();
    m_waveform.clear();
    m_isDirty = true;
    return true;
}

// ---------------------------------------------------------------------------
// Playlist membership

bool Cue::addToPlaylist(int playlistId, int position)
{
    if (m_id < 1) {
        qWarning() << "Cue::addToPlaylist - Invalid cue id:" << m_id;
        return false;
    }
    if (playlistId < 1) {
        qWarning() << "Cue::addToPlaylist - Invalid playlist id:" << playlistId;
        return false;
    }
    DatabaseManager* db = DatabaseManager::instance();
    // Shifting the later cues and inserting this one happen together, or the
    // playlist keeps its old order.
    DatabaseTransaction transaction(db);
    if (!transaction.isActive()) {
        qWarning() << "Cue::addToPlaylist - Failed to begin transaction";
        return false;
    }
    QList<int> ids;
    if (!db->getPlaylistSongIds(playlistId, ids)) {
        qWarning() << "Cue::addToPlaylist - Failed to load playlist songs";
        return false;
    }
    // A cue already in the playlist is left where it is; the result is the commit's.
    if (ids.contains(m_id))
        return transaction.commit();
    const int n = int(ids.size());
    // A position outside 0..n appends the cue at the end.
    if (position < 0 || position > n)
        position = n;
    // Shifts from the last cue backwards. Example: ids {7, 8, 9} and position 1 move 9 to 3 and 8
    // to 2, then the cue is inserted at 1 while 7 keeps 0.
    for (int j = n - 1; j >= position; --j) {
        if (!db->updatePlaylistSongOrder(playlistId, ids[j], j + 1)) {
            qWarning() << "Cue::addToPlaylist - Failed to update order for cue" << ids[j];
            return false;
        }
    }
    if (!db->insertPlaylistSong(playlistId, m_id, position)) {
        qWarning() << "Cue::addToPlaylist - Failed to insert playlist song";
        return false;
    }
    return transaction.commit();
}

bool Cue::removeFromPlaylist(int playlistId)
{
    if (m_id < 1) {
        qWarning() << "Cue::removeFromPlaylist - Invalid cue id:" << m_id;
        return false;
    }
    if (playlistId < 1) {
        qWarning() << "Cue::removeFromPlaylist - Invalid playlist id:" << playlistId;
        return false;
    }
    if (!DatabaseManager::instance()->deletePlaylistSong(playlistId, m_id)) {
        qWarning() << "Cue::removeFromPlaylist - Failed to remove from playlist";
        return false;
    }
    return true;
}

QList<int> Cue::getPlaylistIds() const
{
    if (m_id < 1) {
        qWarning() << "Cue::getPlaylistIds - Invalid cue id:" << m_id;
        return {};
    }
    QList<int> ids;
    // A failed query returns an empty list, the same as a cue in no playlist.
    if (!DatabaseManager::instance()->getPlaylistIdsForSong(m_id, ids)) {
        qWarning() << "Cue::getPlaylistIds - Failed to load playlist ids";
        return {};
    }
    return ids;
}
