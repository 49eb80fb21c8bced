#include "tavik-html-engine/engine.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tavik-html-engine/browser.hpp"
#include "tavik-html-engine/launch.hpp"

namespace tavik::html_engine {

namespace {

constexpr auto kVersionTimeout = std::chrono::seconds(20);

std::atomic<bool> g_initialized{false};
std::mutex g_lifecycle;  // initialize and shutdown
std::mutex g_browser_mutex;
std::shared_ptr<Browser> g_browser;
std::mutex g_lost_mutex;
std::function<void()> g_lost_handler;  // guarded by g_lost_mutex

void browser_lost() {
    std::function<void()> handler;
    {
        std::lock_guard lock(g_lost_mutex);
        handler = g_lost_handler;
    }
    std::fprintf(stderr, "[html_engine] the browser went away\n");
    if (handler) handler();
}

bool private_folder(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path, ec)) return false;
    return ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

bool is_initialized() { return g_initialized.load(std::memory_order_acquire); }

void set_browser_lost_handler(std::function<void()> handler) {
    std::lock_guard lock(g_lost_mutex);
    g_lost_handler = std::move(handler);
}

int browser_pid() {
    const auto browser = current_browser();
    return browser ? int(browser->pid()) : 0;
}

std::shared_ptr<Browser> current_browser() {
    std::lock_guard lock(g_browser_mutex);
    return g_browser;
}

std::expected<void, EngineError> initialize(const EngineConfig& config) {
    std::lock_guard lifecycle(g_lifecycle);
    if (is_initialized()) return {};
    if (config.root_cache_path.empty() || !private_folder(config.root_cache_path)) {
        std::fprintf(stderr, "[html_engine] no private profile folder at %s\n", config.root_cache_path.c_str());
        return std::unexpected(EngineError::initialize_failed(-2));
    }
    LaunchOptions options;
    options.program = config.browser_program;
    options.user_data_dir = config.root_cache_path;
    // Read once per process, as every engine switch.
    static const bool cpu_raster = std::getenv("TAVIK_HTML_CPU_RASTER") != nullptr;
    options.cpu_raster = cpu_raster;
    // The browser keeps its own sandbox whenever it can run it; as root it
    // cannot.
    options.no_sandbox = ::geteuid() == 0;
    if (options.no_sandbox) {
        std::fprintf(stderr, "[html_engine] running as root: the browser starts without its sandbox (--no-sandbox)\n");
    }
    auto launched = launch_browser(options);
    if (!launched) {
        std::fprintf(stderr, "[html_engine] %s\n", launched.error().c_str());
        return std::unexpected(EngineError::initialize_failed(-1));
    }
    auto browser = std::make_shared<Browser>(launched->pid, std::move(launched->socket), &browser_lost);
    auto version = browser->client().call("Browser.getVersion", Json::object(), "", kVersionTimeout);
    if (!version) {
        std::fprintf(stderr, "[html_engine] the browser did not answer: %s\n", version.error().c_str());
        browser->close();
        return std::unexpected(EngineError::initialize_failed(-3));
    }
    // Pop-ups are seen (and closed) as they appear; downloads never reach
    // the disk.
    (void)browser->client().call("Target.setDiscoverTargets", {{"discover", true}}, "", kVersionTimeout);
    (void)browser->client().call("Browser.setDownloadBehavior", {{"behavior", "deny"}}, "", kVersionTimeout);
    {
        std::lock_guard lock(g_browser_mutex);
        g_browser = std::move(browser);
    }
    g_initialized.store(true, std::memory_order_seq_cst);
    return {};
}

void shutdown() {
    std::lock_guard lifecycle(g_lifecycle);
    if (!g_initialized.exchange(false)) return;
    std::shared_ptr<Browser> browser;
    {
        std::lock_guard lock(g_browser_mutex);
        browser = std::move(g_browser);
    }
    if (browser) browser->close();
}

}  // namespace tavik::html_engine
