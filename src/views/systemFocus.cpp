/*
 * Asks the X server which window has the keyboard, and moves that focus between this program's own
 * windows. Both public functions go through X11(), which yields a connection when Qt runs on X11
 * and null otherwise. Without XCB support or a connection, one does nothing and the other reports
 * true.
 */
#include "views/systemFocus.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#ifdef KIVORA_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

namespace kivora::dialogs {

#ifdef KIVORA_HAVE_XCB
namespace {

// xcb allocates its replies with malloc, so they are released with std::free.
template <typename Reply> using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t* X11()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

bool IsOurs(WId id)
{
    // handle() is tested first because winId() would create a native window for one that has none
    // yet.
    for (const QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && w->winId() == id)
            return true;
    return false;
}

// Waits for the server's answer; the result is null when the request fails, so callers test it
// before reading focus.
XReply<xcb_get_input_focus_reply_t> SystemFocus(xcb_connection_t* c)
{
    return {xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free};
}

} // namespace

bool HasSystemKeyboard(const QWidget* window)
{
    xcb_connection_t* c = X11();
    if (!c)
        return true;
    if (!window || !window->windowHandle() || !window->windowHandle()->handle())
        return false;
    const auto focus = SystemFocus(c);
    return focus && focus->focus == static_cast<xcb_window_t>(window->windowHandle()->winId());
}

void TakeKeyboardFromOurOtherWindows(QWidget* window)
{
    xcb_connection_t* c = X11();
    if (!c || !window || !window->isVisible() || !window->windowHandle() || !window->windowHandle()->handle())
        return;
    const xcb_window_t target = static_cast<xcb_window_t>(window->windowHandle()->winId());
    const auto focus = SystemFocus(c);
    if (!focus || focus->focus == target || !IsOurs(focus->focus))
        return;
    // Focus can only be given to a window that is on screen (mapped by the window manager).
    XReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, target), nullptr), &std::free);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, target, XCB_CURRENT_TIME);
    // Requests are buffered; without the flush the focus change could sit unsent.
    xcb_flush(c);
}
#else
void TakeKeyboardFromOurOtherWindows(QWidget*) {}
bool HasSystemKeyboard(const QWidget*) { return true; }
#endif

} // namespace kivora::dialogs
