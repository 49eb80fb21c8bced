#include "local_models/inventory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "base/error.hpp"
#include "utils/hash.hpp"

namespace tavik::local_models {
namespace {

bool is_set(CancelSignal cancel) { return cancel.load(std::memory_order_acquire); }

bool hex_digest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

InventoryError InventoryError::cancelled() { return {Kind::Cancelled, "Model inspection cancelled"}; }
InventoryError InventoryError::discovery(std::string_view m) {
    return {Kind::Discovery, "Cannot discover local model files: " + std::string(m)};
}
InventoryError InventoryError::read(const std::filesystem::path& path, int error_number) {
    return {Kind::Read, "Cannot read model file " + path.string() + ": " + os_error_text(error_number)};
}
InventoryError InventoryError::changed(const std::filesystem::path& path) {
    return {Kind::Changed, "Model file changed during verification: " + path.string()};
}
InventoryError InventoryError::invalid_specification(std::string_view m) {
    return {Kind::InvalidSpecification, "Invalid model artifact specification: " + std::string(m)};
}
InventoryError InventoryError::io(std::string_view m) { return {Kind::Io, "Cannot read model bytes: " + std::string(m)}; }

InventoryResult<void> ensure_unchanged(const struct stat& before, const struct stat& after,
                                       const std::filesystem::path& path) {
    const bool same = S_ISREG(after.st_mode) && same_time(before.st_mtim, after.st_mtim) &&
                      before.st_dev == after.st_dev && before.st_ino == after.st_ino &&
                      before.st_size == after.st_size && same_time(before.st_ctim, after.st_ctim);
    if (!same) return std::unexpected(InventoryError::changed(path));
    return {};
}

InventoryResult<HashedFile> hash_stream(const ReadSome& read, std::uint64_t limit, CancelSignal cancel) {
    std::unique_ptr<char[]> buffer(new char[kHashBufferSize]());
    utils::Sha256 hasher;
    std::uint64_t total = 0;
    std::uint64_t remaining = limit;
    for (;;) {
        if (is_set(cancel)) return std::unexpected(InventoryError::cancelled());
        if (remaining == 0) break;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kHashBufferSize));
        auto got = read(buffer.get(), want);
        if (!got) {
            if (got.error() == std::errc::interrupted) continue;
            return std::unexpected(InventoryError::io(os_error_text(got.error().value())));
        }
        if (*got == 0) break;
        if (is_set(cancel)) return std::unexpected(InventoryError::cancelled());
        hasher.update(std::string_view(buffer.get(), *got));
        if (total > std::numeric_limits<std::uint64_t>::max() - *got) {
            return std::unexpected(InventoryError::io("model length overflow"));
        }
        total += *got;
        remaining -= *got;
    }
    return HashedFile{utils::hex(hasher.finish()), total};
}

