#pragma once
// The engine's side of the page protocol: the injected runtime text, the
// console lines pages answer with, and the script texts requests post.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavik::html_engine {

// Cell size of the request-id strip in CSS pixels and its number of cells.
inline constexpr std::uint32_t kStripCell = 8;
inline constexpr std::uint32_t kStripBits = 24;
// Rows under the picture that hold the strip, in CSS pixels.
inline constexpr std::uint32_t kStripRows = kStripCell;

inline constexpr std::string_view kFramePendingPrefix = "[tavik-frame-pending] ";
inline constexpr std::string_view kFrameErrorPrefix = "[tavik-frame-error] ";
inline constexpr std::string_view kAuditPrefix = "[tavik-audit] ";

// The page runtime with its placeholders replaced for a composition of
// `height` CSS pixels.
std::string runtime_script(std::uint32_t height);

// The runtime text with every __TAVIK_HEIGHT__, __TAVIK_CELL__,
// __TAVIK_BITS__ and __TAVIK_MACOS__ replaced, in that order.
std::string fill_runtime_placeholders(std::string_view text, std::uint32_t height);

// The id of "[tavik-frame-pending] {id}", or none.
std::optional<std::uint32_t> parse_frame_pending(std::string_view message);

// (id, text) of "{prefix}{id} {text}", or none.
std::optional<std::pair<std::uint32_t, std::string>> parse_request_message(std::string_view message,
                                                                           std::string_view prefix);

// A time as the frame scripts print it: the shortest round-trip decimal
// form, always with a fraction or an exponent ("0.0", "1.5", "1e+16").
std::string script_time(double time);

// "window.__tavik && window.__tavik.frame({time}, {id});"
std::string frame_script(double time, std::uint32_t id);
// "window.__tavik && window.__tavik.audit({time}, {id});"
std::string audit_script(double time, std::uint32_t id);
// The evaluation wrapper that answers the script's awaited value as an
// audit line for `id`.
std::string evaluation_script(std::string_view script, std::uint32_t id);

}  // namespace tavik::html_engine
