#include "mlt_engine/compiler/graphics_assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/error.hpp"
#include "utils/hash.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace fs = std::filesystem;

constexpr char kSingleMagic[8] = {'T', 'A', 'V', 'K', 'R', 'G', 'B', 'A'};
constexpr char kSequenceMagic[8] = {'T', 'A', 'V', 'K', 'R', 'G', 'A', 'S'};
constexpr std::string_view kSingleKeyTag = "TAVKRGBA-v1";
constexpr std::string_view kSequenceKeyTag = "TAVKRGAS-v1";
constexpr std::uint64_t kPixelLimit = std::uint64_t{1} << 62;

// Temporary names stay unique across threads by this counter and across
// processes by the process id.
std::atomic<std::uint64_t> NEXT_TEMP_ID{0};

MltCompileError cache_error(std::string_view context, std::string reason) {
    return compile_error_kind::TextCache{std::string(context), std::move(reason)};
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void hash_u32(utils::Blake3& hasher, std::uint32_t v) {
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    hasher.update(std::span<const std::uint8_t>(le));
}

std::string asset_name(const utils::Digest32& key) { return utils::hex(key) + ".srgba"; }

// One lstat: a regular file of exactly the length its content needs. A link,
// a folder or a truncated file under the name is not reused; the rename of a
// fresh write replaces it.
bool is_complete_asset(const fs::path& path, std::uint64_t expected_bytes) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == expected_bytes;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The folder the last write verified, by the setting it came from, so a
// cached picture costs its hash and one stat rather than the folder checks
// again. A miss always verifies the folder before writing.
struct VerifiedFolder {
    std::mutex lock;
    std::optional<std::string> setting;  // TAVIK_MLT_TEXT_CACHE_DIR, or none
    fs::path folder;
    bool known = false;
};

VerifiedFolder& verified_folder() {
    static VerifiedFolder v;
    return v;
}

std::optional<std::string> folder_setting() {
    const char* dir = std::getenv("TAVIK_MLT_TEXT_CACHE_DIR");
    return dir == nullptr ? std::nullopt : std::optional<std::string>(dir);
}

std::optional<fs::path> last_verified_folder() {
    const auto setting = folder_setting();
    VerifiedFolder& v = verified_folder();
    std::lock_guard guard(v.lock);
    if (!v.known || v.setting != setting) return std::nullopt;
    return v.folder;
}

// The existing file under `name` in the folder verified last, if any.
std::optional<fs::path> cached_asset(const std::string& name, std::uint64_t expected_bytes) {
    const auto folder = last_verified_folder();
    if (!folder) return std::nullopt;
    fs::path path = *folder / name;
    if (!is_complete_asset(path, expected_bytes)) return std::nullopt;
    return path;
}

}  // namespace

CompileResult<fs::path> rgba_asset_folder(std::string_view context) {
    fs::path folder;
    if (const char* dir = std::getenv("TAVIK_MLT_TEXT_CACHE_DIR")) {
        folder = dir;
    } else {
        auto cache = utils::cache_dir();
        if (!cache) return std::unexpected(cache_error(context, cache.error().to_string()));
        folder = *cache / "mlt_text_cache";
    }
    auto made = utils::ensure_private_dir(folder);
    if (!made) return std::unexpected(cache_error(context, made.error().to_string()));
    VerifiedFolder& v = verified_folder();
    std::lock_guard guard(v.lock);
    v.setting = folder_setting();
    v.folder = folder;
    v.known = true;
    return folder;
}

CompileResult<fs::path> write_content_addressed_asset(const fs::path& folder, const fs::path& final_path,
                                                      std::string_view final_name,
                                                      std::span<const std::uint8_t> bytes,
                                                      std::string_view context) {
    // Exclusive and private from the first byte: an existing name (a planted
    // link, a leftover of a crashed process that had the same id) is never
    // followed or reused; a leftover only costs the next counter value.
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        const std::uint64_t id = NEXT_TEMP_ID.fetch_add(1, std::memory_order_relaxed);
        temp = folder / ("." + std::string(final_name) + "." + std::to_string(::getpid()) + "." + std::to_string(id) +
                         ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(cache_error(context, os_error_text(errno)));
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    const int write_errno = errno;
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : write_errno;
        ::unlink(temp.c_str());
        return std::unexpected(cache_error(context, os_error_text(error)));
    }

    if (::rename(temp.c_str(), final_path.c_str()) == 0) return final_path;
    const int rename_errno = errno;
    ::unlink(temp.c_str());
    // Another writer may have published the same content meanwhile.
    if (is_complete_asset(final_path, bytes.size())) return final_path;
    return std::unexpected(cache_error(context, os_error_text(rename_errno)));
}

