#pragma once
// A look: one question about still pictures put to the user's own AI, one
// text answer. Claude Code runs once, headless, in a throw-away look folder
// with the pictures inline in its single input line; the codex provider
// sends them to the user's ChatGPT subscription instead; gemini is refused.
//
// The picture paths come from the page or an agent tool, so each is
// canonicalised and must be a regular file inside one of the caller's
// allowed folders (the open project, the app's cache, the kept previews),
// no larger than kMaxLookPicture, before anything is started. A Claude
// look that holds the process-wide Claude gate gets kLookTimeLimit, after
// which its child is killed and reaped and the gate handed on, so one hung
// look cannot stall every later Claude run.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "local_agent/local_provider.hpp"
#include "runtime/runtime.hpp"
#include "server/local_runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::subscription_runtime {
class NativeSubscription;
}

namespace tavik::local_agent::look {

inline constexpr std::uintmax_t kMaxLookPicture = std::uintmax_t{32} << 20;
inline constexpr std::chrono::seconds kLookTimeLimit{180};
// A look's answer is one short text; more output than this ends the look.
inline constexpr std::size_t kMaxLookOutput = std::size_t{16} << 20;

// The folders a look's pictures may come from (canonicalised on use).
using LookRoots = std::vector<std::filesystem::path>;

// The clock a Claude look's time limit is measured on; tests replace it.
using LookClock = std::function<std::chrono::steady_clock::time_point()>;
void set_look_clock_for_testing(LookClock clock);  // an empty one restores the steady clock

// "image/png" for a path ending ".png" in any ASCII case, else "image/jpeg".
std::string picture_mime(const std::filesystem::path& path);

// Each path checked against `roots` and read whole, in order. The first
// failure is "read <path>: <why>".
std::expected<std::vector<server::local_runtime::LocalRuntimeImage>, std::string> read_pictures(
    const std::vector<std::string>& images, const LookRoots& roots);

runtime::Task<std::expected<std::string, std::string>> look_with(platform::AppHandle* app, LocalProvider provider,
                                                                 std::optional<std::string> model,
                                                                 std::string instructions, std::string message,
                                                                 std::vector<std::string> images, LookRoots roots);

// The Claude Code run in a prepared look folder.
runtime::Task<std::expected<std::string, std::string>> look_in(
    std::filesystem::path executable, std::filesystem::path profile, std::optional<std::string> model,
    std::filesystem::path look_folder, std::string instructions, std::string message,
    std::vector<server::local_runtime::LocalRuntimeImage> pictures);

// The subscription's answer to one user message with no tools, within
// 180 s, thrown away when the account store's intent epoch moved on.
runtime::Task<std::expected<std::string, std::string>> review(const subscription_runtime::NativeSubscription& native,
                                                              std::string instructions, nlohmann::json user_message,
                                                              std::optional<std::string> model);

// The text of a response's output items, read strictly: reasoning items
// skipped, message items of output_text parts joined, anything else (or a
// blank answer) "The subscription provider returned an invalid reply.".
std::expected<std::string, std::string> review_text(const std::vector<nlohmann::json>& output);

}  // namespace tavik::local_agent::look
