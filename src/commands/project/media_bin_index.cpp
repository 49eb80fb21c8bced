#include "commands/project/media_bin_index.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commands/project/media_identity.hpp"
#include "commands/project/workspace_root.hpp"
#include "types/import_record_files.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/path_components.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::media_bin_index {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLockFolder = "tavik-media-bin-index-locks";
// A generous bound for outside text: an index of a very large project is a
// few megabytes.
constexpr std::uintmax_t kIndexMaxBytes = std::uintmax_t{256} << 20;

std::string display(const fs::path& path) { return utils::lossy_utf8(path.native()); }

// Every index transaction of this process, of every project.
std::mutex& process_lock() {
    static std::mutex lock;
    return lock;
}

std::string error_text(int error_number) { return os_error_text(error_number); }

// The import records of a project, read once per overlay and only when an
// item lies outside the folder.
class LazyRecords {
public:
    explicit LazyRecords(const fs::path& root) : root_(root) {}
    const std::vector<types::ImportRecord>& get() {
        if (!records_) records_ = types::read_import_records(root_);
        return *records_;
    }

private:
    const fs::path& root_;
    std::optional<std::vector<types::ImportRecord>> records_;
};

std::string locator_with(const fs::path& root, const fs::path& path, LazyRecords& records) {
    if (auto relative = project_relative_path(root, path)) return "project:" + normalized_relative(*relative);
    for (const types::ImportRecord& record : records.get()) {
        if (utils::same_path_components(record.original_path, path.native())) {
            return "reference:" + record.media_id.to_string();
        }
    }
    return "reference:" + stable_media_id(path.native()).to_string();
}

}  // namespace

fs::path index_path(const fs::path& root) { return root / ".tavik" / "media" / "bin-index.json"; }

IndexTransactionLock::IndexTransactionLock(IndexTransactionLock&& other) noexcept
    : process_(std::move(other.process_)), fd_(std::exchange(other.fd_, -1)) {}

IndexTransactionLock::~IndexTransactionLock() {
    // The process-wide lock goes first, then the file lock.
    if (process_.owns_lock()) process_.unlock();
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

Result<IndexTransactionLock> acquire_index_transaction(const fs::path& root) {
    std::unique_lock process(process_lock());
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    if (ec) {
        return std::unexpected(TavikError::io(
            fmt::format("resolve MediaBin index root {}: {}", display(root), error_text(ec.value()))));
    }
    // Per-user, never the shared temporary folder: another user could
    // otherwise hold or plant the lock files.
    auto runtime = utils::runtime_dir();
    if (!runtime) {
        return std::unexpected(
            TavikError::io(fmt::format("create MediaBin lock directory: {}", runtime.error().to_string())));
    }
    const fs::path folder = *runtime / kLockFolder;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(
            TavikError::io(fmt::format("create MediaBin lock directory: {}", error_text(ec.value()))));
    }
    const fs::path file = folder / (utils::sha256_hex(canonical.native()) + ".lock");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(TavikError::io(fmt::format("open MediaBin index lock: {}", error_text(errno))));
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(TavikError::io(fmt::format("lock MediaBin index: {}", error_text(error))));
    }
    return IndexTransactionLock(std::move(process), fd);
}

Result<BinIndex> read_index(const fs::path& root) {
    const fs::path path = index_path(root);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return BinIndex{kSupportedIndexVersion, false, {}};
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > kIndexMaxBytes) {
        return std::unexpected(TavikError::io(
            fmt::format("read {}: file is larger than {} bytes", display(path), kIndexMaxBytes)));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(TavikError::io(fmt::format("read {}: {}", display(path), error_text(errno))));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected(TavikError::io(fmt::format("read {}: {}", display(path), error_text(EIO))));
    auto index = json::from_text<BinIndex>(text);
    if (!index) {
        return std::unexpected(TavikError(error_kind::ProjectCorrupted{
            fmt::format("invalid MediaBin index {}: {}", display(path), index.error().to_string())}));
    }
    if (index->version > kSupportedIndexVersion) {
        return std::unexpected(TavikError(error_kind::ProjectCorrupted{fmt::format(
            "MediaBin index version {} is newer than supported version {}", index->version, kSupportedIndexVersion)}));
    }
    return std::move(*index);
}