CompileResult<fs::path> write_rgba_asset(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                         std::uint32_t height, std::string_view context) {
    const std::uint64_t count = std::uint64_t{width} * height;
    // An empty picture is refused too: the producer cannot open one.
    if (count == 0 || count >= kPixelLimit || pixels.size() != count * 4) {
        return std::unexpected(cache_error(context, "RGBA payload does not match " + std::to_string(width) + "x" + std::to_string(height)));
    }
    utils::Blake3 hasher;
    hasher.update(kSingleKeyTag);
    hash_u32(hasher, width);
    hash_u32(hasher, height);
    hasher.update(pixels);
    const std::string name = asset_name(hasher.finish());
    const std::uint64_t file_bytes = 16 + pixels.size();
    if (auto cached = cached_asset(name, file_bytes)) return *cached;

    auto folder = rgba_asset_folder(context);
    if (!folder) return std::unexpected(std::move(folder.error()));
    const fs::path final_path = *folder / name;
    if (is_complete_asset(final_path, file_bytes)) return final_path;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(file_bytes);
    bytes.insert(bytes.end(), kSingleMagic, kSingleMagic + 8);
    put_u32(bytes, width);
    put_u32(bytes, height);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return write_content_addressed_asset(*folder, final_path, name, bytes, context);
}

CompileResult<fs::path> write_rgba_sequence_asset(std::span<const RgbaPicture> frames, std::uint32_t width,
                                                  std::uint32_t height, std::string_view context) {
    const std::uint64_t count = std::uint64_t{width} * height;
    if (count == 0 || count >= kPixelLimit) {
        return std::unexpected(
            cache_error(context, "RGBA sequence dimensions are invalid: " + std::to_string(width) + "x" + std::to_string(height)));
    }
    if (frames.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(cache_error(context, "RGBA sequence exceeds the u32 frame limit"));
    }
    const std::uint64_t picture_bytes = count * 4;
    bool mismatched = frames.empty();
    for (const auto& frame : frames) mismatched = mismatched || frame.size() != picture_bytes;
    if (mismatched) {
        return std::unexpected(cache_error(context, "RGBA sequence contains an empty or dimension-mismatched frame"));
    }

    // Frames that hash alike are compared byte for byte, so a collision
    // never merges two different pictures.
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_hash;
    std::vector<std::uint32_t> table;
    std::vector<const RgbaPicture*> unique;
    table.reserve(frames.size());
    for (const auto& frame : frames) {
        const utils::Digest32 digest = utils::blake3(
            std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
        auto& candidates = by_hash[std::string(digest.begin(), digest.end())];
        std::optional<std::uint32_t> found;
        for (const std::uint32_t index : candidates) {
            if (*unique[index] == frame) {
                found = index;
                break;
            }
        }
        if (!found) {
            if (unique.size() >= std::numeric_limits<std::uint32_t>::max()) {
                return std::unexpected(cache_error(context, "RGBA sequence exceeds the u32 unique-frame limit"));
            }
            found = static_cast<std::uint32_t>(unique.size());
            unique.push_back(&frame);
            candidates.push_back(*found);
        }
        table.push_back(*found);
    }

    const auto frame_count = static_cast<std::uint32_t>(table.size());
    const auto unique_count = static_cast<std::uint32_t>(unique.size());
    utils::Blake3 hasher;
    hasher.update(kSequenceKeyTag);
    hash_u32(hasher, width);
    hash_u32(hasher, height);
    hash_u32(hasher, frame_count);
    hash_u32(hasher, unique_count);
    for (const std::uint32_t index : table) hash_u32(hasher, index);
    for (const RgbaPicture* picture : unique) hasher.update(std::span<const std::uint8_t>(*picture));
    const std::string name = asset_name(hasher.finish());

    if (unique_count != 0 && picture_bytes > std::numeric_limits<std::uint64_t>::max() / unique_count) {
        return std::unexpected(cache_error(context, "RGBA sequence pixel byte count overflowed"));
    }
    const std::uint64_t pixel_total = picture_bytes * unique_count;
    const std::uint64_t header_bytes = 24 + std::uint64_t{4} * frame_count;
    if (pixel_total > std::numeric_limits<std::uint64_t>::max() - header_bytes) {
        return std::unexpected(cache_error(context, "RGBA sequence asset size overflowed"));
    }
    const std::uint64_t file_bytes = header_bytes + pixel_total;
    if (auto cached = cached_asset(name, file_bytes)) return *cached;

    auto folder = rgba_asset_folder(context);
    if (!folder) return std::unexpected(std::move(folder.error()));
    const fs::path final_path = *folder / name;
    if (is_complete_asset(final_path, file_bytes)) return final_path;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(file_bytes);
    bytes.insert(bytes.end(), kSequenceMagic, kSequenceMagic + 8);
    put_u32(bytes, width);
    put_u32(bytes, height);
    put_u32(bytes, frame_count);
    put_u32(bytes, unique_count);
    for (const std::uint32_t index : table) put_u32(bytes, index);
    for (const RgbaPicture* picture : unique) bytes.insert(bytes.end(), picture->begin(), picture->end());
    return write_content_addressed_asset(*folder, final_path, name, bytes, context);
}

}  // namespace tavik::mlt_engine::compiler
