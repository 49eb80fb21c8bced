#include "commands/media/open_external.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <optional>
#include <string_view>

#include "persistence/active_root.hpp"
#include "commands/system.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media::open_external {

namespace fs = std::filesystem;

namespace {

// Files the desktop would run rather than show, whatever their mode bits.
constexpr std::array<std::string_view, 24> kProgramExtensions = {
    "desktop", "sh",  "bash", "zsh", "ksh", "csh", "fish", "command", "py",  "pyw", "pl",  "rb",
    "php",     "js",  "mjs",  "vbs", "ps1", "bat", "cmd",  "exe",     "msi", "com", "jar", "appimage"};

std::string shown(std::string_view path) { return utils::lossy_utf8(path); }

bool lies_within(const fs::path& path, const fs::path& folder) {
    std::string rest;
    return utils::strip_path_prefix(path.native(), folder.native(), rest);
}

fs::path canonical_or_given(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// The folder of the window's project: the one its workspace watcher
// watches, else the one its entry file names.
runtime::Task<std::optional<fs::path>> project_folder(state::app::AppState& state) {
    {
        auto watcher = co_await state.project.workspace_watcher.read();
        if (*watcher) co_return (*watcher)->root();
    }
    auto root = co_await project::media_actions::active_project_root(state);
    if (!root) co_return std::nullopt;
    co_return fs::path(*root);
}

}  // namespace

bool runs_as_program(const fs::path& canonical) {
    std::string extension = canonical.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::ranges::transform(extension, extension.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (std::ranges::find(kProgramExtensions, extension) != kProgramExtensions.end()) return true;
    struct stat info {};
    if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
    std::ifstream in(canonical, std::ios::binary);
    std::array<char, 2> start{};
    in.read(start.data(), start.size());
    return in.gcount() == 2 && start[0] == '#' && start[1] == '!';
}

runtime::Task<Result<void>> open_in_default_app(std::shared_ptr<state::app::AppState> state, std::string path) {
    const fs::path given(path);
    std::error_code error;
    const fs::path canonical = fs::canonical(given, error);
    auto folding = project_folder(*state);
    if (const std::optional<fs::path> root = co_await std::move(folding)) {
        const fs::path managed = *root / ".tavik";
        const fs::path managed_canonical = canonical_or_given(*root) / ".tavik";
        const bool inside = lies_within(given, managed) ||
                            (!error && (lies_within(canonical, managed_canonical) || lies_within(canonical, managed)));
        if (inside) {
            co_return std::unexpected(TavikError::edit_rejected(
                "cannot open files inside the project's .tavik/ directory: " + shown(path)));
        }
    }
    struct stat info {};
    if (error || ::stat(canonical.c_str(), &info) != 0) {
        co_return std::unexpected(TavikError::edit_rejected("file not found: " + shown(path)));
    }
    if (runs_as_program(canonical)) {
        co_return std::unexpected(TavikError::edit_rejected("cannot open programs or scripts: " + shown(path)));
    }
    if (auto started = system::start_launcher({"xdg-open", system::launcher_uri(canonical)}, "default application");
        !started) {
        const auto* io = started.error().as<error_kind::Io>();
        co_return std::unexpected(TavikError::io("failed to open file: " + (io ? io->text : started.error().to_string())));
    }
    co_return Result<void>{};
}

namespace {

runtime::Task<ipc::Answer> open_in_default_app_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto app = ipc::app_arg(call, "appHandle");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    const log::Span span(log::Level::info, "tavik_app_lib::commands::media::open_external", "open_in_default_app", {});
    auto opening = open_in_default_app((*session)->shared_state(), std::move(*path));
    auto opened = co_await std::move(opening);
    if (!opened) co_return ipc::error_failure(opened.error());
    co_return ipc::null_answer();
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "open_in_default_app", &open_in_default_app_call);
}

}  // namespace tavik::commands::media::open_external
