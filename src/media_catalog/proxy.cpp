#include "media_catalog/proxy.hpp"
#include "media_catalog/proxy_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "utils/json/json.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::mlt_engine::proxy {

namespace fs = std::filesystem;

std::string_view preset_tag(types::ProxyProfile profile) {
    switch (profile) {
        case types::ProxyProfile::Performance: return "performance-gop12";
        case types::ProxyProfile::Balanced: return "balanced-gop12";
        case types::ProxyProfile::Quality: return "quality-mjpeg-avi-intra-v3";
    }
    return "performance-gop12";
}

std::string_view extension(types::ProxyProfile profile) {
    return profile == types::ProxyProfile::Quality ? "avi" : "mp4";
}

namespace {

constexpr std::size_t kEdgeBlock = 65536;
// The version tag is hashed with its terminating zero byte.
constexpr std::string_view kKeyVersion{"tavik-mlt-proxy-v4\0", 19};

template <class T>
void put_le(utils::Blake3& hasher, T value) {
    static_assert(std::endian::native == std::endian::little);
    std::array<char, sizeof(T)> bytes;
    std::memcpy(bytes.data(), &value, sizeof(T));
    hasher.update(std::string_view(bytes.data(), bytes.size()));
}

void put_u128(utils::Blake3& hasher, unsigned __int128 value) {
    put_le(hasher, static_cast<std::uint64_t>(value));
    put_le(hasher, static_cast<std::uint64_t>(value >> 64));
}

// Nanoseconds since the epoch; 0 when unknown or before it.
unsigned __int128 epoch_nanos(std::int64_t seconds, std::uint32_t nanos) {
    if (seconds < 0) return 0;
    return static_cast<unsigned __int128>(seconds) * 1000000000u + nanos;
}

struct SourceStatus {
    std::string canonical;
    struct statx stx{};
};

std::expected<SourceStatus, std::error_code> source_status(const types::MediaItem& item) {
    std::error_code error;
    fs::path canonical = fs::canonical(item.file_path, error);
    if (error) return std::unexpected(error);
    SourceStatus out{canonical.string()};
    if (::statx(AT_FDCWD, out.canonical.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &out.stx) != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    return out;
}

// The fields of the key that need no file content: tag, path and status.
void hash_identity_head(utils::Blake3& hasher, const SourceStatus& source, types::ProxyProfile profile) {
    const struct statx& st = source.stx;
    hash_bytes(hasher, preset_tag(profile));
    hash_bytes(hasher, source.canonical);
    put_le<std::uint64_t>(hasher, st.stx_size);
    put_u128(hasher, epoch_nanos(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec));
    put_u128(hasher, (st.stx_mask & STATX_BTIME) ? epoch_nanos(st.stx_btime.tv_sec, st.stx_btime.tv_nsec) : 0);
    const dev_t device = makedev(st.stx_dev_major, st.stx_dev_minor);
    put_le<std::int64_t>(hasher, static_cast<std::int32_t>(device));
    put_le<std::uint64_t>(hasher, st.stx_ino);
    put_le<std::int64_t>(hasher, st.stx_ctime.tv_sec);
    put_le<std::int64_t>(hasher, st.stx_ctime.tv_nsec);
}

std::expected<void, std::error_code> hash_identity_tail(utils::Blake3& hasher, const types::MediaItem& item) {
    const types::MediaInfo& info = item.media_info;
    put_le<std::uint32_t>(hasher, info.width);
    put_le<std::uint32_t>(hasher, info.height);
    put_le<double>(hasher, info.pixel_aspect_ratio);
    put_le<double>(hasher, info.duration);
    put_le<std::uint8_t>(hasher, info.has_audio ? 1 : 0);
    put_le<std::uint32_t>(hasher, info.sample_rate);
    put_le<std::int16_t>(hasher, item.display_rotation_degrees);
    put_le<std::uint8_t>(hasher, item.display_flip_horizontal ? 1 : 0);
    auto color = json::to_text(item.color);
    if (!color) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    hash_bytes(hasher, *color);
    return {};
}

std::expected<std::string, std::error_code> read_block(int fd, off_t offset, std::size_t size) {
    std::string block(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, block.data() + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    block.resize(done);
    return block;
}

struct MemoEntry {
    utils::Digest32 fingerprint;
    std::string key;
};

constexpr std::size_t kMemoLimit = 1024;

struct IdentityMemo {
    std::mutex mutex;
    std::unordered_map<utils::Uuid, MemoEntry> entries;
};

IdentityMemo& identity_memo() {
    static IdentityMemo memo;
    return memo;
}

}  // namespace

void hash_bytes(utils::Blake3& hasher, std::string_view bytes) {
    put_le<std::uint64_t>(hasher, bytes.size());
    hasher.update(bytes);
}

std::expected<std::string, std::error_code> proxy_cache_key(const types::MediaItem& item,
                                                            types::ProxyProfile profile) {
    auto source = source_status(item);
    if (!source) return std::unexpected(source.error());
    utils::Blake3 hasher;
    hasher.update(kKeyVersion);
    hash_identity_head(hasher, *source, profile);
    utils::UniqueFd fd(::open(source->canonical.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
    const std::uint64_t size = source->stx.stx_size;
    auto head = read_block(fd.get(), 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kEdgeBlock)));
    if (!head) return std::unexpected(head.error());
    hash_bytes(hasher, *head);
    if (size > kEdgeBlock) {
        auto tail = read_block(fd.get(), static_cast<off_t>(size - kEdgeBlock), kEdgeBlock);
        if (!tail) return std::unexpected(tail.error());
        hash_bytes(hasher, *tail);
    }
    if (auto tail = hash_identity_tail(hasher, item); !tail) return std::unexpected(tail.error());
    return utils::hex(hasher.finish());
}

Result<fs::path> proxy_path_for(const fs::path& cache_dir, const types::MediaItem& item,
                                types::ProxyProfile profile) {
    auto key = proxy_cache_key(item, profile);
    if (!key) {
        return std::unexpected(TavikError::io("cannot fingerprint proxy source " + item.file_path + ": " +
                                              key.error().message()));
    }
    return cache_dir / (*key + "." + std::string(extension(profile)));
}

std::optional<std::string> find_cached_proxy(const fs::path& cache_dir, const types::MediaItem& item,
                                             types::ProxyProfile profile) {
    auto key = proxy_cache_key(item, profile);
    if (!key) return std::nullopt;
    const fs::path path = cache_dir / (*key + "." + std::string(extension(profile)));
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    return path.string();
}

bool is_synced_proxy(const fs::path& path) {
    const std::string_view chain[] = {".tavik", "cache", "sync"};
    std::size_t matched = 0;
    for (const auto& component : path) {
        const std::string name = component.string();
        if (name == chain[matched]) {
            if (++matched == std::size(chain)) return true;
        } else {
            matched = name == chain[0] ? 1 : 0;
        }
    }
    return false;
}

std::optional<std::string> current_proxy_path(const types::MediaItem& media) {
    if (!media.proxy_path) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(*media.proxy_path, error)) return std::nullopt;
    if (is_synced_proxy(*media.proxy_path)) {
        // A synced proxy stands in only on a machine that lacks the source.
        const fs::file_status source = fs::status(media.file_path, error);
        if (!error && source.type() != fs::file_type::not_found) return std::nullopt;
        return media.proxy_path;
    }
    if (!media.proxy_profile) return std::nullopt;
    const types::ProxyProfile profile = *media.proxy_profile;
    auto source = source_status(media);
    if (!source) return std::nullopt;
    utils::Blake3 fingerprinter;
    hash_identity_head(fingerprinter, *source, profile);
    if (!hash_identity_tail(fingerprinter, media)) return std::nullopt;
    const utils::Digest32 fingerprint = fingerprinter.finish();

    std::string key;
    {
        IdentityMemo& memo = identity_memo();
        std::lock_guard held(memo.mutex);
        auto found = memo.entries.find(media.id);
        if (found != memo.entries.end() && found->second.fingerprint == fingerprint) key = found->second.key;
    }
    if (key.empty()) {
        // Read outside the memo's lock: two misses may both compute and store.
        auto computed = proxy_cache_key(media, profile);
        if (!computed) return std::nullopt;
        key = *computed;
        IdentityMemo& memo = identity_memo();
        std::lock_guard held(memo.mutex);
        if (memo.entries.size() >= kMemoLimit && !memo.entries.contains(media.id)) memo.entries.clear();
        memo.entries.insert_or_assign(media.id, MemoEntry{fingerprint, key});
    }
    const std::string expected = key + "." + std::string(extension(profile));
    if (fs::path(*media.proxy_path).filename().string() != expected) return std::nullopt;
    return media.proxy_path;
}

std::optional<std::string> preview_proxy_path(const types::MediaItem& media, bool use_proxies) {
    auto path = current_proxy_path(media);
    if (path && !use_proxies && !is_synced_proxy(*path)) return std::nullopt;
    return path;
}

bool has_picture(const types::MediaItem& media, bool use_proxies) {
    return !media.is_offline || preview_proxy_path(media, use_proxies).has_value();
}

std::optional<fs::path> tile_proxy_path(const fs::path& proxy_path) {
    const fs::path file_name = proxy_path.filename();
    if (!proxy_path.has_parent_path() || !file_name.has_stem() || !file_name.has_extension()) return std::nullopt;
    const std::string stem = file_name.stem().string();
    const std::string extension = file_name.extension().string();  // with its dot
    if (stem.empty() || stem == "." || stem == ".." || extension.size() < 2) return std::nullopt;
    return proxy_path.parent_path() / (stem + "." + std::string(TILE_LAYOUT_TAG) + extension);
}

namespace {

using utils::media_geometry::Dimensions;

// Raised to at least 2 and made even: encoders of chroma-subsampled video
// refuse odd sizes.
std::uint32_t even_side(double value) {
    const double capped = std::min(std::max(value, 1.0), 4294967295.0);
    const auto side = std::max<std::uint32_t>(static_cast<std::uint32_t>(capped), 2);
    return side & ~std::uint32_t{1};
}

// The square-pixel width of the stored frame; none when it is unknown.
std::optional<double> square_pixel_width(const types::MediaInfo& info) {
    if (info.width == 0 || info.height == 0) return std::nullopt;
    const double aspect =
        std::isfinite(info.pixel_aspect_ratio) && info.pixel_aspect_ratio > 0 ? info.pixel_aspect_ratio : 1.0;
    const double width = aspect * static_cast<double>(info.width);
    if (!std::isfinite(width) || width <= 0) return std::nullopt;
    return width;
}

double size_divisor(types::ProxyProfile profile) {
    switch (profile) {
        case types::ProxyProfile::Performance: return 8;
        case types::ProxyProfile::Balanced: return 4;
        case types::ProxyProfile::Quality: return 2;
    }
    return 8;
}

}  // namespace

Dimensions proxy_dimensions(const types::MediaItem& media, types::ProxyProfile profile) {
    const auto width = square_pixel_width(media.media_info);
    if (!width) return {0, 0};
    const double divisor = size_divisor(profile);
    return {even_side(std::floor(*width / divisor)),
            even_side(std::floor(static_cast<double>(media.media_info.height) / divisor))};
}

std::optional<Dimensions> tile_proxy_dimensions(const types::MediaItem& media) {
    const auto width = square_pixel_width(media.media_info);
    if (!width) return std::nullopt;
    const double height = media.media_info.height;
    const double scale = std::min({640.0 / *width, 360.0 / height, 1.0});
    const Dimensions tile{even_side(std::round(*width * scale)), even_side(std::round(height * scale))};
    const Dimensions half{even_side(std::floor(*width / 2)), even_side(std::floor(height / 2))};
    if (tile.width < half.width || tile.height < half.height) return tile;
    return std::nullopt;
}

}  // namespace tavik::mlt_engine::proxy
