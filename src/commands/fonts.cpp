#include "commands/fonts.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "fonts/fonts_support.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "utils/font_util.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::fonts {

namespace {

// A worker that throws answers Internal with the run time's description.
// Only a reference to the work is captured, so the object handed to the
// awaited call stays trivially destructible.
template <typename F>
auto guarded(F& work) {
    return [&work]() -> std::invoke_result_t<F&> {
        try {
            return work();
        } catch (const std::exception& e) {
            return std::unexpected(TavikError::internal(e.what()));
        }
    };
}

}  // namespace

Result<fs::path> imported_font_dir() {
    auto data = utils::data_dir();
    if (!data) return std::unexpected(TavikError::internal("Cannot resolve app data dir: " + data.error().to_string()));
    return *data / "fonts";
}

Result<fs::path> picker_font_cache() {
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(TavikError::internal("Cannot resolve font cache: " + cache.error().to_string()));
    return *cache / "fonts";
}

runtime::AsyncMutex& font_refresh_lock() {
    static runtime::AsyncMutex lock;
    return lock;
}

runtime::Task<RenderFontDirs> render_font_dirs(platform::AppHandle* app) {
    RenderFontDirs out;
    out.lock = co_await font_refresh_lock().lock();
    if (auto imported = imported_font_dir()) out.dirs.push_back(std::move(*imported));
    const auto sessions = app != nullptr ? app->managed().get<state::ProjectSessions>() : nullptr;
    if (!sessions) co_return out;
    for (const auto& [label, session] : sessions->windows()) {
        std::optional<fs::path> root;
        {
            auto project = co_await session->state().project.project.read();
            root = project::workspace_root_for_project(*project);
        }
        if (!root) continue;
        fs::path dir = *root / ".tavik" / "fonts";
        if (std::ranges::find(out.dirs, dir) == out.dirs.end()) out.dirs.push_back(std::move(dir));
    }
    co_return out;
}

void invalidate_font_renders(platform::AppHandle* app, std::uint64_t before) {
    if (tavik::fonts::revision() == before) return;
    if (app == nullptr) return;
    app->emit_all("fonts://changed", nullptr);
    // Frames with text were drawn with the old faces: every window renders
    // its timeline again rather than serving them from the shared cache.
    const auto sessions = app->managed().get<state::ProjectSessions>();
    if (!sessions) return;
    for (const auto& session : sessions->cache_sessions()) {
        session->state().bump_sequence_version();
        session->state().cache.invalidate_mlt_frame_cache();
    }
}

runtime::Task<void> refresh_render_fonts(platform::AppHandle* app) {
    RenderFontDirs dirs = co_await render_font_dirs(app);
    auto work = [&]() -> Result<void> {
        const auto before = tavik::fonts::revision();
        auto cache = picker_font_cache();
        if (!cache) return std::unexpected(cache.error());
        if (auto done = tavik::fonts::refresh(dirs.dirs, *cache); !done) return done;
        invalidate_font_renders(app, before);
        return {};
    };
    auto outcome = co_await runtime::spawn_blocking(guarded(work));
    if (!outcome) {
        log::warn(kFontsLogTarget, "HTML font registry refresh failed", {{"error", outcome.error().to_string()}});
    }
}

Result<void> ensure_imported_fonts_registered() {
    auto imported = imported_font_dir();
    if (!imported) return std::unexpected(imported.error());
    auto cache = picker_font_cache();
    if (!cache) return std::unexpected(cache.error());
    return tavik::fonts::refresh({*imported}, *cache);
}

Result<PageFolder> PageFolder::create() {
    auto runtime = utils::runtime_dir();
    if (!runtime) return std::unexpected(runtime.error());
    auto base = utils::ensure_private_dir(*runtime / "font-pages");
    if (!base) return std::unexpected(base.error());
    std::string pattern = (*base / "page-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(tavik::fonts::io_error(std::error_code(errno, std::system_category()),
                                                      "create a page folder in " + base->string()));
    }
    return PageFolder(fs::path(pattern));
}

PageFolder::~PageFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Result<void> register_font_commands(ipc::CommandDispatcher& dispatcher) {
    auto list = [](const ipc::IpcCall& call) -> runtime::Task<ipc::Answer> {
        platform::AppHandle* app = call.app;
        auto families = [] { return system_font_families(); };
        auto catalogue = co_await runtime::spawn_blocking(guarded(families));
        if (!catalogue) co_return ipc::error_failure(catalogue.error());
        RenderFontDirs dirs = co_await render_font_dirs(app);
        auto scan = [&] { return scan_fonts(app, std::move(*catalogue), dirs.dirs); };
        auto reply = co_await runtime::spawn_blocking(guarded(scan));
        co_return ipc::to_answer(reply);
    };
    auto import = [](const ipc::IpcCall& call) -> runtime::Task<ipc::Answer> {
        auto file_path = ipc::json_arg<std::string>(call, "filePath");
        if (!file_path) co_return ipc::message_failure(file_path.error().message);
        platform::AppHandle* app = call.app;
        RenderFontDirs dirs = co_await render_font_dirs(app);
        auto work = [&] { return import_font(app, fs::path(*file_path), dirs.dirs); };
        auto reply = co_await runtime::spawn_blocking(guarded(work));
        co_return ipc::to_answer(reply);
    };
    if (auto done = ipc::register_async_handler(dispatcher, "list_system_fonts", list); !done) return done;
    return ipc::register_async_handler(dispatcher, "import_font_file", import);
}

}  // namespace tavik::commands::fonts

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::fonts::SystemFont);
