#include "persistence/convert/convert_legacy_marker.hpp"
#include "utils/json/value.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "persistence/project_support.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::system_category()}; }

// Fills a fresh temporary and syncs it; the rename is replace_file's.
utils::IoResult write_synced(const fs::path& tmp, std::string_view bytes) {
    utils::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected(last_error());
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
    return {};
}

// Markers are a few hundred bytes; a huge file there is no marker.
constexpr std::size_t kMaxMarkerBytes = 1 << 20;

}  // namespace

bool marker_matches(const PendingLegacyImport& marker, const LegacySourceIdentity& identity) {
    return marker.version == 1 && marker.import_key == identity.import_key &&
           marker.request_hash == identity.request_hash && fs::path(marker.source_path) == identity.source_path;
}

runtime::Task<Result<void>> write_pending_marker(fs::path folder, const LegacySourceIdentity& identity,
                                                 fs::path final_target, std::string_view phase) {
    const PendingLegacyImport marker{
        .version = 1,
        .phase = std::string(phase),
        .import_key = identity.import_key,
        .request_hash = identity.request_hash,
        .source_path = identity.source_path.native(),
        .final_target = final_target.native(),
    };
    auto write = [&marker, &folder]() -> Result<void> {
        auto text = json::to_pretty_text(marker);
        if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
        const fs::path path = folder / kPendingMarkerName;
        auto replaced = utils::replace_file(path, [&text](const fs::path& tmp) { return write_synced(tmp, *text); });
        if (!replaced) {
            return std::unexpected(TavikError::io("write " + display(path) + ": " + os_error_text(replaced.error().value())));
        }
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(write));
}

Result<PendingLegacyImport> read_pending_marker(const fs::path& marker) {
    auto bytes = read_legacy_bytes_capped(marker);
    if (!bytes) return std::unexpected(TavikError::io("read " + display(marker) + ": " + bytes.error()));
    if (bytes->size() > kMaxMarkerBytes || !json::detail::valid_utf8(*bytes)) {
        return std::unexpected(error_kind::ProjectCorrupted{"invalid pending import marker " + display(marker) +
                                                            ": not a marker text"});
    }
    auto decoded = json::from_text<PendingLegacyImport>(*bytes);
    if (!decoded) {
        return std::unexpected(error_kind::ProjectCorrupted{"invalid pending import marker " + display(marker) + ": " +
                                                            decoded.error().to_string()});
    }
    return std::move(*decoded);
}

Result<void> remove_pending_marker(const fs::path& folder) {
    const fs::path marker = folder / kPendingMarkerName;
    if (::unlink(marker.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected(TavikError::io("remove " + display(marker) + ": " + os_error_text(errno)));
}

}  // namespace tavik::commands::project

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::PendingLegacyImport);
