#include "dreamina_mcp/dreamina_canvas.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "dreamina_mcp/dreamina_cli.hpp"
#include "dreamina_mcp/dreamina_reply.hpp"
#include "dreamina_mcp/dreamina_state.hpp"
#include "utils/atomic_write.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::dreamina {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::expected<std::string, std::string> canvas_file_name(std::string_view identity) {
    const bool digits = !identity.empty() && std::ranges::all_of(identity, [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return std::unexpected(std::string("Dreamina did not report a usable account id"));
    return "tavik-canvas-" + std::string(identity);
}

std::expected<bool, std::string> adopts_shared_canvas(const std::expected<void, std::string>& outcome) {
    if (outcome) return true;
    if (outcome.error().starts_with("service.20009:")) return false;
    return std::unexpected(outcome.error());
}

runtime::Task<std::expected<void, std::string>> create_canvas(std::string identifier) {
    std::vector<std::string> words{"canvas", "create", "Tavik", "--project-id=" + identifier, "--use"};
    auto created = co_await run_cli(std::move(words), 45s);
    if (!created) co_return std::unexpected(created.error());
    co_return std::expected<void, std::string>{};
}

runtime::Task<std::optional<std::string>> read_canvas_id(fs::path path) {
    auto read = [path]() -> std::optional<std::string> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string text = utils::lossy_utf8(std::string(std::istreambuf_iterator<char>(in), {}));
        text = std::string(utils::trim_unicode_space(text));
        if (!utils::Uuid::parse(text)) return std::nullopt;
        return text;
    };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

runtime::Task<std::expected<void, std::string>> write_canvas_id(fs::path path, std::string identifier) {
    auto written = co_await utils::write_bytes_atomic(path, std::move(identifier));
    if (written) co_return std::expected<void, std::string>{};
    if (const auto* io = written.error().as<utils::AtomicWriteError::Io>()) {
        const std::string prefix = io->ctx.starts_with("mkdir") ? "Dreamina state folder: " : "Dreamina canvas identity: ";
        co_return std::unexpected(prefix + io->source.message());
    }
    co_return std::unexpected("Dreamina canvas identity: " + written.error().to_string());
}

runtime::Task<std::expected<std::string, std::string>> ensure_canvas() {
    if (auto known = runtime()->canvas_id) co_return *known;
    const auto state = profile_state_dir();
    if (!state) co_return std::unexpected(std::string("Dreamina has no writable state folder"));
    std::vector<std::string> words{"auth", "account"};
    auto account = co_await run_cli(std::move(words), 45s);
    if (!account) co_return std::unexpected(account.error());
    auto name = canvas_file_name(account_id(*account).value_or(""));
    if (!name) co_return std::unexpected(name.error());
    const fs::path file = *state / *name;

    std::optional<std::string> chosen = co_await read_canvas_id(file);
    if (chosen) {
        if (auto used = co_await create_canvas(*chosen); !used) co_return std::unexpected(used.error());
    } else if (auto shared = co_await read_canvas_id(*state / "tavik-canvas-id")) {
        auto outcome = co_await create_canvas(*shared);
        auto adopt = adopts_shared_canvas(outcome);
        if (!adopt) co_return std::unexpected(adopt.error());
        if (*adopt) {
            if (auto written = co_await write_canvas_id(file, *shared); !written) co_return std::unexpected(written.error());
            chosen = *shared;
        }
    }
    if (!chosen) {
        // Written before the canvas is created, so a creation that fails is
        // retried with the same id by the next call.
        const std::string fresh = utils::Uuid::v4().to_string();
        if (auto written = co_await write_canvas_id(file, fresh); !written) co_return std::unexpected(written.error());
        if (auto created = co_await create_canvas(fresh); !created) co_return std::unexpected(created.error());
        if (auto written = co_await write_canvas_id(file, fresh); !written) co_return std::unexpected(written.error());
        chosen = fresh;
    }
    runtime()->canvas_id = *chosen;
    co_return *chosen;
}

}  // namespace tavik::dreamina
