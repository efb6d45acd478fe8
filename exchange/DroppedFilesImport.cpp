#include "exchange/DroppedFilesImport.h"

#include "exchange/M3U8PlaylistIO.h"
#include "exchange/ProjectFileIO.h"
#include "exchange/WidgetExportUi.h"
#include "platform/LocalFileUrl.h"
#include "playback/CueManager.h"

#include <QDebug>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

DroppedFilesImport::Sorted DroppedFilesImport::sort(const QList<QUrl>& urls)
{
    Sorted sorted;
    for (const QUrl& url : urls) {
        // Only a complete path: "file:a.crv" would be read from the working folder.
        const QString path = LocalFileUrl::path(url);
        if (path.isEmpty())
            continue;
        if (path.endsWith(QLatin1String(".crv"), Qt::CaseInsensitive))
            sorted.projects.append(path);
        else if (path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive))
            sorted.playlists.append(path);
    }
    return sorted;
}

bool DroppedFilesImport::importFiles(const QList<QUrl>& urls, ExportUi& ui, const Imported& onImported,
                                     CueManager* cues)
{
    const Sorted sorted = sort(urls);
    if (sorted.projects.isEmpty() && sorted.playlists.isEmpty()) {
        qWarning() << "[Import] No CRV or M3U8 files found in drop";
        return false;
    }
    CueManager* registry = cues ? cues : CueManager::instance();
    auto report = [&onImported, registry](const PlaylistImportResult& result) {
        if (!result.succeeded() || !onImported)
            return;
        // While the tree and the table take the new playlist, its cues are
        // at hand: the table shows them without reading every row back.
        if (!result.cues.isEmpty())
            registry->noteStoredOrder(result.playlistId, result.cues);
        onImported(result);
        registry->noteStoredOrder(-1, {});
    };
    for (const QString& path : sorted.projects)
        report(ProjectFileIO::importProject(path, ui, registry));
    for (const QString& path : sorted.playlists)
        report(M3U8PlaylistIO::importM3U8(path, ui, registry));
    return true;
}

bool DroppedFilesImport::importDroppedFiles(QDropEvent* event, QWidget* treeView, const Imported& onImported)
{
    if (!event || !event->mimeData() || !event->mimeData()->hasUrls())
        return false;
    const QList<QUrl> urls = event->mimeData()->urls();
    const Sorted sorted = sort(urls);
    if (sorted.projects.isEmpty() && sorted.playlists.isEmpty()) {
        qWarning() << "[Import] No CRV or M3U8 files found in drop";
        return false;
    }
    event->acceptProposedAction();
    // The import runs once the drop is over, not inside it: the window
    // system's drop handling (and the program the files were dragged from)
    // would wait for the whole import, and a close or SIGTERM meanwhile left
    // that handling to go on with a window that was gone (a crash in Qt's
    // xcb plugin).
    QPointer<QWidget> view(treeView);
    QTimer::singleShot(0, treeView, [view, urls, onImported] {
        if (!view)
            return;
        WidgetExportUi ui(view);
        importFiles(urls, ui, onImported);
    });
    return true;
}
