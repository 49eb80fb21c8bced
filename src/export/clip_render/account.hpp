#pragma once
// The account and project a clip render belongs to. A render captures both
// before it starts and publishes its file only when both are unchanged
// after it, so a sign-out, an account switch or a re-rooted project during
// the render discards the file instead of filing it in the wrong place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::timeline_clip_render {

struct RenderAccount {
    std::string base_url;  // without trailing "/"
    std::optional<std::string> user;
    std::uint64_t epoch = 0;
    friend bool operator==(const RenderAccount&, const RenderAccount&) = default;
};

// Reads the sign-in generation, the cached identity and the server address,
// in that order. Never fails.
runtime::Task<RenderAccount> render_account(const server::TavikServerClient& client);

// EditRejected "Project or account changed while rendering the clip" when
// the epochs differ or the two folders are not the same folder; Io when
// either cannot be canonicalised.
Result<void> validate_render_origin(const std::filesystem::path& root, const std::filesystem::path& expected_root,
                                    std::uint64_t epoch_before, std::uint64_t epoch_after);

inline constexpr const char* kOriginChanged = "Project or account changed while rendering the clip";

}  // namespace tavik::commands::timeline_clip_render
