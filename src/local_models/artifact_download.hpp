#pragma once
// Downloading pinned model files: each file has an exact size and SHA-256
// and comes only over HTTPS from one of two trusted hosts. Partial data
// lives in "{name}.part" and a later attempt asks only for its tail; a file
// is published by a hard link from the verified partial, so an existing
// file is never overwritten, and a published file that no longer verifies
// is moved aside as "{name}.invalid-{uuid}", never deleted.
//
// At most three transfers run in the whole process, and one destination is
// worked on by one task at a time. Every wait (for the destination, a
// transfer slot, the server, the next chunk) looks at the cancel flag every
// 50 ms.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_models/download.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::local_models::download {

template <class T>
using DownloadResult = std::expected<T, std::string>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The public model hub serving the built-in model's files, and the code
// host serving the runtime's. Compared exactly.
inline constexpr std::array<std::string_view, 2> kTrustedHosts = {"huggingface.co", "github.com"};
inline constexpr std::size_t kTransferSlots = 3;
inline constexpr std::uint64_t kHashChunk = 1'048'576;
inline constexpr std::string_view kCancelled = "download cancelled";

// How the client reaches the trusted hosts: the system's roots and DNS,
// unless a test names a CA file and connect-to routes ("host:443:127.0.0.1:port").
struct DownloadRoute {
    std::string ca_file;
    std::vector<std::string> connect_to;
};

// Progress as the preparation shows it: "verifying" or "downloading", the
// bytes received and the bytes of the whole transfer.
using ProgressSink = std::function<void(std::string_view phase, std::uint64_t received, std::uint64_t transfer)>;

DownloadResult<void> validate_spec(const ArtifactDownloadSpec& spec);
DownloadResult<void> check_cancelled(const CancelFlag& cancel);
// Nothing when absent; the length of a regular file; anything else refused.
DownloadResult<std::optional<std::uint64_t>> file_size(const std::filesystem::path& path);
// Blocking: size first, then the SHA-256 in 1 MiB chunks.
DownloadResult<void> verify_artifact(const std::filesystem::path& path, const ArtifactDownloadSpec& spec,
                                     const CancelFlag& cancel);
// Bytes still to fetch, counting what the partial files already hold.
DownloadResult<std::uint64_t> remaining_download_bytes(const std::filesystem::path& folder,
                                                       const std::vector<ArtifactDownloadSpec>& specs,
                                                       const CancelFlag& cancel);
std::filesystem::path partial_path(const std::filesystem::path& folder, std::string_view file_name);

// The mutex of one destination; forgotten once nobody holds it.
DownloadResult<std::shared_ptr<runtime::AsyncMutex>> transfer_lock(const std::filesystem::path& folder,
                                                                  std::string_view file_name);
// The process's transfer slots.
runtime::AsyncSemaphore& transfer_slots();

struct ResponseHead {
    long status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
};
// Where the body starts, for a request that asked from `requested` on.
DownloadResult<std::uint64_t> response_offset(const ResponseHead& response, std::uint64_t requested,
                                              std::uint64_t size);

runtime::Task<DownloadResult<void>> quarantine_invalid_managed_artifact(std::filesystem::path folder,
                                                                        ArtifactDownloadSpec spec, CancelFlag cancel);
runtime::Task<DownloadResult<std::filesystem::path>> download_artifact_with_progress(std::filesystem::path folder,
                                                                                     ArtifactDownloadSpec spec,
                                                                                     CancelFlag cancel,
                                                                                     ProgressSink progress,
                                                                                     DownloadRoute route = {});

}  // namespace tavik::local_models::download
