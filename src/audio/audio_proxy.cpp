#include "audio/audio_proxy.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "utils/hash.hpp"
#include "utils/path_components.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::audio_proxy {

namespace fs = std::filesystem;

namespace {

// The modification time is hashed as the 16 bytes of a u128.
__extension__ using U128 = unsigned __int128;

template <std::size_t N>
void put_le(std::array<std::uint8_t, N>& out, U128 value) {
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

}  // namespace

Result<fs::path> cache_dir() {
    auto base = utils::cache_dir();
    if (!base) return std::unexpected(base.error());
    return *base / FOLDER_NAME;
}

Result<fs::path> proxy_path(const fs::path& source) {
    struct ::stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        std::error_code ec(errno, std::generic_category());
        return std::unexpected(TavikError::io(fmt::format("stat failed for {}: {}", source.string(), ec.message())));
    }
    U128 mtime_ns = 0;
    if (st.st_mtim.tv_sec >= 0) {
        mtime_ns = static_cast<U128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                   static_cast<U128>(st.st_mtim.tv_nsec);
    }
    std::array<std::uint8_t, 8> size_bytes{};
    put_le(size_bytes, static_cast<std::uint64_t>(st.st_size));
    std::array<std::uint8_t, 16> time_bytes{};
    put_le(time_bytes, mtime_ns);

    utils::Blake3 hasher;
    hasher.update(utils::lossy_utf8(source.native()));
    hasher.update(size_bytes);
    hasher.update(time_bytes);
    auto dir = cache_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / (utils::hex(hasher.finish()) + ".wav");
}

fs::path partial_path(const fs::path& proxy) {
    std::string stem = proxy.stem().native();
    if (stem.empty() || utils::lossy_utf8(stem) != stem) stem = "audio-proxy";
    return proxy.parent_path() / fmt::format("{}.{}.partial.wav", stem, utils::Uuid::v4().to_string());
}

Result<bool> has_valid_cached_proxy(const fs::path& proxy) {
    std::error_code ec;
    // The entry itself: a link planted at the proxy name must not lead the
    // page to whatever it points at.
    auto status = fs::symlink_status(proxy, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return std::unexpected(
            TavikError::io(fmt::format("inspect audio proxy cache {}: {}", proxy.string(), ec.message())));
    }
    if (ec || status.type() == fs::file_type::not_found) return false;
    if (status.type() != fs::file_type::regular) {
        return std::unexpected(
            TavikError::io(fmt::format("audio proxy cache entry is not a regular file: {}", proxy.string())));
    }
    auto size = fs::file_size(proxy, ec);
    if (ec) {
        return std::unexpected(
            TavikError::io(fmt::format("inspect audio proxy cache {}: {}", proxy.string(), ec.message())));
    }
    if (size > 0) return true;
    fs::remove(proxy, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return std::unexpected(
            TavikError::io(fmt::format("remove invalid audio proxy {}: {}", proxy.string(), ec.message())));
    }
    return false;
}

Result<void> commit_proxy(const fs::path& partial, const fs::path& proxy) {
    std::error_code ec;
    fs::rename(partial, proxy, ec);
    if (!ec) return {};
    auto valid = has_valid_cached_proxy(proxy);
    if (!valid) return std::unexpected(valid.error());
    std::error_code ignored;
    fs::remove(partial, ignored);
    if (*valid) return {};
    return std::unexpected(TavikError::io(fmt::format("rename proxy failed: {}", ec.message())));
}

bool is_proxy_for_sources(const fs::path& path, std::span<const fs::path> sources) {
    if (sources.empty() || path.extension() != ".wav") return false;
    auto dir = cache_dir();
    if (!dir) return false;
    std::error_code ec;
    auto canonical_dir = fs::canonical(*dir, ec);
    if (ec) return false;
    if (!utils::same_path_components(path.parent_path().native(), canonical_dir.native())) return false;
    const auto name = path.filename();
    for (const auto& source : sources) {
        auto proxy = proxy_path(source);
        if (proxy && proxy->filename() == name) return true;
    }
    return false;
}

}  // namespace tavik::commands::audio_proxy
