#include "playback/CrossfadeRefusalNotice.h"

#include "model/Cue.h"

void CrossfadeRefusalNotice::refused(const Cue* cue, qint64 cueMs, qint64 requiredMs)
{
    auto seconds = [](qint64 ms) {
        return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0, 'f', 1);
    };
    // Short enough for the room the status bar leaves at the window's
    // size; a long name is shortened there.
    m_text = QStringLiteral("无交叉淡化：“%1”仅 %2 秒，需 %3 秒")
                 .arg(cue ? cue->name() : QString(), seconds(cueMs), seconds(requiredMs));
}
