#pragma once
// The page side of the invoke path, independent of the webview toolkit.
//
// The shell injects a bridge script into every top-level page of its own
// scheme ("tavik://localhost/…"), never into any other origin. The script
// holds the invoke key generated at launch and the window's label, and
// defines `window.__TAVIK_IPC__` (frozen, not writable):
//
//   label                      this window's label
//   invoke(cmd, args?)         → Promise; args is an object of named
//                                arguments (default {}), or a Uint8Array /
//                                ArrayBuffer sent as a raw-bytes body.
//                                Resolves with the answer's JSON value (a
//                                Uint8Array for a bytes answer); rejects with
//                                the failure value: a string message or the
//                                error object {code, details}.
//   listen(event, handler)     → unlisten(); handler(payload, event) for
//                                each event sent to this window.
//
// A call travels to the shell as one JSON text through the script message
// handler "tavik": {"key", "id", "cmd", "args"} or {"key", "id", "cmd",
// "bytes": base64}. The shell answers each accepted call once by calling
// __answer(id, kind, data) with kind "json" (data: JSON text), "bytes"
// (base64) or "error" (JSON text); events arrive through
// __emit(event, payloadJsonText). Calls that carry no key or another key,
// and calls from a page of another origin, are dropped with a line on the
// standard error and never answered.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.hpp"

namespace tavik::platform::bridge {

// The application's own scheme; pages are served from its host "localhost".
inline constexpr std::string_view kScheme = "tavik";
inline constexpr std::string_view kPageOrigin = "tavik://localhost";
// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "tavik";

// Whether a page address belongs to the application's own pages: our
// scheme's, and in a development build the development server's.
bool is_own_page(std::string_view uri);

// Development builds (the CMake option TAVIK_DEV_PAGES) load the windows'
// pages from the development server of the application's configuration
// (its dev_url), which serves the page while it is being edited, instead of
// the embedded files. Off in every other build.
bool dev_pages();
// The development server's origin: dev_url without its trailing "/".
std::string dev_origin();
// Where the windows load `page` ("index.html") from.
std::string page_address(std::string_view page);
// The address patterns of our pages, for the webview's script allow-list.
std::vector<std::string> page_patterns();
// Whether `uri` is `origin` followed by a path, query or fragment, or
// nothing: never a longer host, a port or a user part.
bool is_page_of(std::string_view uri, std::string_view origin);

// A fresh invoke key: 128 random bits from the system's generator, in hex.
std::string new_invoke_key();

// The script injected into the application's pages.
std::string bridge_script(std::string_view invoke_key, std::string_view window_label);

// One call as the page sent it.
struct PageCall {
    std::uint64_t id = 0;
    std::string command;
    ipc::CallBody body;
};

// Reads one message of the bridge. Fails, with the reason for the log line,
// when it is not a call of the bridge or carries no key or another key.
std::expected<PageCall, std::string> read_page_call(std::string_view message,
                                                    std::string_view invoke_key);

// An answer as the page's __answer(id, kind, data) takes it.
struct PageAnswer {
    std::uint64_t id = 0;
    std::string_view kind;  // "json", "bytes" or "error"
    std::string data;
};
PageAnswer page_answer(std::uint64_t id, ipc::Answer answer);

// Base64 (standard alphabet, padded), as the page's atob/btoa use it.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tavik::platform::bridge
