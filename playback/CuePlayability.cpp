#include "playback/CuePlayability.h"

#include "model/Cue.h"
#include "model/DatabaseManager.h"

#include <QDebug>
#include <QFileInfo>

CuePlayability::CuePlayability(QObject* parent)
    : QObject(parent)
{
}

void CuePlayability::storeBadFile(Cue* cue, bool bad)
{
    cue->setBadFile(bad);
    // Only the mark: the operator's unsaved edits of the cue are theirs to keep or drop.
    if (cue->id() > 0)
        DatabaseManager::instance()->updateCueField(cue->id(), QStringLiteral("is_bad_file"), bad ? 1 : 0);
}

void CuePlayability::startFailed(Cue* cue)
{
    if (!cue)
        return;
    Q_EMIT cueProblem(cue, QFileInfo::exists(cue->filePath()) ? Problem::LoadFailed : Problem::FileMissing);
}

void CuePlayability::endedWithoutSound(Cue* cue)
{
    if (!cue)
        return;
    if (!cue->isBadFile()) {
        qWarning() << "CuePlayability - marking the file of cue" << cue->id() << "as bad:" << cue->filePath();
        storeBadFile(cue, true);
    }
    Q_EMIT cueProblem(cue, Problem::NoAudio);
}

void CuePlayability::readFailed(Cue* cue, qint64 framesDecoded)
{
    // Nothing decoded at all ends the cue without sound, which says so.
    if (cue && framesDecoded > 0)
        Q_EMIT cueProblem(cue, Problem::ReadError);
}

void CuePlayability::soundFound(Cue* cue)
{
    if (!cue || !cue->isBadFile())
        return;
    storeBadFile(cue, false);
    Q_EMIT badFileCleared(cue);
}
