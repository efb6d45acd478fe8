#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// Which files the cue table takes as audio, and the audio files that dropped
// or chosen URLs name, folders walked.
class AudioImportFiles {
public:
    // The suffix (after the last dot, any case) is one the table imports:
    // mp3, wav, flac, ogg, m4a, aac, wma.
    static bool isAudioFile(const QString& path);

    // The file chooser's filter: every suffix the table imports, then all
    // files.
    static QString chooserFilter();

    // Why a URL named directly gave no file.
    enum class Refusal {
        NotAudio,        // a file of another kind
        NotAFile,        // a pipe, socket or device: reading it could wait forever
        IncompletePath,  // a file URL without a complete path ("file:a.mp3")
    };
    struct Skipped {
        QString name;  // the file name, or the URL as given
        Refusal why;
    };

    // For each URL in order: a local audio file; every audio file below a
    // local folder, in the order a file manager shows them (subfolders
    // first, names compared naturally: "2" before "10"). What a URL named
    // directly but is not taken is listed in *skipped with the reason;
    // remote URLs and paths that do not exist are left out silently, as are
    // other files inside folders.
    static QStringList collect(const QList<QUrl>& urls, QList<Skipped>* skipped = nullptr);

    // The URLs worth a file drop: local audio files and local folders, and
    // those with an audio suffix that cannot be taken (not a regular file, no
    // complete path), so that the drop can say why.
    static QList<QUrl> droppable(const QList<QUrl>& urls);
};
