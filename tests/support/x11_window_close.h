/*
 * Opens its own short-lived connection to the default display, looks up the atoms by name, then
 * walks each screen's root window and sends the message to the children that pass both the process
 * and the map-state test. Every query waits for its reply before the next step. Replies are heap
 * blocks the caller owns, so each is freed once its values have been read.
 */
#pragma once
// Asks the X server's top-level windows of another process to close, as a
// window manager does when the listener clicks a window's close button: a
// WM_DELETE_WINDOW client message to each mapped window whose _NET_WM_PID
// names the process. For the program tests on a virtual X server.
#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace x11_window_close {

inline xcb_atom_t Atom(xcb_connection_t *pConnection, const char *cpName)
{
    // The 0 is only_if_exists: the server creates a name it doesn't know yet, so XCB_ATOM_NONE
    // comes back only when the request itself fails.
    xcb_intern_atom_reply_t *pReply = xcb_intern_atom_reply(
        pConnection,
        xcb_intern_atom(pConnection, 0, static_cast<uint16_t>(std::strlen(cpName)), cpName),
        nullptr);
    if (pReply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t Result = pReply->atom;
    std::free(pReply);
    return Result;
}

// The number of windows asked to close (0: none found, or no display).
inline int CloseWindowsOf(pid_t iPid)
{
    xcb_connection_t *pConnection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even on failure, and that object still has to be released.
    if (xcb_connection_has_error(pConnection)) {
        xcb_disconnect(pConnection);
        return 0;
    }
    const xcb_atom_t PidAtom = Atom(pConnection, "_NET_WM_PID");
    const xcb_atom_t Protocols = Atom(pConnection, "WM_PROTOCOLS");
    const xcb_atom_t Delete = Atom(pConnection, "WM_DELETE_WINDOW");
    int iAsked = 0;
    for (xcb_screen_iterator_t itScreen = xcb_setup_roots_iterator(xcb_get_setup(pConnection));
         itScreen.rem > 0; xcb_screen_next(&itScreen)) {
        xcb_query_tree_reply_t *pTree = xcb_query_tree_reply(
            pConnection, xcb_query_tree(pConnection, itScreen.data->root), nullptr);
        if (pTree == nullptr) continue;
        const xcb_window_t *pChildren = xcb_query_tree_children(pTree);
        // Only direct children of the root are visited, which is where top-level windows sit
        // unless a window manager has reparented them into frames.
        for (int i = 0; i < xcb_query_tree_children_length(pTree); i++) {
            const xcb_window_t Window = pChildren[i];
            xcb_get_property_reply_t *pPid = xcb_get_property_reply(
                pConnection,
                xcb_get_property(pConnection, 0, Window, PidAtom, XCB_ATOM_CARDINAL, 0, 1),
                nullptr);
            // The length is tested first because a window without the property gives a reply of
            // length 0, with no value to read.
            const bool bOwn = pPid != nullptr && xcb_get_property_value_length(pPid) == 4 &&
                              *static_cast<const uint32_t *>(xcb_get_property_value(pPid)) ==
                                  static_cast<uint32_t>(iPid);
            std::free(pPid);
            if (!bOwn) continue;
            xcb_get_window_attributes_reply_t *pAttributes = xcb_get_window_attributes_reply(
                pConnection, xcb_get_window_attributes(pConnection, Window), nullptr);
            const bool bMapped =
                pAttributes != nullptr && pAttributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(pAttributes);
            if (!bMapped) continue;
            xcb_client_message_event_t Event;
            std::memset(&Event, 0, sizeof(Event));
            Event.response_type = XCB_CLIENT_MESSAGE;
            Event.format = 32;
            Event.window = Window;
            Event.type = Protocols;
            Event.data.data32[0] = Delete;
            Event.data.data32[1] = XCB_CURRENT_TIME;
            // With an empty event mask the server delivers to the client that created the window,
            // whatever events it selected.
            xcb_send_event(pConnection, 0, Window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&Event));
            iAsked++;
        }
        std::free(pTree);
    }
    // Requests are buffered, so the messages must be pushed out before the connection closes.
    xcb_flush(pConnection);
    xcb_disconnect(pConnection);
    return iAsked;
}

} // namespace x11_window_close
