#pragma once
// The routing-table entries of the media lookup and web tools.

#include <functional>

namespace tavik::commands::agent_tools {

namespace web {
struct WebServices;
}

// Joins get_media, grep_media, web_fetch, web_search and the six Media Bin
// tools (list_media_bin … move_media_folders).
void join_media_and_web_runners();

namespace testing {
// While it lives, web_fetch and web_search run with the application's web
// services as `adjust` leaves them: a test maps a stand-in's name to its
// loopback address. The adjustment before it comes back when it ends.
class ScopedWebServices {
public:
    explicit ScopedWebServices(std::function<void(web::WebServices&)> adjust);
    ~ScopedWebServices();
    ScopedWebServices(const ScopedWebServices&) = delete;
    ScopedWebServices& operator=(const ScopedWebServices&) = delete;

private:
    std::function<void(web::WebServices&)> previous_;
};
}  // namespace testing

}  // namespace tavik::commands::agent_tools
