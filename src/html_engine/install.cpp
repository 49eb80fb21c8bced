#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "crash_marker/sigterm.hpp"
#include "fatal_signal.hpp"
#include "graphic_edit_written_hook.hpp"
#include "html_composition/engine.hpp"
#include "html_composition/frames.hpp"
#include "html_engine/caption_page.hpp"
#include "html_engine/diagnostics.hpp"
#include "html_engine/host_hooks.hpp"
#include "html_engine/sandbox.hpp"
#include "html_engine/title_pages.hpp"
#include "html_engine_host.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::html_engine_host {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kInstallLogTarget = "tavik_app_lib::html_engine::install";
constexpr std::string_view kLaunchPrefix = "launch-";

struct Installed {
    std::mutex lock;
    bool running = false;
    HostHooks hosts;
    std::thread warm_up;
};

Installed& installed() {
    static Installed value;
    return value;
}

// The pid of a "launch-{pid}" folder name.
std::optional<pid_t> launch_pid(const std::string& name) {
    if (!name.starts_with(kLaunchPrefix)) return std::nullopt;
    const char* first = name.data() + kLaunchPrefix.size();
    const char* last = name.data() + name.size();
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(first, last, pid);
    if (ec != std::errc() || end != last || pid <= 0) return std::nullopt;
    return pid;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

frames::FrameRenderError engine_failure(const html_engine::EngineError& error) {
    return frames::FrameRenderError::failed(error.to_string());
}

// Prints a document whose requests stay inside `root`.
std::expected<void, frames::FrameRenderError> print_document(const fs::path& document, const fs::path& root,
                                                             const fs::path& pdf) {
    auto opened = html_engine_sandbox::open_document(document, root);
    if (!opened) return std::unexpected(frames::FrameRenderError::failed(opened.error().to_string()));
    auto page = html_engine::Composition::open_page(opened->url, html_engine::kDocumentWidth,
                                                    html_engine::kDocumentHeight, opened->filter, true, 1.0);
    if (!page) return std::unexpected(engine_failure(page.error()));
    if (auto printed = page->print_pdf(pdf, std::chrono::seconds(20)); !printed) {
        return std::unexpected(engine_failure(printed.error()));
    }
    return {};
}

void written(platform::AppHandle& app, std::string_view path, const std::optional<graphic_edit::LiveRewrite>& live) {
    if (auto preview = app.managed().get<preview::MetalPreviewState>()) {
        preview->program_overlay().rewritten(std::string(path), live);
    }
    app.emit_all("graphic-document:written", nlohmann::json{{"path", std::string(path)}});
}

void remove_hooks() {
    frames::set_invalidator(nullptr);
    frames::set_renderer(nullptr);
    frames::set_sized_renderer(nullptr);
    frames::set_auditor(nullptr);
    frames::set_inspector(nullptr);
    frames::set_evaluator(nullptr);
    frames::set_printer(nullptr);
    html_engine::captions::install(nullptr);
    html_engine::titles::set_sequence_renderer(nullptr);
    html_engine::titles::set_renderer(nullptr);
    graphic_edit::set_written_hook({});
}

}  // namespace

std::expected<InstallPaths, std::string> resolve_paths(const InstallOptions& options) {
    std::error_code ec;
    if (!fs::is_regular_file(options.browser, ec) || ::access(options.browser.c_str(), X_OK) != 0) {
        return std::unexpected("Chromium not installed at " + options.browser.string());
    }
    auto base = options.data_base ? options.data_base() : utils::data_dir();
    if (!base) return std::unexpected(base.error().to_string());
    auto data = utils::ensure_private_dir(*base / "html-engine");
    if (!data) return std::unexpected(data.error().to_string());
    const std::uint32_t pid = options.pid != 0 ? options.pid : std::uint32_t(::getpid());
    return InstallPaths{options.browser, *data, *data / (std::string(kLaunchPrefix) + std::to_string(pid))};
}

void remove_leftovers(const fs::path& data_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        // A link is never followed: only real folders of ours are removed.
        if (it->symlink_status(kind).type() != fs::file_type::directory || kind) continue;
        const auto pid = launch_pid(it->path().filename().string());
        if (pid && alive(*pid)) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

void install(platform::AppHandle& app) { install(app, InstallOptions{}); }

void install(platform::AppHandle& app, const InstallOptions& options) {
    {
        std::lock_guard lock(installed().lock);
        if (installed().running) return;
    }
    // With frame diagnostics switched on, the engine's phases are recorded.
    (void)diagnostics::install_engine_sink();
    auto paths = resolve_paths(options);
    if (!paths) {
        log::warn(kInstallLogTarget, "html engine: paths unavailable", {{"error", paths.error()}});
        return;
    }
    remove_leftovers(paths->data_dir);
    const auto start = Clock::now();
    auto started = html_engine::initialize({.browser_program = paths->browser, .root_cache_path = paths->launch_dir});
    // The browser is a child process and leaves our handlers alone; arming
    // them again costs nothing and keeps them first whatever ran meanwhile.
    crash_marker::sigterm::rearm();
    fatal_signal::rearm();
    if (!started) {
        log::warn(kInstallLogTarget, "html engine: Chromium did not start", {{"error", started.error().to_string()}});
        return;
    }
    log::info(kInstallLogTarget, "html engine: ready",
              {{"init_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                                              .count())}});
    std::lock_guard lock(installed().lock);
    HostHooks hosts = start_hosts(app);
    frames::set_invalidator(hosts.invalidator);
    frames::set_renderer(hosts.renderer);
    frames::set_sized_renderer(hosts.sized_renderer);
    frames::set_auditor(hosts.auditor);
    frames::set_inspector(hosts.inspector);
    frames::set_evaluator(hosts.evaluator);
    frames::set_printer(std::make_shared<const frames::PrinterHook>(&print_document));
    html_engine::captions::install(hosts.caption_renderer);
    auto titles = std::make_shared<html_engine::titles::TitlePages>(std::chrono::seconds(2));
    // A typical title page is open before the first title is drawn.
    installed().warm_up = std::thread([titles] { (void)titles->page(1024, 256); });
    html_engine::titles::set_sequence_renderer(html_engine::titles::sequence_renderer_hook(titles));
    html_engine::titles::set_renderer(html_engine::titles::renderer_hook(titles));
    if (hosts.install_overlay) hosts.install_overlay(app);
    graphic_edit::set_written_hook(
        [&app](std::string_view path, const std::optional<graphic_edit::LiveRewrite>& live) { written(app, path, live); });
    installed().hosts = std::move(hosts);
    installed().running = true;
    html_composition::ENGINE_RUNNING.store(true, std::memory_order_release);
}

void shutdown(platform::AppHandle& app) {
    std::lock_guard lock(installed().lock);
    if (!installed().running) return;
    html_composition::ENGINE_RUNNING.store(false, std::memory_order_release);
    remove_hooks();
    if (installed().hosts.remove_overlay) installed().hosts.remove_overlay(app);
    installed().hosts = HostHooks{};
    html_engine::shutdown();
    // The warm-up's page calls fail at once once the engine is closed.
    if (installed().warm_up.joinable()) installed().warm_up.join();
    installed().running = false;
}

}  // namespace tavik::html_engine_host
