#pragma once
// Which expected model files are already on disk, wherever they lie and
// whatever they are called: a file counts only when its size and SHA-256
// equal an artifact's pinned values. Each candidate's identity (device,
// inode, size, modification and status-change times) is compared before
// and after it is hashed, so a file swapped or appended to meanwhile is
// refused; the cancel flag is read around every 1 MiB read.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "local_models/catalog.hpp"

namespace tavik::local_models {

struct VerifiedModelAsset {
    std::string artifact_id;
    std::filesystem::path path;
    std::string sha256;  // lower case, computed from the file
    std::uint64_t size_bytes = 0;
    friend bool operator==(const VerifiedModelAsset&, const VerifiedModelAsset&) = default;
};

struct InventoryError {
    enum class Kind { Cancelled, Discovery, Read, Changed, InvalidSpecification, Io };
    Kind kind;
    std::string text;  // the whole English message

    static InventoryError cancelled();
    static InventoryError discovery(std::string_view message);
    static InventoryError read(const std::filesystem::path& path, int error_number);
    static InventoryError changed(const std::filesystem::path& path);
    static InventoryError invalid_specification(std::string_view message);
    static InventoryError io(std::string_view message);
};

template <class T>
using InventoryResult = std::expected<T, InventoryError>;

// One file the model file discovery listed (in ascending path order); a file
// it could not inspect carries the reason and is skipped.
struct DiscoveredModelFile {
    std::filesystem::path path;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> error;
};
// The discovery of the model files under the chosen folders, run only when
// there is something to look for; its failure is the message.
using DiscoverModelFiles = std::function<std::expected<std::vector<DiscoveredModelFile>, std::string>()>;

using CancelSignal = const std::atomic<bool>&;

// Found artifacts in ascending byte order of their id.
InventoryResult<std::vector<VerifiedModelAsset>> inspect_assets(const DiscoverModelFiles& discover,
                                                                std::span<const ModelArtifact> artifacts,
                                                                CancelSignal cancel);

struct HashedFile {
    std::string sha256;
    std::uint64_t size_bytes = 0;
};
InventoryResult<HashedFile> hash_file(const std::filesystem::path& path, std::uint64_t expected_size,
                                      CancelSignal cancel);

// Reads at most the buffer's size; 0 at the end.
using ReadSome = std::function<std::expected<std::size_t, std::error_code>(char* buffer, std::size_t size)>;
inline constexpr std::size_t kHashBufferSize = 1024 * 1024;
// The digest of at most `limit` bytes from `read`, and their count.
InventoryResult<HashedFile> hash_stream(const ReadSome& read, std::uint64_t limit, CancelSignal cancel);

InventoryResult<void> ensure_unchanged(const struct stat& before, const struct stat& after,
                                       const std::filesystem::path& path);

}  // namespace tavik::local_models
