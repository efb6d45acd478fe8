#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class CueManager;
class SongTableModel;

// A cue's pre-wait and loop count act in the custom play modes only; in
// 单曲循环, 列表循环 and 随机播放 a cue starts at once and is not counted.
// While such a mode is in use the cue table's two columns and the settings
// bar's pre-wait and loop count say so: their values stay in view and
// editable (they act again in a custom mode), struck through and dimmed in
// the table, struck through in the bar, with the reason as their tip.
class CueTimingNotes : public QObject {
    Q_OBJECT

public:
    struct Parts {
        SongTableModel* model = nullptr;
        // The settings bar's pre-wait box with its captions, and its loop
        // count box with its captions and the endless-loop button.
        QList<QWidget*> preWaitControls;
        QList<QWidget*> loopCountControls;
    };

    // Follows the registry's play mode from its present one on.
    CueTimingNotes(const Parts& parts, CueManager* registry, QObject* parent = nullptr);

    // Why the pre-wait, and why the loop count, do not act in a play mode;
    // empty in the modes where they do.
    static QString preWaitNote(int playMode);
    static QString loopCountNote(int playMode);

    void apply(int playMode);

private:
    static void mark(const QList<QPointer<QWidget>>& controls, const QString& note);

    QPointer<SongTableModel> m_model;
    QList<QPointer<QWidget>> m_preWaitControls;
    QList<QPointer<QWidget>> m_loopCountControls;
};
