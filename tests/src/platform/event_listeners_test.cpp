#include "platform/event_listeners.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::platform {
namespace {

TEST(EventListeners, CallOnlyTheListenersOfTheEventInTheOrderAdded) {
    EventListeners listeners;
    std::vector<std::string> heard;
    listeners.listen("media-imported", [&] { heard.push_back("first"); });
    listeners.listen("project:files-changed", [&] { heard.push_back("other"); });
    listeners.listen("media-imported", [&] { heard.push_back("second"); });
    listeners.notify("media-imported");
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
    heard.clear();
    listeners.notify("media-import");
    EXPECT_TRUE(heard.empty());
}

TEST(EventListeners, AListenerMayAddAnotherWhileCalled) {
    EventListeners listeners;
    int later = 0;
    listeners.listen("tavik://editor-window-activate",
                     [&] { listeners.listen("tavik://editor-window-activate", [&] { ++later; }); });
    listeners.notify("tavik://editor-window-activate");
    EXPECT_EQ(later, 0);
    listeners.notify("tavik://editor-window-activate");
    EXPECT_EQ(later, 1);
}

}  // namespace
}  // namespace tavik::platform
