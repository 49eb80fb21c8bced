#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crash_marker/sigterm.hpp"
#include "base/fatal_signal.hpp"
#include "graphics/graphic_edit_written_hook.hpp"
#include "html_composition/engine.hpp"
#include "html_composition/frames.hpp"
#include "html_engine/caption_page.hpp"
#include "html_engine/diagnostics.hpp"
#include "html_engine/host_hooks.hpp"
#include "html_engine/sandbox.hpp"
#include "html_engine/title_pages.hpp"
#include "app/html_engine_host.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/title_pins.hpp"
#include "tavik-mlt/frame_source.hpp"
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
// A browser that ran this long before it went away starts the back-off over.
constexpr auto kSettled = std::chrono::seconds(60);

// Watches one started engine for its browser going away and starts it
// again, waiting longer after each failed or short-lived start.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    bool lost = false;      // guarded by mutex
    bool stopping = false;  // guarded by mutex
    std::thread thread;

    void signal_lost() {
        {
            std::lock_guard guard(mutex);
            lost = true;
        }
        changed.notify_all();
    }
    // Forgets a loss heard before now: a browser that dies while a start
    // waits for its answer is closed by that start, which then fails.
    void forget_lost() {
        std::lock_guard guard(mutex);
        lost = false;
    }
    // Waits `delay` unless the watch stops first; true when it stopped.
    bool stopped_within(std::chrono::nanoseconds delay) {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, delay, [this] { return stopping; });
    }
};

