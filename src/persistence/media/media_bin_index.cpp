#include "persistence/media/media_bin_index.hpp"
#include "utils/json/value.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "persistence/media/media_audit.hpp"
#include "persistence/media/media_identity.hpp"
#include "persistence/project_support.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "types/import_record_files.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/path_components.hpp"
#include "utils/text.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::media_bin_index {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLockFolder = "tavik-media-bin-index-locks";
// A generous bound for outside text: an index of a very large project is a
// few megabytes.
constexpr std::uintmax_t kIndexMaxBytes = std::uintmax_t{256} << 20;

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

// A seed's locator: import records are not consulted (a registered item
// brings its own id).
std::string seed_locator(const fs::path& root, const MediaBinSeed& seed) {
    if (auto relative = project_relative_path(root, fs::path(seed.file_path))) {
        return "project:" + normalized_relative(*relative);
    }
    return "reference:" + seed.id.to_string();
}

bool index_file_present(const fs::path& root) {
    struct ::stat info {};
    return ::stat(index_path(root).c_str(), &info) == 0;
}

std::mutex& rebind_override_lock() {
    static std::mutex lock;
    return lock;
}
Rebind& rebind_override() {
    static Rebind step;
    return step;
}

// The atomic writer's failure in this module's words.
TavikError index_write_error(const utils::AtomicWriteError& error, const fs::path& path, const fs::path& tmp) {
    const auto* io = error.as<utils::AtomicWriteError::Io>();
    if (io == nullptr) return TavikError::serialization(error.to_string());
    const std::string text = error_text(io->source.value());
    if (io->ctx.starts_with("mkdir ")) {
        return TavikError::io(fmt::format("create {}: {}", display(path.parent_path()), text));
    }
    // The folder's sync comes after the rename: the new file is in place.
    const bool after_rename = io->ctx.starts_with("fsync ") && io->ctx != "fsync " + display(tmp);
    if (io->ctx.starts_with("rename ") || after_rename) {
        return TavikError::io(fmt::format("rename {}: {}", display(path), text));
    }
    return TavikError::io(fmt::format("write {}: {}", display(tmp), text));
}

}  // namespace

MediaBinSeed seed_of(const types::MediaItem& item) { return {item.file_path, item.clip_name, item.id}; }

std::vector<MediaBinSeed> seeds_of(const std::vector<types::MediaItem>& items) {
    std::vector<MediaBinSeed> seeds;
    seeds.reserve(items.size());
    for (const types::MediaItem& item : items) seeds.push_back(seed_of(item));
    return seeds;
}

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
    // Per-user (0700), never the shared temporary folder: another user could
    // otherwise create the folder first, hold the lock files or plant links.
    auto runtime = utils::runtime_dir();
    auto created = runtime ? utils::ensure_private_dir(*runtime / kLockFolder) : runtime;
    if (!created) {
        const auto* io = created.error().as<error_kind::Io>();
        return std::unexpected(TavikError::io(fmt::format("create MediaBin lock directory: {}",
                                                          io != nullptr ? io->text : created.error().to_string())));
    }
    const fs::path& folder = *created;
    const fs::path file = folder / (utils::sha256_hex(canonical.native()) + ".lock");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

Result<std::string> index_text(const BinIndex& index) {
    auto text = json::to_pretty_text(index);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    text->push_back('\n');
    return std::move(*text);
}

