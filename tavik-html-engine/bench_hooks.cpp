#include "tavik-html-engine/bench_hooks.hpp"

#include "tavik-html-engine/protocol.hpp"
#include "tavik-html-engine/requests.hpp"

namespace tavik::html_engine {

std::expected<std::string, std::string> capture_text(const Composition& composition, Duration timeout) {
    auto browser = running_browser();
    if (!browser) return std::unexpected(std::string("the engine is not running"));
    auto answer = browser->client().call("Page.captureScreenshot", capture_params(),
                                         composition.shared()->session_id, timeout);
    if (!answer) return std::unexpected(answer.error());
    return answer->value("data", std::string());
}

std::expected<std::size_t, std::string> bare_capture(const Composition& composition, Duration timeout) {
    auto text = capture_text(composition, timeout);
    if (!text) return std::unexpected(std::move(text.error()));
    return text->size();
}

std::expected<std::size_t, std::string> bare_seek_capture(const Composition& composition, double time,
                                                          Duration timeout) {
    auto browser = running_browser();
    if (!browser) return std::unexpected(std::string("the engine is not running"));
    const std::string seek = "document.getAnimations().forEach(a => { a.pause(); a.currentTime = " +
                             std::to_string(time * 1000.0) + "; }); true";
    auto moved = browser->client().call("Runtime.evaluate", {{"expression", seek}}, composition.shared()->session_id,
                                        timeout);
    if (!moved) return std::unexpected(moved.error());
    return bare_capture(composition, timeout);
}

std::expected<std::size_t, std::string> bare_frame_script_capture(const Composition& composition, double time,
                                                                  std::uint32_t id, Duration timeout) {
    auto browser = running_browser();
    if (!browser) return std::unexpected(std::string("the engine is not running"));
    auto drawn = browser->client().call("Runtime.evaluate", {{"expression", frame_script(time, id)}},
                                        composition.shared()->session_id, timeout);
    if (!drawn) return std::unexpected(drawn.error());
    return bare_capture(composition, timeout);
}

}  // namespace tavik::html_engine
