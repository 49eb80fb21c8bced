#include "menu/key_routing.hpp"

namespace tavik::menu {

bool route_key_press(const KeyPressRoute& route) {
    if (!route.focus_in_page) return false;
    if (route.offer_to_page()) return true;
    // Handed back by the page. The toolkit's own handling would offer it to
    // the page again, so the press ends here whether or not a key fired.
    (void)route.activate_accelerators();
    return true;
}

}  // namespace tavik::menu
