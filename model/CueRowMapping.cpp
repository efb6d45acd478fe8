/*
 * Maps a Cue to and from one row of the songs table. kInsertSql and the list from values() name
 * the same 25 stored fields in one order. kUpdateSql takes those 25 values followed by the row id.
 * fill() writes a read row back into a cue through its setters, so their clamping and change
 * checks apply.
 */
#include "model/CueRowMapping.h"

#include "model/Cue.h"
#include "model/DatabaseManager.h"

#include <QSqlRecord>

// Unlike the insert list, this read list begins with id.
const char* const CueRowMapping::kColumns =
    "id, name, alias, file_path, duration, remark, pre_wait, loop_count, volume_a, is_solo, "
    "fade_switch, fade_in_duration, fade_out_duration, volume_envelope, start_marking, end_marking, "
    "loop_start_ms, loop_end_ms, loop_enabled, envelope_enabled, pan_envelope_enabled, color, "
    "volume_b, volume_choose, lufs, is_bad_file";

const char* const CueRowMapping::kInsertSql =
    "INSERT INTO songs (name, alias, file_path, duration, remark, pre_wait, loop_count, volume_a, "
    "is_solo, fade_switch, fade_in_duration, fade_out_duration, volume_envelope, start_marking, "
    "end_marking, loop_start_ms, loop_end_ms, loop_enabled, envelope_enabled, pan_envelope_enabled, "
    "color, volume_b, volume_choose, lufs, is_bad_file) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const char* const CueRowMapping::kUpdateSql =
    "UPDATE songs SET name = ?, alias = ?, file_path = ?, duration = ?, remark = ?, pre_wait = ?, "
    "loop_count = ?, volume_a = ?, is_solo = ?, fade_switch = ?, fade_in_duration = ?, "
    "fade_out_duration = ?, volume_envelope = ?, start_marking = ?, end_marking = ?, "
    "loop_start_ms = ?, loop_end_ms = ?, loop_enabled = ?, envelope_enabled = ?, "
    "pan_envelope_enabled = ?, color = ?, volume_b = ?, volume_choose = ?, lufs = ?, "
    "is_bad_file = ?, updated_at = strftime('%s','now') WHERE id = ?";

QVariantList CueRowMapping::values(const Cue* cue)
{
    auto text = [](const QString& value) { return DatabaseManager::bindableText(value); };
    // is_solo is always written as 1, and volume_envelope, end_marking and loop_enabled always as
    // 0; flags are stored as 0 or 1.
    return {
        text(cue->name()), text(cue->alias()), text(cue->filePath()), cue->durationMs(),
        text(cue->remark()), cue->preWaitMs(), cue->loopCount(), cue->volumeA(),
        1, cue->fadeEnabled() ? 1 : 0, cue->fadeInMs(), cue->fadeOutMs(),
        0, cue->startMarkingMs(), 0, cue->loopStartMs(), cue->loopEndMs(), 0,
        cue->envelopeEnabled() ? 1 : 0, cue->panEnvelopeEnabled() ? 1 : 0, text(cue->color()),
        cue->volumeB(), cue->storedVolumeChoose(), cue->lufs(), cue->isBadFile() ? 1 : 0,
    };
}

bool CueRowMapping::fill(Cue* cue, const QSqlRecord& record)
{
    QVariantList values;
    values.reserve(record.count());
    // Copies the record into a list so that both overloads share one path.
    for (int column = 0; column < record.count(); ++column)
        values.append(record.value(column));
    return fill(cue, values.constData(), int(values.size()));
}

bool CueRowMapping::fill(Cue* cue, const QVariant* values, int count)
{
    // A column past the end reads as a null QVariant, which converts to 0, an empty string or
    // false.
    auto value = [values, count](int column) { return column < count ? values[column] : QVariant(); };
    cue->setId(value(ColId).toInt());
    cue->setName(value(ColName).toString());
    cue->setAlias(value(ColAlias).toString());
    cue->setFilePath(value(ColFilePath).toString());
    // The length is set before the loop range, so setLoopRange can clamp against it outside a
    // load.
    cue->setDuration(value(ColDuration).toLongLong());
    cue->setRemark(value(ColRemark).toString());
    cue->setPreWait(value(ColPreWait).toInt());
    cue->setLoopCount(value(ColLoopCount).toInt());
    cue->setVolumeA(value(ColVolumeA).toInt());
    cue->setVolumeB(value(ColVolumeB).toInt());
    // Values other than 0 or 1 become 0 in setVolumeChoose.
    cue->setVolumeChoose(value(ColVolumeChoose).toInt());
    cue->setFadeEnabled(value(ColFadeSwitch).toInt() != 0);
    cue->setFadeDurations(value(ColFadeIn).toLongLong(), value(ColFadeOut).toLongLong());
    cue->setColor(value(ColColor).toString());
    // A length of 0 (an M3U8 import stores its cues before their headers are
    // read) is not measured here: opening every such file held the start for
    // minutes. The shown playlist's lengths are read in the background.
    cue->setLoopRange(value(ColLoopStart).toLongLong(), value(ColLoopEnd).toLongLong(), false);
    // Outside a load, setStartMarking saves the cue at once when the mark changes.
    cue->setStartMarking(value(ColStartMarking).toLongLong());
    cue->setEnvelopeEnabled(value(ColEnvelopeEnabled).toInt() != 0);
    cue->setPanEnvelopeEnabled(value(ColPanEnvelopeEnabled).toInt() != 0);
    const QVariant lufs = value(ColLufs);
    // A null lufs column is read as 0.0.
    cue->setLufs(lufs.isNull() ? 0.0 : lufs.toDouble());
    cue->setBadFile(value(ColIsBadFile).toInt() != 0);
    // Always reports success; each setter normalises its own value instead of failing.
    return true;
}
