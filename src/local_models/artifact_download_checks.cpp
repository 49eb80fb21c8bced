// The parts of the download that touch no network: spec rules, sizes,
// verification, the remaining bytes, the destination locks and the reading
// of a response's head.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "local_models/artifact_download.hpp"
#include "utils/hash.hpp"
#include "utils/http_download.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"

namespace tavik::local_models::download {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

bool allowed_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Device names Windows reserves in any folder; refused everywhere so a
// library stays portable.
bool reserved_name(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
           stem[3] <= '9';
}

}  // namespace

DownloadResult<void> validate_spec(const ArtifactDownloadSpec& spec) {
    const std::string& name = spec.file_name;
    if (name.empty() || name.front() == '.' || name.back() == '.' ||
        !std::all_of(name.begin(), name.end(), allowed_name_char)) {
        return fail("invalid artifact filename");
    }
    if (reserved_name(name)) return fail("reserved artifact filename");
    auto url = utils::parse_url(spec.url);
    if (!url) return fail("invalid artifact source");
    const bool trusted = url->host && std::find(kTrustedHosts.begin(), kTrustedHosts.end(), *url->host) !=
                                          kTrustedHosts.end();
    if (url->scheme != "https" || !trusted || !url->username.empty() || !url->password.empty()) {
        return fail("untrusted artifact source");
    }
    if (spec.size_bytes == 0 || spec.sha256.size() != 64 ||
        !std::all_of(spec.sha256.begin(), spec.sha256.end(), [](char c) { return utils::hex_digit_value(c) >= 0; })) {
        return fail("artifact requires an exact size and SHA-256 checksum");
    }
    return {};
}

DownloadResult<void> check_cancelled(const CancelFlag& cancel) {
    if (cancel && cancel->load(std::memory_order_acquire)) return fail(kCancelled);
    return {};
}

DownloadResult<std::optional<std::uint64_t>> file_size(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<std::uint64_t>{};
        return fail(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return fail("artifact path is not a regular file");
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

DownloadResult<void> verify_artifact(const fs::path& path, const ArtifactDownloadSpec& spec, const CancelFlag& cancel) {
    auto size = download::file_size(path);
    if (!size) return std::unexpected(size.error());
    if (!*size || **size != spec.size_bytes) return fail("artifact size mismatch");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    utils::Sha256 hasher;
    std::vector<std::uint8_t> chunk(kHashChunk);
    DownloadResult<void> outcome = check_cancelled(cancel);
    while (outcome) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            outcome = fail(std::strerror(errno));
            break;
        }
        if (n == 0) break;
        hasher.update(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)));
        outcome = check_cancelled(cancel);
    }
    ::close(fd);
    if (!outcome) return outcome;
    if (utils::hex(hasher.finish()) != utils::ascii_lower(spec.sha256)) return fail("artifact checksum mismatch");
    return {};
}

fs::path partial_path(const fs::path& folder, std::string_view file_name) {
    return folder / fmt::format("{}.part", file_name);
}

DownloadResult<std::uint64_t> remaining_download_bytes(const fs::path& folder,
                                                       const std::vector<ArtifactDownloadSpec>& specs,
                                                       const CancelFlag& cancel) {
    std::uint64_t total = 0;
    for (const ArtifactDownloadSpec& spec : specs) {
        if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
        if (auto ok = validate_spec(spec); !ok) return std::unexpected(ok.error());
        auto partial = download::file_size(partial_path(folder, spec.file_name));
        if (!partial) return std::unexpected(partial.error());
        const std::uint64_t held = partial->value_or(0);
        const std::uint64_t left = held >= spec.size_bytes ? 0 : spec.size_bytes - held;
        if (total > UINT64_MAX - left) return fail("remaining download size overflow");
        total += left;
    }
    if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
    return total;
}

namespace {

std::mutex& locks_mutex() {
    static std::mutex m;
    return m;
}

std::map<fs::path, std::weak_ptr<runtime::AsyncMutex>>& locks() {
    static std::map<fs::path, std::weak_ptr<runtime::AsyncMutex>> map;
    return map;
}

}  // namespace

DownloadResult<std::shared_ptr<runtime::AsyncMutex>> transfer_lock(const fs::path& folder, std::string_view file_name) {
    std::lock_guard held(locks_mutex());
    auto& map = locks();
    std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
    const fs::path destination = folder / file_name;
    if (auto it = map.find(destination); it != map.end()) return it->second.lock();
    auto mutex = std::make_shared<runtime::AsyncMutex>();
    map.emplace(destination, mutex);
    return mutex;
}

runtime::AsyncSemaphore& transfer_slots() {
    static runtime::AsyncSemaphore slots(kTransferSlots);
    return slots;
}

namespace {

const std::string* header_of(const ResponseHead& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (utils::ascii_lower(key) == utils::ascii_lower(name)) return &value;
    }
    return nullptr;
}

bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

DownloadResult<std::uint64_t> response_offset(const ResponseHead& response, std::uint64_t requested,
                                              std::uint64_t size) {
    std::uint64_t start = 0;
    if (response.status == 206) {
        const std::string* range = header_of(response, "Content-Range");
        const std::string expected = fmt::format("bytes {}-{}/{}", requested, size - 1, size);
        if (range == nullptr || !printable(*range) || *range != expected) return fail("artifact response range mismatch");
        start = requested;
    } else if (response.status != 200) {
        const std::string reason = response.reason.empty()
                                       ? std::string(utils::http_reason_phrase(static_cast<int>(response.status)))
                                       : response.reason;
        return fail(reason.empty() ? fmt::format("artifact download HTTP {}", response.status)
                                   : fmt::format("artifact download HTTP {} {}", response.status, reason));
    }
    if (const std::string* length = header_of(response, "Content-Length")) {
        if (*length != std::to_string(size - start)) return fail("artifact response length mismatch");
    }
    if (const std::string* encoding = header_of(response, "Content-Encoding")) {
        if (utils::ascii_lower(*encoding) != "identity") return fail("encoded artifact response");
    }
    return start;
}

}  // namespace tavik::local_models::download
