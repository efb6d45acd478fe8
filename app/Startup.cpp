#include "app/Startup.h"

#include "app/AppConstants.h"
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

namespace Startup {

int poolThreadCount(int idealThreadCount)
{
    return std::clamp(idealThreadCount, 2, 8);
}

void limitGlobalThreadPool()
{
    QThreadPool::globalInstance()->setMaxThreadCount(poolThreadCount(QThread::idealThreadCount()));
}

bool installQtTranslator(QCoreApplication& app)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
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
    installQtTranslator(app);
    auto* translator = new QTranslator(&app);
    const QStringList languages = QLocale::system().uiLanguages();
    for (const QString& language : languages) {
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
    QCoreApplication::setOrganizationName(AppConstants::kOrganizationName);
    QCoreApplication::setApplicationName(AppConstants::kApplicationName);
}

bool isSqlDriverAvailable()
{
    return QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
}

void closeOnTerminationSignals(QApplication& app)
{
    auto* termination = new TerminationSignals(&app);
    QObject::connect(termination, &TerminationSignals::terminationRequested, &app, [](int signalNumber) {
        qWarning().noquote() << "Received" << TerminationSignals::signalName(signalNumber) << "- closing";
        QApplication::closeAllWindows();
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
            if (!progress || progress->windowHandle() == window)
                return;
            qWarning() << "Window closed during a long task - closing";
            QApplication::closeAllWindows();
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

}  // namespace Startup
