#include "server/identity_cache.hpp"

#include <cstdint>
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
    // Bumped by every clear: a save that began before a sign-out must not
    // bring the identity, or its file, back after it.
    std::uint64_t generation = 0;
};

LiveVerdict& live_verdict() {
    static LiveVerdict instance;
    return instance;
}

bool still_current(std::uint64_t generation) {
    auto& live = live_verdict();
    std::shared_lock lock(live.mutex);
    return live.generation == generation;
}

void remove_file(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        log::warn(kLogTarget, "identity_cache: clear failed: " + error.message());
    }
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

std::uint64_t generation() {
    auto& live = live_verdict();
    std::shared_lock lock(live.mutex);
    return live.generation;
}

runtime::Task<void> save(types::UserResponse user, std::optional<std::uint64_t> begun_at) {
    std::uint64_t begun = 0;
    {
        auto& live = live_verdict();
        std::unique_lock lock(live.mutex);
        begun = begun_at.value_or(live.generation);
        if (live.generation != begun) co_return;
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
    // Saves take the file's lock one at a time, so a save that finds a
    // clear came after it started knows no newer save's file is there.
    const auto file_lock = utils::destination_lock(*path);
    auto held = co_await file_lock->lock();
    if (!still_current(begun)) co_return;
    auto write = [target = *path, bytes = std::move(bytes)] {
        return utils::write_bytes_atomic_blocking(target, bytes, 0600);
    };
    auto written = co_await runtime::spawn_blocking(std::move(write));
    if (!written) {
        log::warn(kLogTarget, "identity_cache: save failed: " + written.error().to_string());
        co_return;
    }
    // A sign-out while the file was being written has already deleted
    // whatever was there; this write landed after it.
    if (!still_current(begun)) remove_file(*path);
}

void clear() {
    {
        auto& live = live_verdict();
        std::unique_lock lock(live.mutex);
        live.user.reset();
        ++live.generation;
    }
    auto path = token_store::sibling_path(kIdentityFile);
    if (path) remove_file(*path);
}

}  // namespace tavik::server::identity_cache
