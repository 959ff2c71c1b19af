/*
 * Asks the X server over xcb for a window's rectangle, for the window manager's name and whether a
 * display answers at all. The first two borrow Qt's own connection through Connection and come
 * back empty when Qt runs on another platform. XServerAnswers opens and closes a connection of its
 * own, so it can run before there is a QGuiApplication. The other queries send a request and block
 * until the reply is there.
 */
#include "ui/WindowSystem.h"

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// xcb hands out replies from malloc, so free releases them; a null reply is left alone.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    // The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE comes back only
    // when the request itself fails.
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The first 32-bit value of a window's property; 0 when it has none.
uint32_t Card32Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                        xcb_atom_t type)
{
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1),
                               nullptr),
        &std::free);
    // A property that is absent has format 0, and one of another type comes with no bytes; both
    // end as 0.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

} // namespace

std::optional<QRect> ServerWindowRect(const QWidget& window)
{
    xcb_connection_t* connection = Connection();
    if (!connection || !window.testAttribute(Qt::WA_WState_Created))
        return std::nullopt;
    // Unlike winId, internalWinId does not create a native window, so asking leaves the widget as
    // it was.
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    if (id == 0)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Both asked at once: one round trip.
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, id);
    // A reparented window's own x and y count from the frame around it, so its corner (0, 0) is
    // translated to the root instead.
    const xcb_translate_coordinates_cookie_t originCookie =
        xcb_translate_coordinates(connection, id, root, 0, 0);
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, geometryCookie, nullptr), &std::free);
    const Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(connection, originCookie, nullptr), &std::free);
    if (!geometry || !origin)
        return std::nullopt;
    // The server counts device pixels: at a ratio of 2, an 800 by 600 window at (100, 50) becomes
    // 400 by 300 at (50, 25).
    const qreal ratio = window.devicePixelRatioF();
    return QRectF(origin->dst_x / ratio, origin->dst_y / ratio, geometry->width / ratio,
                  geometry->height / ratio)
        .toRect();
}

QString WindowManagerName()
{
    xcb_connection_t* connection = Connection();
    if (!connection)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    static const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t wm = Card32Property(connection, root, check, XCB_ATOM_WINDOW);
    // A window manager that is gone can leave the root's property behind,
    // naming a window that no longer points at itself.
    if (wm == 0 || Card32Property(connection, wm, check, XCB_ATOM_WINDOW) != wm)
        return {};
    static const xcb_atom_t netWmName = Atom(connection, "_NET_WM_NAME");
    static const xcb_atom_t utf8String = Atom(connection, "UTF8_STRING");
    // The length counts 32-bit units, so at most 1024 bytes of the name are read.
    const Reply<xcb_get_property_reply_t> name(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, wm, netWmName, utf8String, 0, 256),
                               nullptr),
        &std::free);
    if (!name || name->format != 8)
        return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name.get())),
                             xcb_get_property_value_length(name.get()));
}

bool XServerAnswers(const char* pszDisplay)
{
    // For a null or empty name xcb_connect would turn to the DISPLAY variable and answer for
    // another server.
    if (!pszDisplay || !*pszDisplay)
        return false;
    xcb_connection_t* connection = xcb_connect(pszDisplay, nullptr);
    // A failed xcb_connect still returns an object that carries the error, and that object must be
    // disconnected too.
    const bool bUp = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return bUp;
}
