#include "commands/timeline_extend_jobs.hpp"

#include <memory>
#include <utility>

#include "persistence/active_root.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/value.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::timeline_extend_jobs {

namespace fs = std::filesystem;

fs::path jobs_file_for_root(const fs::path& root) { return root / ".tavik" / "timeline" / "timeline-extends.json"; }

TavikError io_error(const std::error_code& error) { return TavikError::io(error.message()); }

Result<fs::path> canonical_active_root(const fs::path& active, const fs::path& expected) {
    std::error_code ec;
    fs::path canonical_active = fs::canonical(active, ec);
    if (ec) return std::unexpected(io_error(ec));
    fs::path canonical_expected = fs::canonical(expected, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (canonical_active != canonical_expected) {
        return std::unexpected(TavikError::edit_rejected("project changed while saving a timeline extend"));
    }
    return canonical_active;
}

namespace {

// The jobs file lists a project's pending extends; far below this.
constexpr std::uintmax_t kMaxJobsFileBytes = std::uintmax_t{16} << 20;

// The file's text; none when it does not exist. Blocking.
Result<std::optional<std::string>> read_text(const fs::path& path) {
    auto text = utils::read_text_file(path, kMaxJobsFileBytes);
    if (text) return std::optional<std::string>(std::move(*text));
    if (text.error().not_found()) return std::optional<std::string>{};
    return std::unexpected(TavikError::io(text.error().brief_reason()));
}

}  // namespace

runtime::Task<Result<void>> write_jobs(std::shared_ptr<state::app::AppState> state, std::string content,
                                       std::string expected_root) {
    if (content.size() > kMaxListBytes) {
        co_return std::unexpected(TavikError::edit_rejected("timeline extend list is too large"));
    }
    if (auto parsed = json::parse_value(content); !parsed) {
        co_return std::unexpected(
            TavikError::edit_rejected("timeline extend list is not JSON: " + parsed.error().to_string()));
    }
    // Serialised with every other project operation of the window, so the
    // list cannot land in a project that is being closed or replaced.
    state::LifecycleGuard lifecycle = co_await state->project.lifecycle->lock();
    const std::optional<std::string> active = co_await project::media_actions::active_project_root(*state);
    if (!active) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    auto root = co_await runtime::spawn_blocking(
        [&active, &expected_root] { return canonical_active_root(*active, expected_root); });
    if (!root) co_return std::unexpected(std::move(root.error()));
    const fs::path path = jobs_file_for_root(*root);
    auto made = co_await runtime::spawn_blocking([&path] {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        return ec;
    });
    if (made) co_return std::unexpected(io_error(made));
    utils::AtomicWriteResult written = co_await utils::write_bytes_atomic(path, std::move(content));
    if (!written) {
        const auto* io = written.error().as<utils::AtomicWriteError::Io>();
        const std::string cause = io != nullptr ? io->source.message() : written.error().to_string();
        co_return std::unexpected(TavikError::io("io " + path.string() + ": " + cause));
    }
    co_return Result<void>{};
}

runtime::Task<Result<std::optional<std::string>>> read_jobs(std::shared_ptr<state::app::AppState> state,
                                                            std::string expected_root) {
    const std::optional<std::string> active = co_await project::media_actions::active_project_root(*state);
    if (!active) co_return std::optional<std::string>{};
    co_return co_await runtime::spawn_blocking([&active, &expected_root]() -> Result<std::optional<std::string>> {
        auto root = canonical_active_root(*active, expected_root);
        if (!root) return std::unexpected(std::move(root.error()));
        return read_text(jobs_file_for_root(*root));
    });
}

namespace {

runtime::Task<Result<void>> write_command(std::shared_ptr<state::ProjectSession> session, std::string content,
                                          std::string expected_root) {
    co_return co_await write_jobs(session->shared_state(), std::move(content), std::move(expected_root));
}

runtime::Task<Result<std::optional<std::string>>> read_command(std::shared_ptr<state::ProjectSession> session,
                                                               std::string expected_root) {
    co_return co_await read_jobs(session->shared_state(), std::move(expected_root));
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "write_timeline_extend_jobs", &write_command,
                                       ipc::arg::session("state"), ipc::arg::json<std::string>("content"),
                                       ipc::arg::json<std::string>("expectedProjectRoot"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "read_timeline_extend_jobs", &read_command, ipc::arg::session("state"),
                             ipc::arg::json<std::string>("expectedProjectRoot"));
}

}  // namespace tavik::commands::timeline_extend_jobs
