#pragma once

#include <QString>
#include <QUrl>

// The file a dropped or handed-over URL names. Only a local file URL with a
// complete path names one: "file:music/a.mp3" or "file:a.mp3" carry no
// folder, and taking them relative to the program's working folder would
// reach whatever file happens to be there.
class LocalFileUrl {
public:
    // The absolute path of a local file URL; empty for anything else.
    static QString path(const QUrl& url);
    // A local file URL whose path is not complete.
    static bool isIncomplete(const QUrl& url);
};
