#include "server/identity_cache.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "server/token_store.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"

namespace tavik::server::identity_cache {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::server::identity_cache";

struct LiveVerdict {
    std::shared_mutex mutex;
    std::optional<types::UserResponse> user;
};

LiveVerdict& live_verdict() {
    static LiveVerdict instance;
    return instance;
}

}  // namespace

std::optional<types::UserResponse> load() {
    {
        auto& live = live_verdict();
        std::shared_lock lock(live.mutex);
        if (live.user) return live.user;
    }
    if (!token_store::load()) return std::nullopt;
    auto path = token_store::sibling_path(kIdentityFile);
    if (!path) return std::nullopt;

    std::error_code error;
    if (!fs::exists(*path, error)) {
        if (error) log::warn(kLogTarget, "identity_cache: read failed: " + error.message());
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        log::warn(kLogTarget, "identity_cache: read failed: " + std::make_error_code(std::errc::io_error).message());
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        log::warn(kLogTarget, "identity_cache: read failed: " + std::make_error_code(std::errc::io_error).message());
        return std::nullopt;
    }
    auto parsed = json::from_text<types::UserResponse>(text);
    if (!parsed) {
        log::warn(kLogTarget, "identity_cache: parse failed, ignoring cache: " + parsed.error().to_string());
        return std::nullopt;
    }
    return std::move(*parsed);
}

runtime::Task<void> save(types::UserResponse user) {
    {
        auto& live = live_verdict();
        std::unique_lock lock(live.mutex);
        live.user = user;
    }
    auto path = token_store::sibling_path(kIdentityFile);
    if (!path) co_return;
    std::string bytes;
    bytes.reserve(128);
    auto encoded = json::append_text(bytes, user);
    if (!encoded) {
        log::warn(kLogTarget, "identity_cache: serialize failed: " + encoded.error().to_string());
        co_return;
    }
    fs::path target = *path;
    auto written = co_await utils::write_bytes_atomic_with_mode(std::move(target), std::move(bytes), 0600);
    if (!written) log::warn(kLogTarget, "identity_cache: save failed: " + written.error().to_string());
}

void clear() {
    {
        auto& live = live_verdict();
        std::unique_lock lock(live.mutex);
        live.user.reset();
    }
    auto path = token_store::sibling_path(kIdentityFile);
    if (!path) return;
    std::error_code error;
    fs::remove(*path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        log::warn(kLogTarget, "identity_cache: clear failed: " + error.message());
    }
}

}  // namespace tavik::server::identity_cache
