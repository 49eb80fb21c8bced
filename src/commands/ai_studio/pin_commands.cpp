#include "commands/ai_studio/pin_commands.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "ai_studio/ai_studio_creative_pins.hpp"
#include "persistence/active_root.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/value.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::ai_studio {

namespace {

namespace fs = std::filesystem;
namespace pins = ai_studio_creative_pins;

constexpr std::size_t kPinMapLimit = 1048576;

}  // namespace

runtime::Task<Result<std::optional<std::string>>> read_ai_studio_creative_pins(
    std::shared_ptr<state::ProjectSession> session, std::string expected_project_root) {
    const auto active = co_await project::media_actions::active_project_root(session->state());
    if (!active) co_return std::optional<std::string>();
    auto root = pins::canonical_active_root(*active, expected_project_root);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto read = [file = pins::pins_file_for_root(*root)]() -> Result<std::optional<std::string>> {
        auto text = utils::read_text_file(file, kPinMapLimit);
        if (text) return std::optional<std::string>(std::move(*text));
        if (text.error().not_found()) return std::optional<std::string>();
        return std::unexpected(text.error().to_tavik_error());
    };
    auto reading = runtime::spawn_blocking(std::move(read));
    co_return co_await std::move(reading);
}

runtime::Task<Result<void>> write_ai_studio_creative_pins(std::shared_ptr<state::ProjectSession> session,
                                                          std::string content, std::string expected_project_root) {
    if (content.size() > kPinMapLimit) {
        co_return std::unexpected(TavikError::edit_rejected("Creative Asset pin map is too large"));
    }
    if (auto parsed = json::parse_value(content); !parsed) {
        co_return std::unexpected(
            TavikError::edit_rejected("Creative Asset pin map is not JSON: " + parsed.error().to_string()));
    }
    auto& state = session->state();
    auto held = co_await state.project.lifecycle->lock();
    const auto active = co_await project::media_actions::active_project_root(state);
    if (!active) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    auto root = pins::canonical_active_root(*active, expected_project_root);
    if (!root) co_return std::unexpected(std::move(root.error()));
    const fs::path file = pins::pins_file_for_root(*root);
    std::error_code ec;
    if (!fs::create_directories(file.parent_path(), ec) && ec) co_return std::unexpected(pins::io_error(ec));
    auto written = co_await utils::write_bytes_atomic(file, std::move(content));
    if (!written) co_return std::unexpected(written.error().to_tavik_error());
    co_return Result<void>();
}

}  // namespace tavik::commands::ai_studio
