/*
 * Turns the playability checker's signals into what the operator sees. A cue problem is logged,
 * worded to fit the status bar's room by text(), shown as a warning, and the cue's row is
 * refreshed. For a missing file, the file-existence cache forgets the path first, so that refresh
 * looks at the disk again. A cleared bad file only refreshes the row.
 */
#include "app/CueProblemNotice.h"

#include "app/StatusMessages.h"
#include "lists/CueText.h"
#include "lists/FileExistenceCache.h"
#include "lists/SongTableModel.h"
#include "lists/TrackListManager.h"
#include "model/Cue.h"

#include <QDebug>

CueProblemNotice::CueProblemNotice(const CuePlayability* playability, StatusMessages* messages,
                                   TrackListManager* trackList, QObject* parent)
    : QObject(parent)
    , m_messages(messages)
    , m_trackList(trackList)
{
    // Both connections last as long as this object; playability is not kept, so it needs no
    // pointer here.
    connect(playability, &CuePlayability::cueProblem, this, &CueProblemNotice::onCueProblem);
    connect(playability, &CuePlayability::badFileCleared, this, &CueProblemNotice::refreshRow);
}

// Tries three forms, longest first: the whole message, then the message without its explanation,
// then the name cut short. FileMissing and LoadFailed have no explanation, so for them the first
// two tries are the same text.
QString CueProblemNotice::text(const Cue& cue, CuePlayability::Problem problem, const QFontMetrics& metrics,
                               int roomPx)
{
    // What comes before the name, after it, and what explains it when
    // there is room.
    QString before;
    QString after;
    QString explanation;
    switch (problem) {
    case CuePlayability::Problem::FileMissing:
        before = QStringLiteral("⚠ 找不到「");
        after = QStringLiteral("」的音频文件");
        break;
    case CuePlayability::Problem::LoadFailed:
        before = QStringLiteral("⚠ 无法加载「");
        after = QStringLiteral("」的音频文件");
        break;
    case CuePlayability::Problem::NoAudio:
        before = QStringLiteral("⚠ 无法解码「");
        after = QStringLiteral("」");
        explanation = QStringLiteral("：文件损坏或格式不支持");
        break;
    case CuePlayability::Problem::ReadError:
        before = QStringLiteral("⚠ 「");
        after = QStringLiteral("」读取出错");
        explanation = QStringLiteral("，只播放到出错处");
        break;
    }
    const QString name = CueText::shortName(cue);
    const QString whole = before + name + after + explanation;
    if (metrics.horizontalAdvance(whole) <= roomPx)
        return whole;
    const QString named = before + name + after;
    if (metrics.horizontalAdvance(named) <= roomPx)
        return named;
    // A few characters of the name stay, whatever the room.
    const QString shortest = name.size() > 4 ? name.left(4) + QStringLiteral("…") : name;
    // Room left for the name once the fixed text is drawn. It goes negative when before+after
    // alone is wider than roomPx. For example, roomPx 150 with before+after 120 px leaves 30 px.
    // If shortest is 40 px wide, 30 ≤ 40 and the shortest form is returned even though it
    // overflows.
    const int nameRoom = roomPx - metrics.horizontalAdvance(before + after);
    if (nameRoom <= metrics.horizontalAdvance(shortest))
        return before + shortest + after;
    return before + metrics.elidedText(name, Qt::ElideRight, nameRoom) + after;
}

void CueProblemNotice::onCueProblem(Cue* cue, CuePlayability::Problem problem)
{
    if (!cue)
        return;
    qWarning() << "[MainWindow] Cue cannot be played:" << cue->id() << cue->filePath() << problem;
    // m_messages is a QPointer, so a status bar already destroyed means no warning, while the log
    // line and the row refresh still happen.
    if (m_messages)
        m_messages->showWarning(text(*cue, problem, QFontMetrics(m_messages->font()), m_messages->messageRoom()));
    // The table learns of a file gone from the disk only at its next look.
    if (problem == CuePlayability::Problem::FileMissing && m_trackList)
        m_trackList->model()->fileExistence()->forget(cue->filePath());
    // This runs after the cache has forgotten the path, so the refreshed row checks the file again
    // and shows its mark at once.
    refreshRow(cue);
}

void CueProblemNotice::refreshRow(Cue* cue)
{
    if (m_trackList && cue)
        m_trackList->refreshCueRow(cue);
}
