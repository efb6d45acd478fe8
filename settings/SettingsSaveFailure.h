#pragma once

#include <QString>

class QSettings;

// A settings file that could not be written (a full disk, a folder that
// refuses writes): QSettings keeps the file as it was and the new values in
// memory, so they apply until the program ends and are lost then. Said to
// the operator rather than only logged.
class SettingsSaveFailure {
public:
    // After settings.sync(): empty when the file was written, else the
    // operator's notice, with the reason.
    static QString describe(const QSettings& settings);
};
