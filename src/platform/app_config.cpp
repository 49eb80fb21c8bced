#include "platform/app_config.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavik::app_handlers {
namespace {

using namespace std::string_view_literals;

// Ten directives. Each custom scheme appears bare and in the loopback web
// form that a webview without custom schemes uses (http://<scheme>.localhost).
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost stream: http://stream.localhost "
    "https://api.tavik.app https://*.tavik.app ws://localhost:* ws://127.0.0.1:*; "
    "img-src 'self' asset: http://asset.localhost stream: http://stream.localhost "
    "blob: data: https:; "
    "media-src 'self' stream: http://stream.localhost blob: https:; "
    "font-src 'self' data: asset: http://asset.localhost; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; "
    "frame-src 'none'; "
    "object-src 'none'; "
    "base-uri 'none'";

constexpr std::array kAssetScopeAllow{"$APPCACHE/**/*"sv, "$CACHE/tavik/**/*"sv};

constexpr std::array kBundleIcons{
    "icons/32x32.png"sv, "icons/128x128.png"sv, "icons/128x128@2x.png"sv,
    "icons/icon.icns"sv, "icons/icon.ico"sv,
};

// Both windows share every setting but their label, title, transparency and
// first size: only the main window draws a transparent background, and it
// opens over the work area, where the editor's panels all have room.
constexpr WindowConfig make_window(std::string_view label, std::string_view title,
                                   bool transparent, bool fill_work_area) {
    WindowConfig w;
    w.label = label;
    w.url = "index.html";
    w.title = title;
    w.inner_size = {1280, 800};
    w.min_inner_size = LogicalSize{960, 640};
    w.create = true;
    w.visible = false;
    w.transparent = transparent;
    w.fill_work_area = fill_work_area;
    w.title_bar_style = TitleBarStyle::Overlay;
    w.hidden_title = true;
    w.window_buttons_position = LogicalPosition{19, 18};
    return w;
}

const std::array kWindows{
    make_window("main", "Tavik", true, true),
    make_window("project-manager", "Tavik Project Manager", false, false),
};

const AppConfig kConfig{
    .product_name = "Tavik",
    .main_binary_name = "tavik-app",
    .version = "0.80.0",
    .identifier = "app.tavik.desktop",
    .windows = kWindows,
    .app = {.macos_private_api = true, .with_global_shell_api = false, .tray_icon = false},
    .security =
        {
            .csp = kContentSecurityPolicy,
            .dev_csp = std::nullopt,
            .csp_modification_allowed = true,
            .freeze_prototype = false,
            .asset_protocol = {.enable = false,
                               .allow = kAssetScopeAllow,
                               .deny = {},
                               .require_literal_leading_dot = std::nullopt},
            .capabilities = {},
        },
    .build = {.dev_url = "http://localhost:1420/",
              .frontend_dist = "../dist",
              .remove_unused_commands = false},
    .bundle =
        {
            .active = true,
            .targets = "all",
            .create_updater_artifacts = true,
            .icons = kBundleIcons,
            .license_file = "installer/TAVIK_TERMS_AND_PRIVACY.rtf",
            .macos_minimum_system_version = "10.13",
            .macos_hardened_runtime = true,
            .macos_dmg = {.window_size = {660, 400},
                          .app_position = {180, 170},
                          .applications_folder_position = {480, 170}},
        },
    .updater_endpoint =
        "https://api.tavik.app/v0/desktop/releases/beta/{{target}}/{{arch}}/{{current_version}}",
    // A minisign public-key file ("untrusted comment: …" and the Ed25519
    // key line), base64-encoded as the updater expects it.
    .updater_pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzc4M0U0NTJEQkZBRTJERApSV1Rk"
        "NHZyYlV1U0RkNWhiRzV2aTgxL3pzYlR6ZHVrWmtlZ1NvdmhXa1dYOU9rZU9OUFl6ejFLRwo=",
    .updater_windows_install_mode = "passive",
};

constexpr std::string_view kDescription = "A desktop video editor with an AI agent";

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot - start);
        if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    SemanticVersion v;
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(text.substr(plus + 1))) {
            return std::nullopt;
        }
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        if (!valid_identifiers(text.substr(dash + 1))) {
            return std::nullopt;
        }
        v.pre = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        const auto number = parse_number(text.substr(0, dot));
        if (!number) {
            return std::nullopt;
        }
        *fields[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return v;
}

std::string SemanticVersion::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) {
        text += "-" + pre;
    }
    if (!build.empty()) {
        text += "+" + build;
    }
    return text;
}

const AppConfig& app_config() { return kConfig; }

const WindowConfig* find_window_config(std::string_view label) {
    const auto it = std::ranges::find(kWindows, label, &WindowConfig::label);
    return it == kWindows.end() ? nullptr : &*it;
}

nlohmann::json service_settings() {
    return {{"updater",
             {{"endpoints", {std::string(kConfig.updater_endpoint)}},
              {"pubkey", std::string(kConfig.updater_pubkey)},
              {"windows", {{"installMode", std::string(kConfig.updater_windows_install_mode)}}}}}};
}

std::string updater_feed_url(std::string_view target, std::string_view arch,
                             std::string_view current_version) {
    std::string url(kConfig.updater_endpoint);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

std::string_view updater_target() { return "linux"; }

std::string_view updater_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "armv7";
#elif defined(__i386__)
    return "i686";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::optional<PackageInfo> package_info() {
    auto version = SemanticVersion::parse(kConfig.version);
    if (!version) {
        return std::nullopt;
    }
    return PackageInfo{
        .name = kConfig.product_name,
        .version = *std::move(version),
        .authors = "",
        .description = kDescription,
        .package_name = kConfig.main_binary_name,
    };
}

}  // namespace tavik::app_handlers

