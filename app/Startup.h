#pragma once

#include <QString>

class QApplication;
class QTranslator;
class QCoreApplication;

// The steps of start-up that main() runs before the main window exists.
namespace Startup {

// Threads of the global pool for a machine with `idealThreadCount` logical
// processors: at least 2, at most 8.
int poolThreadCount(int idealThreadCount);
void limitGlobalThreadPool();

// Qt's own texts (message box buttons, file dialogs) in the interface's
// language, Simplified Chinese, whatever the system's locale: Qt's catalogue
// from its translation folder (Debian: qt6-translations-l10n). False, with a
// warning, when it is not there; Qt then speaks English.
bool installQtTranslator(QCoreApplication& app);

// The interface's translations: Qt's own (installQtTranslator), then the
// first ":/i18n/UI_<locale>" that matches one of the system's UI languages.
// Returns that translator (owned by app) or nullptr when none matched.
QTranslator* installUiTranslator(QCoreApplication& app);

// Organisation and application names: they select the settings store and the
// application-data folder.
void setApplicationNames();

bool isSqlDriverAvailable();

// SIGTERM and SIGINT close the windows and end the event loop with exit code
// 0, as closing the main window does; the shutdown after the loop is the same.
// So does the main window's close button while a progress dialog (an import,
// an export) blocks the window.
void closeOnTerminationSignals(QApplication& app);

}  // namespace Startup
