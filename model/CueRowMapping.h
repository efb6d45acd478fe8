#pragma once

#include <QVariant>

class Cue;
class QSqlRecord;

// How a cue maps to its row of table songs: the columns every cue query
// reads, in their order, the statements that write a row, the values a cue
// binds to them and the cue filled from a row read back.
class CueRowMapping {
public:
    // Columns of `songs` in the order every cue query reads them.
    static const char* const kColumns;
    // Bind values(cue) to the insert; to the update, values(cue) and then the id.
    static const char* const kInsertSql;
    static const char* const kUpdateSql;

    // Record positions of the cue columns.
    enum Column {
        ColId = 0, ColName, ColAlias, ColFilePath, ColDuration, ColRemark, ColPreWait, ColLoopCount,
        ColVolumeA, ColIsSolo, ColFadeSwitch, ColFadeIn, ColFadeOut, ColVolumeEnvelope, ColStartMarking,
        ColEndMarking, ColLoopStart, ColLoopEnd, ColLoopEnabled, ColEnvelopeEnabled, ColPanEnvelopeEnabled,
        ColColor, ColVolumeB, ColVolumeChoose, ColLufs, ColIsBadFile
    };

    static QVariantList values(const Cue* cue);
    static bool fill(Cue* cue, const QSqlRecord& record);
    // The same from the values of the cue columns, in their query order.
    static bool fill(Cue* cue, const QVariant* values, int count);
};