std::string normalized_relative(const fs::path& relative) {
    std::string out;
    bool first = true;
    for (const fs::path& component : relative) {
        const std::string& text = component.native();
        const bool leading = first;
        first = false;
        if (text.empty() || text == "/") continue;
        if (text == "." && !leading) continue;
        if (!out.empty()) out.push_back('/');
        out += utils::lossy_utf8(text);
    }
    return out;
}

std::optional<fs::path> project_relative_path(const fs::path& root, const fs::path& path) {
    std::string rest;
    if (utils::strip_path_prefix(path.native(), root.native(), rest)) return fs::path(rest);
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path canonical_path = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    if (utils::strip_path_prefix(canonical_path.native(), canonical_root.native(), rest)) return fs::path(rest);
    return std::nullopt;
}

std::string locator_for_path(const fs::path& root, const fs::path& path) {
    LazyRecords records(root);
    return locator_with(root, path, records);
}

Result<void> overlay_media_items(const fs::path& root, std::vector<types::MediaItem>& items) {
    auto transaction = acquire_index_transaction(root);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto index = read_index(root);
    if (!index) return std::unexpected(std::move(index.error()));
    if (index->entries.empty()) return {};
    LazyRecords records(root);
    for (types::MediaItem& item : items) {
        const auto found = index->entries.find(locator_with(root, fs::path(item.file_path), records));
        if (found != index->entries.end()) item.clip_name = found->second.clip_name;
    }
    return {};
}

Result<types::ProjectState> overlay_project(const fs::path& root, types::ProjectState project) {
    if (auto overlaid = overlay_media_items(root, project.media_items); !overlaid) {
        return std::unexpected(std::move(overlaid.error()));
    }
    return project;
}

Result<void> copy_for_save_as(const fs::path& old_root, const fs::path& new_root) {
    auto same = same_workspace_root(old_root, new_root);
    if (!same) return std::unexpected(std::move(same.error()));
    if (*same) return {};
    BinIndex index;
    {
        auto transaction = acquire_index_transaction(old_root);
        if (!transaction) return std::unexpected(std::move(transaction.error()));
        std::error_code ec;
        if (!fs::exists(fs::status(index_path(old_root), ec)) || ec) return {};
        auto read = read_index(old_root);
        if (!read) return std::unexpected(std::move(read.error()));
        index = std::move(*read);
    }
    auto text = json::to_pretty_text(index);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    auto transaction = acquire_index_transaction(new_root);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // Every writer of an index holds its transaction, so inside it this is the
    // destination's only writer in the process.
    if (auto written = utils::write_bytes_atomic_blocking(index_path(new_root), *text, std::nullopt); !written) {
        return std::unexpected(written.error().to_tavik_error());
    }
    return {};
}

Result<void> copy_into_tavik_dir(const fs::path& source_root, const fs::path& managed_dir) {
    BinIndex index;
    {
        auto transaction = acquire_index_transaction(source_root);
        if (!transaction) return std::unexpected(std::move(transaction.error()));
        std::error_code ec;
        if (!fs::exists(fs::status(index_path(source_root), ec)) || ec) return {};
        auto read = read_index(source_root);
        if (!read) return std::unexpected(std::move(read.error()));
        index = std::move(*read);
    }
    auto text = json::to_pretty_text(index);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    const fs::path folder = managed_dir / "media";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(TavikError::io(fmt::format("create {}: {}", utils::lossy_utf8(folder.native()), ec.message())));
    }
    const fs::path target = folder / "bin-index.json";
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << *text;
    out.flush();
    if (!out) {
        return std::unexpected(TavikError::io(fmt::format("write {}: {}", utils::lossy_utf8(target.native()),
                                                          std::strerror(errno))));
    }
    return {};
}

}  // namespace tavik::commands::project::media_bin_index
