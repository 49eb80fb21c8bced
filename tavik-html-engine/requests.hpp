#pragma once
// What the composition calls share: posting to a page's session and the
// answers of a closed page. Internal to the engine.

#include <expected>
#include <memory>
#include <string>

#include "tavik-html-engine/browser.hpp"

namespace tavik::html_engine {

// The browser while the engine runs, else null.
std::shared_ptr<Browser> running_browser();

// PageFailed(failure) when the page set one, else Closed (under the lock).
EngineError closed_error(const State& state);

// Sends a command to the page's session; false when it cannot be sent.
bool post(Browser& browser, const Composition::Shared& shared, std::string_view method, Json params,
          CdpClient::Answer answer = {});

// Asks the browser for a capture of the page for frame request `id`; the
// PNG (base64) lands in the state's capture when the request still waits.
bool request_capture(Browser& browser, const std::shared_ptr<Composition::Shared>& shared, std::uint32_t id);

// The capture parameters: lossless PNG, encoded for speed.
Json capture_params();

}  // namespace tavik::html_engine
