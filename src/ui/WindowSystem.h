#pragma once
// What the X server knows of our top-level windows. Qt's idea of a window's
// place can go stale once the window manager has reparented and placed it,
// so what is saved, and where a drag starts, comes from the server. Elsewhere
// (offscreen, Wayland) these fall back to what Qt knows.
#include <QRect>
#include <QString>
#include <optional>

class QWidget;

// The window's outer rectangle on the screen as the server has it now, in
// Qt's coordinates; empty when there is no X server or no native window yet.
std::optional<QRect> ServerWindowRect(const QWidget& window);

// The name the running window manager gives itself (_NET_WM_NAME of its
// _NET_SUPPORTING_WM_CHECK window); empty without an X server or such a
// window manager.
QString WindowManagerName();

// Whether an X server answers on display (as DISPLAY names it; empty: none),
// asked before Qt is, which aborts the program without one.
bool XServerAnswers(const char* pszDisplay);

