#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>

class QWindow;

// The window manager's close requests (WM_DELETE_WINDOW, the title bar's
// close button) as the X server delivers them, before Qt drops the request
// for a window that a modal dialog blocks. Under another platform than xcb
// it sees nothing.
class WindowCloseRequests : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Installed on the application for as long as the object lives.
    explicit WindowCloseRequests(QObject* parent = nullptr);
    ~WindowCloseRequests() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // The close of a top-level window of this program was asked for.
    void closeRequested(QWindow* window);

private:
    quint32 m_protocols = 0;
    quint32 m_deleteWindow = 0;
};
