#pragma once
// Who sees a key press first. The page does: a key reaches the menu's
// accelerators only when the page hands it back unhandled, so typing "i" or
// Backspace into a field of the page never marks an in point or clears a
// clip. The webview takes every key it is offered and, when the page leaves
// one unhandled, delivers it to the window a second time, where its offer
// is declined.

#include <functional>

namespace tavik::menu {

struct KeyPressRoute {
    // Whether the keyboard focus is in a page; otherwise the toolkit's own
    // order applies.
    bool focus_in_page = false;
    // Offers the key to the focused page; true when the page took it.
    std::function<bool()> offer_to_page;
    // Runs the window's accelerators and mnemonics; true when one fired.
    std::function<bool()> activate_accelerators;
};

// True when the key press is finished with (the window's own handling must
// not run); false to leave it to the toolkit.
bool route_key_press(const KeyPressRoute& route);

}  // namespace tavik::menu
