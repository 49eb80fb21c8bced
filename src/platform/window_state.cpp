#include "platform/window_state.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "utils/atomic_write.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

template <>
struct tavik::json::Codec<tavik::platform::window_state::WindowStateEntry>
    : tavik::json::Record<tavik::platform::window_state::WindowStateEntry, "WindowStateEntry"> {
    using S = tavik::platform::window_state::WindowStateEntry;
    static constexpr auto fields = std::tuple{
        field<"width">(&S::width).with_default(),     field<"height">(&S::height).with_default(),
        field<"x">(&S::x).with_default(),             field<"y">(&S::y).with_default(),
        field<"prev_x">(&S::prev_x).with_default(),   field<"prev_y">(&S::prev_y).with_default(),
        field<"maximized">(&S::maximized).with_default(), field<"visible">(&S::visible).with_default(),
        field<"decorated">(&S::decorated).with_default(), field<"fullscreen">(&S::fullscreen).with_default(),
    };
};

namespace tavik::platform::window_state {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::platform::window_state";
// A real file holds a few windows; anything near this is not ours.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

}  // namespace

bool tracks_window(std::string_view label) { return label != "dev-qa" && label != "web-search-tiktok"; }

Result<fs::path> state_file() {
    auto dir = utils::config_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / kWindowStateFile;
}

WindowStates load(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) return {};
    const auto size = fs::file_size(file, error);
    if (error || size > kMaxFileBytes) {
        log::warn(kLogTarget, "window state file ignored", {{"path", file.string()}, {"error", "too large or unreadable"}});
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        log::warn(kLogTarget, "window state file ignored", {{"path", file.string()}, {"error", "read failed"}});
        return {};
    }
    auto states = json::from_text<WindowStates>(text);
    if (!states) {
        log::warn(kLogTarget, "window state file ignored",
                  {{"path", file.string()}, {"error", states.error().to_string()}});
        return {};
    }
    std::erase_if(*states, [](const auto& entry) { return !tracks_window(entry.first); });
    return std::move(*states);
}

Result<void> save(const fs::path& file, const WindowStates& states) {
    WindowStates tracked = states;
    std::erase_if(tracked, [](const auto& entry) { return !tracks_window(entry.first); });
    auto text = json::to_pretty_text(tracked);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    auto written = runtime::block_on(utils::write_bytes_atomic(file, std::move(*text)));
    if (!written) return std::unexpected(written.error().to_tavik_error());
    return {};
}

std::optional<WindowStateEntry> entry_to_restore(const WindowStates& states, std::string_view label) {
    if (!tracks_window(label)) return std::nullopt;
    const auto found = states.find(std::string(label));
    if (found == states.end() || found->second.width == 0 || found->second.height == 0) return std::nullopt;
    return found->second;
}

}  // namespace tavik::platform::window_state
