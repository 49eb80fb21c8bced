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

namespace {

// One script run in the page, then one capture.
std::expected<std::size_t, std::string> evaluate_then_capture(const Composition& composition,
                                                              const std::string& expression, Duration timeout) {
    auto browser = running_browser();
    if (!browser) return std::unexpected(std::string("the engine is not running"));
    auto ran = browser->client().call("Runtime.evaluate", {{"expression", expression}},
                                      composition.shared()->session_id, timeout);
    if (!ran) return std::unexpected(ran.error());
    return bare_capture(composition, timeout);
}

}  // namespace

std::expected<std::size_t, std::string> bare_seek_capture(const Composition& composition, double time,
                                                          Duration timeout) {
    const std::string seek = "document.getAnimations().forEach(a => { a.pause(); a.currentTime = " +
                             std::to_string(time * 1000.0) + "; }); true";
    return evaluate_then_capture(composition, seek, timeout);
}

std::expected<std::size_t, std::string> bare_frame_script_capture(const Composition& composition, double time,
                                                                  std::uint32_t id, Duration timeout) {
    return evaluate_then_capture(composition, frame_script(time, id), timeout);
}

}  // namespace tavik::html_engine
