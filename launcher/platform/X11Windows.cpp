#include "Platform.h"

#include <QHash>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

namespace {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// One connection to the display named by $DISPLAY. Without a reachable display it stays
// closed, which callers treat as "no windows".
class XConnection
{
public:
    XConnection()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; it.rem && i < screenNumber; ++i)
            xcb_screen_next(&it);
        m_screen = it.rem ? it.data : nullptr;
    }
    ~XConnection() { xcb_disconnect(m_connection); }
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    bool isOpen() const { return m_screen != nullptr; }
    xcb_connection_t *get() const { return m_connection; }
    xcb_screen_t *screen() const { return m_screen; }
    xcb_window_t root() const { return m_screen->root; }

    // Kept per connection: an enumeration asks for the same few atoms once per window.
    xcb_atom_t atom(const char *name) const
    {
        const auto known = m_atoms.constFind(name);
        if (known != m_atoms.constEnd())
            return known.value();
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        const XcbReply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_connection, cookie, nullptr));
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        m_atoms.insert(name, atom);
        return atom;
    }

    // Waits until the server has handled every request sent so far.
    void sync() const
    {
        const XcbReply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
    mutable QHash<QByteArray, xcb_atom_t> m_atoms;
};

// While enumWindows runs, the queries its callback makes share its connection instead of
// opening one per window.
thread_local const XConnection *tEnumConnection = nullptr;

class ConnectionRef
{
public:
    ConnectionRef()
    {
        if (!tEnumConnection)
            m_own = std::make_unique<XConnection>();
    }
    const XConnection &operator*() const { return m_own ? *m_own : *tEnumConnection; }
    const XConnection *operator->() const { return &**this; }

private:
    std::unique_ptr<XConnection> m_own;
};

xcb_window_t toXWindow(WindowHandle window)
{
    return static_cast<xcb_window_t>(reinterpret_cast<quintptr>(window));
}

WindowHandle toHandle(xcb_window_t window)
{
    return reinterpret_cast<WindowHandle>(static_cast<quintptr>(window));
}

// The 32-bit items of a window property of the given type; empty when it is missing, of
// another type or the window is gone.
QVector<quint32> property32(const XConnection &conn, xcb_window_t window, xcb_atom_t property,
                            xcb_atom_t type, uint32_t maxItems)
{
    QVector<quint32> values;
    if (!window || property == XCB_ATOM_NONE)
        return values;
    xcb_generic_error_t *error = nullptr;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn.get(), xcb_get_property(conn.get(), 0, window, property, type, 0, maxItems), &error));
    std::free(error);
    if (!reply || reply->type != type || reply->format != 32)
        return values;
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    const auto *items = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values.append(items[i]);
    return values;
}

// A window manager that follows the extended hints names a check window that names itself.
bool windowManagerRunning(const XConnection &conn)
{
    const xcb_atom_t check = conn.atom("_NET_SUPPORTING_WM_CHECK");
    const QVector<quint32> fromRoot = property32(conn, conn.root(), check, XCB_ATOM_WINDOW, 1);
    if (fromRoot.isEmpty())
        return false;
    const QVector<quint32> fromChild = property32(conn, fromRoot.first(), check, XCB_ATOM_WINDOW, 1);
    return fromChild == fromRoot;
}

XcbReply<xcb_get_window_attributes_reply_t> windowAttributes(const XConnection &conn,
                                                             xcb_window_t window)
{
    if (!window)
        return nullptr;
    xcb_generic_error_t *error = nullptr;
    XcbReply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        conn.get(), xcb_get_window_attributes(conn.get(), window), &error));
    std::free(error);
    return reply;
}

// Top-level windows, bottom first.
QVector<quint32> topLevelWindows(const XConnection &conn)
{
    if (windowManagerRunning(conn)) {
        const QVector<quint32> stacking = property32(
            conn, conn.root(), conn.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 1u << 20);
        if (!stacking.isEmpty())
            return stacking;
    }
    QVector<quint32> children;
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn.get(), xcb_query_tree(conn.get(), conn.root()), nullptr));
    if (!tree)
        return children;
    const xcb_window_t *items = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    children.reserve(count);
    for (int i = 0; i < count; ++i)
        children.append(items[i]);
    return children;
}

} // namespace

