/*
 * Start-up steps main() runs before the main window exists. They cap the global thread pool,
 * install Qt's and the interface's translators, set the names that choose the settings store and
 * check for the SQLite driver. They also raise the GUI thread's CPU share and close the program on
 * SIGTERM, SIGINT or a window close under a progress dialog. Translators and signal objects are
 * children of app and live as long as it. raiseGuiThreadShare runs before the application object
 * and finishGuiThreadShare after it, given its result.
 */
#include "app/Startup.h"

#include "app/AppConstants.h"
#include "platform/RealtimeKit.h"
#include "platform/RealtimeScheduling.h"
#include "platform/TerminationSignals.h"
#include "platform/WindowCloseRequests.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QProgressDialog>
#include <QSqlDatabase>
#include <QThread>
#include <QThreadPool>
#include <QTranslator>
#include <QWindow>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace Startup {

int poolThreadCount(int idealThreadCount)
{
    // Examples: 1 gives 2, 4 gives 4, 16 gives 8.
    return std::clamp(idealThreadCount, 2, 8);
}

void limitGlobalThreadPool()
{
    QThreadPool::globalInstance()->setMaxThreadCount(poolThreadCount(QThread::idealThreadCount()));
}

bool installQtTranslator(QCoreApplication& app)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Parented to app so it lives as long as the application; deleted below when loading fails, so
    // no empty translator is left.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        app.installTranslator(translator);
        return true;
    }
    delete translator;
    qWarning().noquote() << "Qt's Chinese translation (qtbase_zh_CN.qm) not found in" << folder
                         << "- Qt's own dialogs stay in English";
    return false;
}

QTranslator* installUiTranslator(QCoreApplication& app)
{
    // Its result is ignored: the interface's own translation is tried either way.
    installQtTranslator(app);
    auto* translator = new QTranslator(&app);
    const QStringList languages = QLocale::system().uiLanguages();
    for (const QString& language : languages) {
        // uiLanguages() lists the system's languages in order of preference, and the first that
        // loads wins. Example: "zh-CN" becomes locale name "zh_CN" and the file ":/i18n/UI_zh_CN".
        const QString baseName = QStringLiteral("UI_") + QLocale(language).name();
        if (translator->load(QStringLiteral(":/i18n/") + baseName)) {
            app.installTranslator(translator);
            return translator;
        }
    }
    delete translator;
    return nullptr;
}

void setApplicationNames()
{
    // Must come before any default-constructed QSettings, which takes its store from these names.
    QCoreApplication::setOrganizationName(AppConstants::kOrganizationName);
    QCoreApplication::setApplicationName(AppConstants::kApplicationName);
}

bool isSqlDriverAvailable()
{
    return QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
}

bool raiseGuiThreadShare()
{
    return RealtimeScheduling::raiseCallerShare();
}

void finishGuiThreadShare(bool raised)
{
    // The kernel thread id of the calling GUI thread, taken by value for the helper thread below.
    const qint64 guiThread = qint64(gettid());
    QString why;
    if (!RealtimeScheduling::startsAfresh(guiThread, &why))
        qWarning() << "Startup - threads started by the GUI thread may share its priority:" << why;
    // The kernel already granted the level, so rtkit is not asked.
    if (raised) {
        qInfo() << "Startup - the GUI thread runs at nice" << kGuiThreadNice << "(setpriority)";
        return;
    }
    // The bus may keep its answer for a second: not on the GUI thread.
    std::thread([guiThread] {
        const RealtimeKit::Grant grant = RealtimeKit::raiseShare(guiThread, kGuiThreadNice);
        if (grant.granted)
            qInfo() << "Startup - the GUI thread runs at nice" << grant.priority << "(rtkit)";
        else
            qInfo() << "Startup - the GUI thread runs at normal priority; rtkit:" << grant.why;
    }).detach();
}

void closeOnTerminationSignals(QApplication& app)
{
    auto* termination = new TerminationSignals(&app);
    QObject::connect(termination, &TerminationSignals::terminationRequested, &app, [](int signalNumber) {
        qWarning().noquote() << "Received" << TerminationSignals::signalName(signalNumber) << "- closing";
        QApplication::closeAllWindows();
        // closeAllWindows alone would not end the loop if a window refused; exit(0) ends it
        // anyway.
        QCoreApplication::exit(0);  // also when a window refused to close
    });
    // The window's close button while a progress dialog blocks it (an
    // import, an export): Qt drops that request, and the program could not
    // be closed until the work was done. It closes as SIGTERM does; the
    // dialog's close stops the work as its cancel would. Handled after the
    // window system's event, not inside it.
    auto* closeRequests = new WindowCloseRequests(&app);
    QObject::connect(
        closeRequests, &WindowCloseRequests::closeRequested, &app,
        [](QWindow* window) {
            auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            // Acts only while a progress dialog is the active modal widget and the request is for
            // another window. A close of the dialog itself is left to the dialog.
            if (!progress || progress->windowHandle() == window)
                return;
            qWarning() << "Window closed during a long task - closing";
            QApplication::closeAllWindows();
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

}  // namespace Startup
