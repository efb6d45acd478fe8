/*
 * Interns WM_PROTOCOLS and WM_DELETE_WINDOW over Qt's own xcb connection and, only when both
 * resolve, installs itself as an application-wide native filter. Each xcb event is then checked
 * for a 32-bit client message carrying the delete-window protocol, and closeRequested is emitted
 * for the top-level window it names.
 */
#include "platform/WindowCloseRequests.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

quint32 internAtom(xcb_connection_t* connection, const char* name)
{
    // only_if_exists is 1, so no atom is created; a missing atom or failed reply gives 0, which
    // keeps the filter from being installed.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, quint16(qstrlen(name)), name), nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

}  // namespace

WindowCloseRequests::WindowCloseRequests(QObject* parent)
    : QObject(parent)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    m_protocols = internAtom(x11->connection(), "WM_PROTOCOLS");
    m_deleteWindow = internAtom(x11->connection(), "WM_DELETE_WINDOW");
    if (m_protocols && m_deleteWindow)
        qGuiApp->installNativeEventFilter(this);
}

WindowCloseRequests::~WindowCloseRequests()
{
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool WindowCloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result)
{
    Q_UNUSED(result);
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The mask drops the bit set on events sent by another client, which is how a window manager
    // delivers this message.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->type != m_protocols || client->data.data32[0] != m_deleteWindow)
        return false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Checking handle() first avoids winId() creating a platform window for a window that has
        // none.
        if (window->handle() && window->winId() == WId(client->window)) {
            Q_EMIT closeRequested(window);
            break;
        }
    }
    return false;  // Qt handles it as ever
}