bool enumWindows(EnumWindowsProc proc, quintptr param)
{
    const XConnection conn;
    if (!conn.isOpen())
        return true;
    const QVector<quint32> windows = topLevelWindows(conn);

    struct Scope
    {
        const XConnection *previous;
        explicit Scope(const XConnection *c) : previous(tEnumConnection) { tEnumConnection = c; }
        ~Scope() { tEnumConnection = previous; }
    } scope(&conn);

    for (int i = windows.size() - 1; i >= 0; --i) {
        if (!proc(toHandle(windows.at(i)), param))
            break;
    }
    return true;
}

quint32 windowProcessId(WindowHandle window)
{
    const ConnectionRef conn;
    if (!conn->isOpen())
        return 0;
    const QVector<quint32> pid =
        property32(*conn, toXWindow(window), conn->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
    return pid.isEmpty() ? 0 : pid.first();
}

bool isWindowVisible(WindowHandle window)
{
    const ConnectionRef conn;
    if (!conn->isOpen())
        return false;
    const auto attributes = windowAttributes(*conn, toXWindow(window));
    if (!attributes)
        return false;
    if (attributes->map_state == XCB_MAP_STATE_VIEWABLE)
        return true;
    // A minimised window stays visible on Windows; here the window manager unmaps it and
    // marks it iconic.
    const xcb_atom_t wmState = conn->atom("WM_STATE");
    const QVector<quint32> state = property32(*conn, toXWindow(window), wmState, wmState, 1);
    const quint32 iconicState = 3;
    return !state.isEmpty() && state.first() == iconicState;
}

WindowHandle windowOwner(WindowHandle window)
{
    const ConnectionRef conn;
    if (!conn->isOpen())
        return nullptr;
    const QVector<quint32> owner =
        property32(*conn, toXWindow(window), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
    // Transient for the root window means no particular owner, like the desktop on Windows; so
    // does transient for the window's own group leader, which the toolkit gives every
    // parentless tool window and dialog (an unmapped window, never shown).
    const QVector<quint32> leader = property32(*conn, toXWindow(window),
                                               conn->atom("WM_CLIENT_LEADER"), XCB_ATOM_WINDOW, 1);
    if (owner.isEmpty() || owner.first() == conn->root()
        || (!leader.isEmpty() && owner.first() == leader.first()))
        return nullptr;
    return toHandle(owner.first());
}

bool isWindow(WindowHandle window)
{
    const ConnectionRef conn;
    return conn->isOpen() && windowAttributes(*conn, toXWindow(window)) != nullptr;
}

void showWindowRestore(WindowHandle window)
{
    const ConnectionRef conn;
    if (!conn->isOpen() || !window)
        return;
    // Mapping an iconic window also brings it back to the normal state.
    xcb_map_window(conn->get(), toXWindow(window));
    conn->sync();
}

void setForegroundWindow(WindowHandle window)
{
    const ConnectionRef conn;
    if (!conn->isOpen() || !window)
        return;
    const xcb_window_t xWindow = toXWindow(window);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(conn->get(), xWindow, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    if (windowManagerRunning(*conn)) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xWindow;
        event.type = conn->atom("_NET_ACTIVE_WINDOW");
        // Source 2: the request comes from the user starting the program again, not from the
        // window's own application, so focus-stealing prevention should let it through.
        event.data.data32[0] = 2;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(conn->get(), 0, conn->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
    } else {
        const auto attributes = windowAttributes(*conn, xWindow);
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            xcb_set_input_focus(conn->get(), XCB_INPUT_FOCUS_POINTER_ROOT, xWindow, XCB_CURRENT_TIME);
    }
    conn->sync();
}

bool desktopScreenMetrics(ScreenMetrics *metrics)
{
    *metrics = ScreenMetrics();
    const XConnection conn;
    if (!conn.isOpen())
        return false;
    metrics->pixelWidth = conn.screen()->width_in_pixels;
    metrics->pixelHeight = conn.screen()->height_in_pixels;
    metrics->widthMm = conn.screen()->width_in_millimeters;
    metrics->heightMm = conn.screen()->height_in_millimeters;
    return true;
}

} // namespace platform
