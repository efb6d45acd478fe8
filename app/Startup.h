#pragma once

#include "platform/RealtimeScheduling.h"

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

// The nice level asked for the GUI thread (see raiseGuiThreadShare).
constexpr int kGuiThreadNice = RealtimeScheduling::kPressNice;

// The GUI thread, which turns every key and click into sound, gets a larger
// share of the CPU (nice kGuiThreadNice): on a machine busy beyond its cores
// a thread of normal priority waits its turn behind every busy process
// before it sees a press, and again before it has done its part. It uses
// little CPU of its own, so the others lose little.
// raiseGuiThreadShare(), before the application object, asks the kernel
// (where the process may), so that the thread that reads the window
// system's events for it shares the level; finishGuiThreadShare(), after
// it, has the threads the GUI thread starts from then on (decoding, scans,
// imports) begin at the normal level, and asks rtkit (on a thread of its
// own) where the kernel refused. Both on the GUI thread.
bool raiseGuiThreadShare();
void finishGuiThreadShare(bool raised);

// SIGTERM and SIGINT close the windows and end the event loop with exit code
// 0, as closing the main window does; the shutdown after the loop is the same.
// So does the main window's close button while a progress dialog (an import,
// an export) blocks the window.
void closeOnTerminationSignals(QApplication& app);

}  // namespace Startup
