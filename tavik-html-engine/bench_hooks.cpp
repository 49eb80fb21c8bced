#include "tavik-html-engine/bench_hooks.hpp"

#include "tavik-html-engine/requests.hpp"

namespace tavik::html_engine {

std::expected<std::size_t, std::string> bare_capture(const Composition& composition, Duration timeout) {
    auto browser = running_browser();
    if (!browser) return std::unexpected(std::string("the engine is not running"));
    auto answer = browser->client().call("Page.captureScreenshot", capture_params(),
                                         composition.shared()->session_id, timeout);
    if (!answer) return std::unexpected(answer.error());
    return answer->value("data", std::string()).size();
}

}  // namespace tavik::html_engine
