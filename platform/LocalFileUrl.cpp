/*
 * Accepts only local file URLs with a non-empty absolute path; isIncomplete() flags the local ones
 * path() rejects.
 */
#include "platform/LocalFileUrl.h"

#include <QDir>

QString LocalFileUrl::path(const QUrl& url)
{
    if (!url.isLocalFile())
        return QString();
    const QString local = url.toLocalFile();
    return local.isEmpty() || QDir::isRelativePath(local) ? QString() : local;
}

bool LocalFileUrl::isIncomplete(const QUrl& url)
{
    return url.isLocalFile() && path(url).isEmpty();
}