struct Installed {
    std::mutex lock;
    bool running = false;  // installed and not shut down, whether or not the browser runs now
    bool hooks_installed = false;
    HostHooks hosts;
    std::thread warm_up;
    html_engine::EngineConfig config;
    std::vector<std::chrono::milliseconds> restart_delays;
    std::shared_ptr<Watch> watch;
    // The start of the browser now running, and the back-off step its loss
    // waits for when it comes soon after that start: the first after the
    // start with the application, the next, longer one after each restart.
    Clock::time_point started_at{};
    std::size_t next_step = 0;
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
    mlt::set_frame_renderer(std::nullopt);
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

namespace {

// Installs every hook over the running engine. Under installed().lock.
void install_hooks(platform::AppHandle& app) {
    Installed& state = installed();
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
    state.warm_up = std::thread([titles] { (void)titles->page(1024, 256); });
    html_engine::titles::set_sequence_renderer(html_engine::titles::sequence_renderer_hook(titles));
    html_engine::titles::set_renderer(html_engine::titles::renderer_hook(titles));
    if (hosts.install_overlay) hosts.install_overlay(app);
    if (hosts.frame_renderer) mlt::set_frame_renderer(hosts.frame_renderer);
    graphic_edit::set_written_hook(
        [&app](std::string_view path, const std::optional<graphic_edit::LiveRewrite>& live) { written(app, path, live); });
    state.hosts = std::move(hosts);
    state.hooks_installed = true;
    html_composition::ENGINE_RUNNING.store(true, std::memory_order_release);
}

// Removes every hook and closes the engine. Under installed().lock.
void take_down(platform::AppHandle& app) {
    Installed& state = installed();
    html_composition::ENGINE_RUNNING.store(false, std::memory_order_release);
    if (state.hooks_installed) {
        remove_hooks();
        if (state.hosts.remove_overlay) state.hosts.remove_overlay(app);
        state.hosts = HostHooks{};
        state.hooks_installed = false;
    }
    html_engine::shutdown();
    // The warm-up's page calls fail at once once the engine is closed.
    if (state.warm_up.joinable()) state.warm_up.join();
}

std::string millis(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The browser went away: everything drawn with it is taken down at once (so
// callers hear that the engine is off rather than wait on closed pages),
// then the engine is started again after each wait in turn until a start
// succeeds. The page hears of the loss and of the restart.
void restart_after_loss(platform::AppHandle& app, Watch& watch) {
    std::size_t step = 0;
    std::vector<std::chrono::milliseconds> delays;
    {
        std::lock_guard lock(installed().lock);
        Installed& state = installed();
        if (!state.running) return;
        take_down(app);
        if (Clock::now() - state.started_at < kSettled) step = state.next_step;
        delays = state.restart_delays;
    }
    const std::size_t attempts = delays.size();
    const bool restarting = step < attempts;
    log::warn(kInstallLogTarget, "html engine: Chromium went away", {{"restarting", restarting ? "true" : "false"}});
    app.emit_all("html-engine:lost", nlohmann::json{{"restarting", restarting}});
    for (; step < attempts; ++step) {
        if (watch.stopped_within(delays[step])) return;
        std::lock_guard lock(installed().lock);
        Installed& state = installed();
        if (!state.running) return;
        watch.forget_lost();
        const auto start = Clock::now();
        auto started = html_engine::initialize(state.config);
        crash_marker::sigterm::rearm();
        fatal_signal::rearm();
        if (!started) {
            log::warn(kInstallLogTarget, "html engine: restart failed",
                      {{"attempt", std::to_string(step + 1)}, {"error", started.error().to_string()}});
            continue;
        }
        install_hooks(app);
        state.started_at = Clock::now();
        state.next_step = step + 1;
        log::info(kInstallLogTarget, "html engine: restarted",
                  {{"attempt", std::to_string(step + 1)}, {"init_ms", millis(Clock::now() - start)}});
        app.emit_all("html-engine:restarted", nlohmann::json{{"attempt", step + 1}});
        return;
    }
    watch.forget_lost();
    log::warn(kInstallLogTarget, "html engine: not restarted", {{"attempts", std::to_string(attempts)}});
    if (restarting) app.emit_all("html-engine:lost", nlohmann::json{{"restarting", false}});
}

void supervise(platform::AppHandle& app, const std::shared_ptr<Watch>& watch) {
    std::unique_lock guard(watch->mutex);
    for (;;) {
        watch->changed.wait(guard, [&] { return watch->lost || watch->stopping; });
        if (watch->stopping) return;
        watch->lost = false;
        guard.unlock();
        restart_after_loss(app, *watch);
        guard.lock();
    }
}

}  // namespace

void install(platform::AppHandle& app, const InstallOptions& options) {
    // Title pins measure their layers whether or not the engine starts: the
    // layout falls back on the native rasterisers without it.
    (void)preview::install_title_layer_measure(&preview::title_layout_measure());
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
    const html_engine::EngineConfig config{.browser_program = paths->browser, .root_cache_path = paths->launch_dir};
    auto started = html_engine::initialize(config);
    // The browser is a child process and leaves our handlers alone; arming
    // them again costs nothing and keeps them first whatever ran meanwhile.
    crash_marker::sigterm::rearm();
    fatal_signal::rearm();
    if (!started) {
        log::warn(kInstallLogTarget, "html engine: Chromium did not start", {{"error", started.error().to_string()}});
        return;
    }
    log::info(kInstallLogTarget, "html engine: ready", {{"init_ms", millis(Clock::now() - start)}});
    std::lock_guard lock(installed().lock);
    Installed& state = installed();
    install_hooks(app);
    state.config = config;
    state.restart_delays = options.restart_delays;
    state.started_at = Clock::now();
    state.next_step = 0;
    state.running = true;
    auto watch = std::make_shared<Watch>();
    html_engine::set_browser_lost_handler([watch] { watch->signal_lost(); });
    watch->thread = std::thread([&app, watch] { supervise(app, watch); });
    state.watch = std::move(watch);
}

void shutdown(platform::AppHandle& app) {
    (void)preview::install_title_layer_measure(nullptr);
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(installed().lock);
        if (!installed().running) return;
        watch = std::move(installed().watch);
    }
    // The watch takes the lock while it restarts: it is stopped outside it.
    html_engine::set_browser_lost_handler({});
    if (watch) {
        {
            std::lock_guard guard(watch->mutex);
            watch->stopping = true;
        }
        watch->changed.notify_all();
        if (watch->thread.joinable()) watch->thread.join();
    }
    std::lock_guard lock(installed().lock);
    take_down(app);
    installed().running = false;
}

}  // namespace tavik::html_engine_host
