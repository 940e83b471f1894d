/*
 * Finds how wide the window manager's frame is on each side of a window. Under X11 it reads a
 * window property over Qt's own connection and, if the caller allows it, requests the value and
 * polls for it. Without an X11 connection it takes Qt's figure and ignores `ask`. An empty result
 * means the extents are unknown, which differs from margins of zero.
 */
#include "gui/window_frame.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace knappwerk {
namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  // xcb allocates replies with malloc, so free releases them; a failed request gives null.
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// _NET_FRAME_EXTENTS: left, right, top, bottom.
std::optional<QMargins> AnnouncedExtents(xcb_connection_t* connection, xcb_window_t window,
                                         xcb_atom_t extents) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
      xcb_get_property_reply(connection, cookie, nullptr), &free);
  // The requested length of 4 counts 32-bit units, hence 16 bytes; an unset property has format 0
  // and ends here.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
    return std::nullopt;
  const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  // QMargins takes left, top, right, bottom, so 4, 5, 30, 6 becomes (4, 30, 5, 6).
  return QMargins(static_cast<int>(value[0]), static_cast<int>(value[2]),
                  static_cast<int>(value[1]), static_cast<int>(value[3]));
}

}  // namespace

std::optional<QMargins> FrameMargins(QWidget* window, bool ask) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) {
    if (!window->windowHandle()) return std::nullopt;
    return window->windowHandle()->frameMargins();
  }
  // winId() creates the native window if there is none yet, so the property can be queried before
  // the first show.
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
  std::optional<QMargins> margins = AnnouncedExtents(connection, id, extents);
  if (margins || !ask) return margins;

  // The window manager sets the property on the window when asked, mapped or not.
  xcb_client_message_event_t request = {};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = id;
  request.type = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&request));
  xcb_flush(connection);
  // Blocks the calling thread for about 250 ms at most (25 times 10 ms, plus the round trips); no
  // event loop is needed, as each try queries the server directly.
  for (int tries = 0; tries < 25 && !margins; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    margins = AnnouncedExtents(connection, id, extents);
  }
  return margins;
}

}  // namespace knappwerk
