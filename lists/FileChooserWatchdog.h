#pragma once

#include <QObject>
#include <QTimer>

// Watches a file chooser while it is asked for: once it is on the screen the
// operator may take as long as they like to choose. Only a chooser that has
// not appeared when the time is up is stuck (a desktop chooser that does not
// come up), and only that is logged.
class FileChooserWatchdog : public QObject {
    Q_OBJECT

public:
    explicit FileChooserWatchdog(int timeoutMs, QObject* parent = nullptr);

    // A chooser is showing: a file dialog on the screen, or the modal window
    // a chooser runs in.
    static bool chooserShown();

private:
    void onTimeout();

    QTimer m_timer;
};
