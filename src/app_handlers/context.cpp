#include "app_handlers/context.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <pthread.h>

#include <fmt/format.h>

#include "platform/asset_scope.hpp"

namespace tavik::app_handlers {
namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;
constexpr std::string_view kNoStartupThread = "unable to create thread with 8MiB stack";

// The labels of windows the access rules may name: letters, digits, "-" and
// "_", with "*" and "?" as wildcards.
bool valid_window_pattern(std::string_view pattern) {
    return !pattern.empty() && std::ranges::all_of(pattern, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '*' || c == '?';
    });
}

// "http://host:port/path": the development server's address.
bool valid_dev_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme)) {
        return false;
    }
    url.remove_prefix(scheme.size());
    const std::size_t slash = url.find('/');
    const std::string_view authority = url.substr(0, slash);
    const std::size_t colon = authority.rfind(':');
    if (colon == 0 || colon == std::string_view::npos) {
        return !authority.empty() && colon == std::string_view::npos;
    }
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc{} && end == port.data() + port.size() && value > 0 && value < 65536;
}

// The window icon: a rounded square with a play mark, computed at compile
// time so that the program carries its pixels without a file.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
    std::array<std::uint8_t, 32 * 32 * 4> px{};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Work in half-pixels so that every test stays in integers.
            const int hx = 2 * x + 1;
            const int hy = 2 * y + 1;
            const int cx = hx < 16 ? 16 : (hx > 48 ? 48 : hx);
            const int cy = hy < 16 ? 16 : (hy > 48 ? 48 : hy);
            const bool inside = x >= 1 && y >= 1 && x <= 30 && y <= 30 &&
                                (hx - cx) * (hx - cx) + (hy - cy) * (hy - cy) <= 14 * 14;
            std::uint8_t* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
            if (!inside) {
                continue;  // transparent
            }
            // Play mark with corners (12,9), (23,16), (12,23).
            const bool play = hx >= 24 && 11 * (hy - 18) >= 7 * (hx - 24) && 11 * (46 - hy) >= 7 * (hx - 24);
            if (play) {
                p[0] = p[1] = p[2] = 255;
            } else {
                const int t = x + y;  // 0 … 62: diagonal gradient
                p[0] = static_cast<std::uint8_t>(138 - (64 * t + 31) / 62);
                p[1] = static_cast<std::uint8_t>(123 - (67 * t + 31) / 62);
                p[2] = static_cast<std::uint8_t>(255 - (31 * t + 31) / 62);
            }
            p[3] = 255;
        }
    }
    return px;
}

constexpr auto kIconPixels = make_icon();

struct StartupJob {
    EmbeddedAssets assets;
    std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
};

void* run_startup_job(void* arg) {
    auto* job = static_cast<StartupJob*>(arg);
    job->result = generate_context(job->assets);
    return nullptr;
}

}  // namespace

WindowIcon default_window_icon() { return WindowIcon{32, 32, kIconPixels}; }

std::expected<AppContext, std::string> generate_context(EmbeddedAssets assets) {
    const AppConfig& config = app_config();
    auto package = package_info();
    if (!package) {
        return std::unexpected(fmt::format("the version `{}` is not a semantic version", config.version));
    }
    if (!valid_dev_url(config.build.dev_url)) {
        return std::unexpected(fmt::format("the development URL `{}` does not parse", config.build.dev_url));
    }
    for (const Capability& capability : window_capabilities()) {
        for (const std::string_view pattern : capability.windows) {
            if (!valid_window_pattern(pattern)) {
                return std::unexpected(fmt::format("the window pattern `{}` is not valid", pattern));
            }
        }
    }
    if (auto scope = resolve_asset_scope(config.security.asset_protocol.allow, AssetScopeFolders{"/", "/"});
        !scope) {
        return std::unexpected(scope.error());
    }
    auto access = AccessAuthority::resolve(permission_vocabulary(), window_capabilities());
    if (!access) {
        return std::unexpected(access.error());
    }
    if (assets.find("/index.html") == nullptr) {
        return std::unexpected(std::string("the embedded page files have no /index.html"));
    }
    return AppContext{
        .config = &config,
        .package_info = *std::move(package),
        .permissions = &permission_vocabulary(),
        .access = *std::move(access),
        .assets = assets,
        .default_window_icon = default_window_icon(),
        .app_icon = std::nullopt,
        .tray_icon = std::nullopt,
        .pattern = PagePattern::Plain,
        .service_init_scripts = {},
    };
}

std::expected<std::unique_ptr<const AppContext>, std::string> generate_context_on_startup_thread(
    EmbeddedAssets assets) {
    StartupJob job{assets};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return std::unexpected(std::string(kNoStartupThread));
    }
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, kStartupStack) == 0 &&
                         pthread_create(&thread, &attr, run_startup_job, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        return std::unexpected(std::string(kNoStartupThread));
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        return std::unexpected(std::move(job.result).error());
    }
    return std::make_unique<const AppContext>(*std::move(job.result));
}

const AppContext& load_app_context() {
    static const AppContext* context = [] {
        auto built = generate_context_on_startup_thread(EmbeddedAssets(embedded_asset_table()));
        if (!built) {
            if (built.error() == kNoStartupThread) {
                std::fprintf(stderr, "%s\n", built.error().c_str());
                std::abort();
            }
            std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                         built.error().c_str());
            std::exit(101);
        }
        return built->release();  // lives until the process ends
    }();
    return *context;
}

}  // namespace tavik::app_handlers