Result<void> write_index_file(const fs::path& path, const BinIndex& index) {
    auto text = index_text(index);
    if (!text) return std::unexpected(std::move(text.error()));
    // Inside a transaction this is the file's only writer in the process,
    // and other processes wait on the lock file.
    const fs::path tmp = utils::tmp_path_for(path);
    if (auto written = utils::write_bytes_atomic_blocking(path, *text, std::nullopt); !written) {
        return std::unexpected(index_write_error(written.error(), path, tmp));
    }
    return {};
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

void seed_registered_media(const fs::path& root, std::map<std::string, BinIndexEntry>& entries,
                           const std::vector<MediaBinSeed>& seeds, bool& changed) {
    std::map<std::string, std::vector<const MediaBinSeed*>> groups;  // by locator, in byte order
    for (const MediaBinSeed& seed : seeds) groups[seed_locator(root, seed)].push_back(&seed);
    for (const auto& [key, group] : groups) {
        const MediaBinSeed* chosen = group.front();
        for (const MediaBinSeed* seed : group) {
            if (seed->id < chosen->id) chosen = seed;
        }
        auto found = entries.find(key);
        if (found == entries.end()) {
            entries.emplace(key, BinIndexEntry{chosen->id, chosen->clip_name});
            changed = true;
            continue;
        }
        BinIndexEntry& stored = found->second;
        const MediaBinSeed* carrier = nullptr;
        for (const MediaBinSeed* seed : group) {
            if (seed->id == stored.media_id) {
                carrier = seed;
                break;
            }
        }
        if (carrier != nullptr) {
            if (stored.clip_name != carrier->clip_name) {
                stored.clip_name = carrier->clip_name;
                changed = true;
            }
            continue;
        }
        // The registered items replaced the stored id: keep theirs.
        media_audit::record("bin-id-converged", fs::path(chosen->file_path),
                            fmt::format("stale={} authoritative={}", stored.media_id.to_string(),
                                        chosen->id.to_string()));
        stored.media_id = chosen->id;
        if (chosen->clip_name) stored.clip_name = chosen->clip_name;
        changed = true;
    }
}

void annotate_entry(types::MediaEntry& entry, AnnotateContext& context) {
    if (entry.kind != types::MediaEntryKind::Directory) {
        std::optional<std::string> key;
        if (!entry.original_path) {
            key = "project:" + normalized_relative(fs::path(entry.relative_path));
        } else if (entry.media_id) {
            key = "reference:" + entry.media_id->to_string();
        }
        if (key) {
            auto found = context.entries.find(*key);
            if (found == context.entries.end()) {
                BinIndexEntry added{entry.media_id.value_or(stable_media_id(entry.path)),
                                    context.visible_names ? std::optional<std::string>(entry.name) : std::nullopt};
                found = context.entries.emplace(*key, std::move(added)).first;
                context.changed = true;
            }
            entry.media_id = found->second.media_id;
            entry.clip_name = found->second.clip_name;
        }
    }
    if (entry.children) {
        for (types::MediaEntry& child : *entry.children) annotate_entry(child, context);
    }
}

Result<void> persist_seeds(const fs::path& root, const std::vector<MediaBinSeed>& seeds) {
    auto transaction = acquire_index_transaction(root);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto index = read_index(root);
    if (!index) return std::unexpected(std::move(index.error()));
    bool changed = false;
    seed_registered_media(root, index->entries, seeds, changed);
    if (changed) return write_index_file(index_path(root), *index);
    return {};
}

Result<void> sync_and_annotate_with_seeds(const fs::path& root, types::MediaEntry& tree,
                                          const std::vector<MediaBinSeed>& seeds) {
    auto transaction = acquire_index_transaction(root);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    const bool missing = !index_file_present(root);
    auto index = read_index(root);
    if (!index) return std::unexpected(std::move(index.error()));
    bool changed = missing || index->version != kSupportedIndexVersion || !index->legacy_visible_names_migrated;
    const bool visible_names = missing || !index->legacy_visible_names_migrated;
    seed_registered_media(root, index->entries, seeds, changed);
    AnnotateContext context{index->entries, changed, visible_names};
    annotate_entry(tree, context);
    index->version = kSupportedIndexVersion;
    index->legacy_visible_names_migrated = true;
    if (changed) return write_index_file(index_path(root), *index);
    return {};
}

Result<std::optional<BinIndexEntry>> lookup(const fs::path& root, const fs::path& path) {
    auto transaction = acquire_index_transaction(root);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    const std::string locator = locator_for_path(root, path);
    auto index = read_index(root);
    if (!index) return std::unexpected(std::move(index.error()));
    auto found = index->entries.find(locator);
    if (found == index->entries.end()) return std::optional<BinIndexEntry>();
    return std::optional<BinIndexEntry>(found->second);
}

Result<BinIndexEntry> rename(const fs::path& root, const fs::path& path, std::string_view clip_name) {
    auto transaction = acquire_index_transaction(root);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    const std::string locator = locator_for_path(root, path);
    auto index = read_index(root);
    if (!index) return std::unexpected(std::move(index.error()));
    auto found = index->entries.find(locator);
    if (found == index->entries.end()) {
        found = index->entries.emplace(locator, BinIndexEntry{stable_media_id(path.native()), std::nullopt}).first;
    }
    const std::string_view trimmed = utils::trim_unicode_space(clip_name);
    found->second.clip_name = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    index->version = kSupportedIndexVersion;
    index->legacy_visible_names_migrated = true;
    BinIndexEntry stored = found->second;
    if (auto written = write_index_file(index_path(root), *index); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return stored;
}

namespace {

Result<void> rebind_entries(const fs::path& root, const fs::path& old_path, const fs::path& new_path) {
    auto transaction = acquire_index_transaction(root);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    std::string old_rest;
    std::string new_rest;
    if (!utils::strip_path_prefix(old_path.native(), root.native(), old_rest) ||
        !utils::strip_path_prefix(new_path.native(), root.native(), new_rest)) {
        return {};
    }
    const std::string old_key = "project:" + normalized_relative(fs::path(old_rest));
    const std::string new_key = "project:" + normalized_relative(fs::path(new_rest));
    auto index = read_index(root);
    if (!index) return std::unexpected(std::move(index.error()));
    // The old key and everything below it sit together from old_key on, in
    // byte order; "project:a.mov" and "project:ab" sort among them and are
    // passed over.
    std::vector<std::string> moved;
    for (auto it = index->entries.lower_bound(old_key); it != index->entries.end(); ++it) {
        const std::string& locator = it->first;
        if (!locator.starts_with(old_key)) break;
        if (locator.size() == old_key.size() || locator[old_key.size()] == '/') moved.push_back(locator);
    }
    if (moved.empty()) return {};
    std::vector<std::pair<std::string, BinIndexEntry>> rekeyed;
    rekeyed.reserve(moved.size());
    for (const std::string& locator : moved) {
        auto node = index->entries.extract(locator);
        rekeyed.emplace_back(new_key + locator.substr(old_key.size()), std::move(node.mapped()));
    }
    for (auto& [locator, entry] : rekeyed) index->entries.insert_or_assign(std::move(locator), std::move(entry));
    return write_index_file(index_path(root), *index);
}

}  // namespace

Result<void> rebind(const fs::path& root, const fs::path& old_path, const fs::path& new_path) {
    Rebind step;
    {
        std::lock_guard lock(rebind_override_lock());
        step = rebind_override();
    }
    if (step) return step(root, old_path, new_path);
    return rebind_entries(root, old_path, new_path);
}

void set_rebind(Rebind step) {
    std::lock_guard lock(rebind_override_lock());
    rebind_override() = std::move(step);
}

Result<void> forget(const fs::path& root, const utils::Uuid& media_id) {
    auto transaction = acquire_index_transaction(root);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto index = read_index(root);
    if (!index) return std::unexpected(std::move(index.error()));
    const std::size_t before = index->entries.size();
    std::erase_if(index->entries, [&](const auto& member) { return member.second.media_id == media_id; });
    if (index->entries.size() == before) return {};
    return write_index_file(index_path(root), *index);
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
        if (!fs::is_regular_file(fs::status(index_path(old_root), ec)) || ec) return {};
        auto read = read_index(old_root);
        if (!read) return std::unexpected(std::move(read.error()));
        index = std::move(*read);
    }
    auto transaction = acquire_index_transaction(new_root);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    return write_index_file(index_path(new_root), index);
}

Result<void> copy_into_tavik_dir(const fs::path& source_root, const fs::path& managed_dir) {
    auto transaction = acquire_index_transaction(source_root);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(index_path(source_root), ec)) || ec) return {};
    auto index = read_index(source_root);
    if (!index) return std::unexpected(std::move(index.error()));
    // The staged folder is seen by no one else yet: no lock on that side.
    return write_index_file(managed_dir / "media" / "bin-index.json", *index);
}

}  // namespace tavik::commands::project::media_bin_index

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::media_bin_index::BinIndexEntry);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::media_bin_index::BinIndex);
