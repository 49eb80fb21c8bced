#include "menu/key_routing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavik::menu {
namespace {

// The window's key handling with a webview that behaves as WebKitGTK's
// does: it takes every key it is offered and, once the page has seen it,
// delivers a key the page left unhandled to the window again, declining
// that second offer.
class Window {
public:
    bool focus_in_page = true;
    // Keys the page handles: typing into a field, its own shortcuts.
    std::vector<std::string> page_handles;
    std::vector<std::string> page_saw;
    std::vector<std::string> accelerators_fired;
    // The toolkit's own handling, when the route leaves a key to it: the
    // accelerators come first there.
    std::vector<std::string> toolkit_handled;

    void press(const std::string& key) {
        deliver(key);
        while (!handed_back_.empty()) {
            const std::string back = handed_back_.back();
            handed_back_.pop_back();
            deliver(back);
        }
    }

private:
    void deliver(const std::string& key) {
        const bool finished = route_key_press(KeyPressRoute{
            .focus_in_page = focus_in_page,
            .offer_to_page = [&] { return offer(key); },
            .activate_accelerators = [&] {
                accelerators_fired.push_back(key);
                return true;
            },
        });
        if (!finished) toolkit_handled.push_back(key);
    }

    bool offer(const std::string& key) {
        if (forward_next_) {
            forward_next_ = false;
            return false;
        }
        page_saw.push_back(key);
        if (std::ranges::find(page_handles, key) == page_handles.end()) {
            forward_next_ = true;
            handed_back_.push_back(key);
        }
        return true;
    }

    bool forward_next_ = false;
    std::vector<std::string> handed_back_;
};

TEST(MenuKeyRouting, ThePageSeesEveryKeyFirst) {
    Window window;
    window.page_handles = {"i", "BackSpace", "ctrl+c"};
    for (const char* key : {"i", "BackSpace", "ctrl+c", "i"}) window.press(key);
    EXPECT_EQ(window.page_saw, (std::vector<std::string>{"i", "BackSpace", "ctrl+c", "i"}));
    // A key the page handled never reaches an accelerator.
    EXPECT_TRUE(window.accelerators_fired.empty());
    EXPECT_TRUE(window.toolkit_handled.empty());
}

TEST(MenuKeyRouting, KeysThePageLeavesFireTheirAcceleratorOnce) {
    Window window;
    window.page_handles = {"i"};
    for (const char* key : {"m", "i", "ctrl+q"}) window.press(key);
    EXPECT_EQ(window.page_saw, (std::vector<std::string>{"m", "i", "ctrl+q"}));
    EXPECT_EQ(window.accelerators_fired, (std::vector<std::string>{"m", "ctrl+q"}));
    EXPECT_TRUE(window.toolkit_handled.empty());
}

TEST(MenuKeyRouting, OutsideAPageTheToolkitDecides) {
    Window window;
    window.focus_in_page = false;
    window.press("m");
    EXPECT_TRUE(window.page_saw.empty());
    EXPECT_TRUE(window.accelerators_fired.empty());
    EXPECT_EQ(window.toolkit_handled, (std::vector<std::string>{"m"}));
}

}  // namespace
}  // namespace tavik::menu