InventoryResult<HashedFile> hash_file(const std::filesystem::path& path, std::uint64_t expected_size,
                                      CancelSignal cancel) {
    if (is_set(cancel)) return std::unexpected(InventoryError::cancelled());
    struct stat path_before {};
    if (::lstat(path.c_str(), &path_before) != 0) return std::unexpected(InventoryError::read(path, errno));
    // A link, even to a valid model file, is not the file that was listed.
    if (!S_ISREG(path_before.st_mode)) return std::unexpected(InventoryError::changed(path));
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(InventoryError::read(path, errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat open_before {};
    if (::fstat(fd, &open_before) != 0) return std::unexpected(InventoryError::read(path, errno));
    if (auto ok = ensure_unchanged(path_before, open_before, path); !ok) return std::unexpected(ok.error());
    if (static_cast<std::uint64_t>(open_before.st_size) != expected_size) {
        return std::unexpected(InventoryError::changed(path));
    }
    const std::uint64_t limit =
        expected_size == std::numeric_limits<std::uint64_t>::max() ? expected_size : expected_size + 1;
    int read_error = 0;
    const ReadSome read = [fd, &read_error](char* buffer, std::size_t size) -> std::expected<std::size_t, std::error_code> {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0) {
            read_error = errno;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        return static_cast<std::size_t>(n);
    };
    auto hashed = hash_stream(read, limit, cancel);
    if (!hashed) {
        // A stream failure names the file it was reading.
        if (hashed.error().kind == InventoryError::Kind::Io) {
            return std::unexpected(InventoryError::read(path, read_error != 0 ? read_error : EOVERFLOW));
        }
        return std::unexpected(hashed.error());
    }
    struct stat open_after {};
    struct stat path_after {};
    if (::fstat(fd, &open_after) != 0) return std::unexpected(InventoryError::read(path, errno));
    if (::lstat(path.c_str(), &path_after) != 0) return std::unexpected(InventoryError::read(path, errno));
    if (auto ok = ensure_unchanged(open_before, open_after, path); !ok) return std::unexpected(ok.error());
    if (auto ok = ensure_unchanged(open_before, path_after, path); !ok) return std::unexpected(ok.error());
    if (hashed->size_bytes != expected_size) return std::unexpected(InventoryError::changed(path));
    if (is_set(cancel)) return std::unexpected(InventoryError::cancelled());
    return HashedFile{hashed->sha256, expected_size};
}

InventoryResult<std::vector<VerifiedModelAsset>> inspect_assets(const DiscoverModelFiles& discover,
                                                                std::span<const ModelArtifact> artifacts,
                                                                CancelSignal cancel) {
    if (is_set(cancel)) return std::unexpected(InventoryError::cancelled());
    struct Expected {
        std::uint64_t size;
        std::string sha256;  // lower case
    };
    std::map<std::string, Expected> index;
    for (const ModelArtifact& a : artifacts) {
        if (a.id.empty()) return std::unexpected(InventoryError::invalid_specification(""));
        if (a.size_bytes == 0 || !hex_digest(a.sha256)) {
            return std::unexpected(InventoryError::invalid_specification(a.id));
        }
        Expected e{a.size_bytes, lower(a.sha256)};
        const auto [it, inserted] = index.try_emplace(std::string(a.id), e);
        if (!inserted) {
            if (it->second.size != e.size || it->second.sha256 != e.sha256) {
                return std::unexpected(InventoryError::invalid_specification("conflicting artifact ID " + std::string(a.id)));
            }
            it->second = e;
        }
    }
    if (index.empty()) return std::vector<VerifiedModelAsset>{};
    auto files = discover();
    if (!files) return std::unexpected(InventoryError::discovery(files.error()));
    if (is_set(cancel)) return std::unexpected(InventoryError::cancelled());
    std::map<std::string, VerifiedModelAsset> found;
    for (const DiscoveredModelFile& file : *files) {
        if (is_set(cancel)) return std::unexpected(InventoryError::cancelled());
        if (found.size() == index.size()) break;
        if (file.error) continue;
        const bool wanted = std::any_of(index.begin(), index.end(), [&](const auto& entry) {
            return !found.contains(entry.first) && entry.second.size == file.size_bytes;
        });
        if (!wanted) continue;
        auto hashed = hash_file(file.path, file.size_bytes, cancel);
        if (!hashed) return std::unexpected(hashed.error());
        for (const auto& [id, e] : index) {
            if (e.size == hashed->size_bytes && e.sha256 == hashed->sha256 && !found.contains(id)) {
                found.emplace(id, VerifiedModelAsset{id, file.path, hashed->sha256, hashed->size_bytes});
            }
        }
    }
    if (is_set(cancel)) return std::unexpected(InventoryError::cancelled());
    std::vector<VerifiedModelAsset> out;
    out.reserve(found.size());
    for (auto& [id, asset] : found) out.push_back(std::move(asset));
    return out;
}

}  // namespace tavik::local_models
