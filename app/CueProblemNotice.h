#pragma once

#include "playback/CuePlayability.h"

#include <QFontMetrics>
#include <QObject>
#include <QPointer>
#include <QString>

class Cue;
class StatusMessages;
class TrackListManager;

// Tells the operator about a cue the transport could not play: the status
// bar names the cue and says why, in words of the show, and holds it; the
// cue's row shows its mark at once (a missing file's, or the bad file's).
class CueProblemNotice : public QObject {
    Q_OBJECT

public:
    CueProblemNotice(const CuePlayability* playability, StatusMessages* messages, TrackListManager* trackList,
                     QObject* parent = nullptr);

    // "⚠ 无法解码「name」：文件损坏或格式不支持" and its kin, made to fit in
    // roomPx drawn with metrics: the explanation after the name goes first,
    // then the name is cut short at its end.
    static QString text(const Cue& cue, CuePlayability::Problem problem, const QFontMetrics& metrics, int roomPx);

private:
    void onCueProblem(Cue* cue, CuePlayability::Problem problem);
    void refreshRow(Cue* cue);

    QPointer<StatusMessages> m_messages;
    QPointer<TrackListManager> m_trackList;
};
