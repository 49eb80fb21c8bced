#pragma once
// The media bin index of a project folder, .tavik/media/bin-index.json: for
// every media location, the two things a folder scan cannot see on disk, the
// stable media id the project refers to and the clip name the user gave it.
// Every access is one transaction under a process-wide lock and a per-project
// lock file (so other processes on the same project wait too); nothing is
// cached between transactions.
//
//   locators: "project:<relative/path>"  a file inside the project folder
//             "reference:<media id>"     media that stay outside it

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "persistence/media/media_bin_index_rebind.hpp"
#include "base/error.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "types/project_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::media_bin_index {

inline constexpr std::uint32_t kSupportedIndexVersion = 1;

struct BinIndexEntry {
    utils::Uuid media_id;
    std::optional<std::string> clip_name;  // none: the file name is shown
    friend bool operator==(const BinIndexEntry&, const BinIndexEntry&) = default;
};

struct BinIndex {
    std::uint32_t version = kSupportedIndexVersion;
    bool legacy_visible_names_migrated = false;
    std::map<std::string, BinIndexEntry> entries;  // by locator
    friend bool operator==(const BinIndex&, const BinIndex&) = default;
};

// What a caller knows of one registered media item; lives in memory only.
struct MediaBinSeed {
    std::string file_path;
    std::optional<std::string> clip_name;
    utils::Uuid id;
};

MediaBinSeed seed_of(const types::MediaItem& item);
std::vector<MediaBinSeed> seeds_of(const std::vector<types::MediaItem>& items);

// `root`/.tavik/media/bin-index.json
std::filesystem::path index_path(const std::filesystem::path& root);

// One index transaction on a project: the process-wide lock and the
// project's exclusive lock file, released (in that order) when it ends.
class IndexTransactionLock {
public:
    IndexTransactionLock(IndexTransactionLock&& other) noexcept;
    IndexTransactionLock& operator=(IndexTransactionLock&&) = delete;
    IndexTransactionLock(const IndexTransactionLock&) = delete;
    IndexTransactionLock& operator=(const IndexTransactionLock&) = delete;
    ~IndexTransactionLock();

private:
    friend Result<IndexTransactionLock> acquire_index_transaction(const std::filesystem::path& root);
    IndexTransactionLock(std::unique_lock<std::mutex> process, int fd) : process_(std::move(process)), fd_(fd) {}
    std::unique_lock<std::mutex> process_;
    int fd_ = -1;
};

// Waits as long as needed. Io "resolve MediaBin index root {}: {}", "create
// MediaBin lock directory: {}", "open MediaBin index lock: {}", "lock
// MediaBin index: {}". Lock files live in the per-user runtime folder.
Result<IndexTransactionLock> acquire_index_transaction(const std::filesystem::path& root);

// The index, empty (version 1, no entries) when the file's metadata cannot
// be read. Io "read {}: {}"; ProjectCorrupted "invalid MediaBin index {}: {}"
// or "MediaBin index version {} is newer than supported version 1". Takes no
// lock: callers hold a transaction.
Result<BinIndex> read_index(const std::filesystem::path& root);

// The written form: pretty (two spaces), members in declaration order,
// entries by the byte order of their locators, one final line feed.
Result<std::string> index_text(const BinIndex& index);

// Writes `index` to `path` through the sibling "<name>.tmp.<pid>", flushed
// and renamed over it. Io "create {}: {}" (folder or temporary), "write {}:
// {}", "rename {}: {}". Takes no lock: callers hold a transaction.
Result<void> write_index_file(const std::filesystem::path& path, const BinIndex& index);

// The components of `relative` as text joined with "/": repeated and
// trailing separators and inner "." vanish, a leading "." and ".." stay.
std::string normalized_relative(const std::filesystem::path& relative);

// `path` below `root`, compared component by component, else after
// resolving both; none when it lies outside (or cannot be resolved).
std::optional<std::filesystem::path> project_relative_path(const std::filesystem::path& root,
                                                           const std::filesystem::path& path);

// "project:" + the normalized relative path inside the folder; otherwise
// "reference:" + the id of the first import record of that original path,
// or the file's stable media id.
std::string locator_for_path(const std::filesystem::path& root, const std::filesystem::path& path);

// Brings `entries` into line with the registered media: per locator the
// seed with the smallest id is authoritative; a stored id that no seed of
// its locator carries is replaced (audit "bin-id-converged"). Sets
// `changed` when anything changed. No lock, no file access.
void seed_registered_media(const std::filesystem::path& root, std::map<std::string, BinIndexEntry>& entries,
                           const std::vector<MediaBinSeed>& seeds, bool& changed);

struct AnnotateContext {
    std::map<std::string, BinIndexEntry>& entries;
    bool& changed;
    bool visible_names;  // new entries take the file's visible name as clip name
};

// Labels one scan entry and its children with the stored id and clip name,
// adding members for files the index does not know yet. No lock.
void annotate_entry(types::MediaEntry& entry, AnnotateContext& context);

// One transaction: stores the registered media.
Result<void> persist_seeds(const std::filesystem::path& root, const std::vector<MediaBinSeed>& seeds);

// One transaction: stores the registered media and labels the scan tree in
// place; the file is written (version 1, migrated) when anything changed.
Result<void> sync_and_annotate_with_seeds(const std::filesystem::path& root, types::MediaEntry& tree,
                                          const std::vector<MediaBinSeed>& seeds);

// One transaction: the member stored for the file at `path`, if any.
Result<std::optional<BinIndexEntry>> lookup(const std::filesystem::path& root, const std::filesystem::path& path);

// One transaction: sets the clip name of the media at `path` (trimmed; none
// when only white space remains), adding a member with the stable id when
// there is none; always writes. Answers the stored member.
Result<BinIndexEntry> rename(const std::filesystem::path& root, const std::filesystem::path& path,
                             std::string_view clip_name);

// One transaction: drops every member bound to `media_id`; writes only when
// one went.
Result<void> forget(const std::filesystem::path& root, const utils::Uuid& media_id);

// Sets each item's clip name from the index entry of its location (none
// clears it); ids are not touched and nothing is written. One transaction.
Result<void> overlay_media_items(const std::filesystem::path& root, std::vector<types::MediaItem>& items);

// overlay_media_items on the project's media items.
Result<types::ProjectState> overlay_project(const std::filesystem::path& root, types::ProjectState project);

// Save As into another folder: the index of `old_root`, read (and checked)
// in a transaction on `old_root`, then written atomically in a transaction on
// `new_root`; the two are never held together. Nothing without an index at
// `old_root`, or when both roots are one folder (compared canonically, so a
// folder reached through a link is never copied onto itself). The errors of
// the folder comparison, the transactions, the reader and the write.
// Blocking.
Result<void> copy_for_save_as(const std::filesystem::path& old_root, const std::filesystem::path& new_root);

// Save a Copy: the index of `source_root`, read (and checked) in a
// transaction on it, written as `media/bin-index.json` inside
// `managed_dir`, a `.tavik` folder being staged that no one else sees yet.
// Nothing without an index at `source_root`. Io "create {}: {}" / "write
// {}: {}" besides the transaction's and the reader's errors. Blocking.
Result<void> copy_into_tavik_dir(const std::filesystem::path& source_root, const std::filesystem::path& managed_dir);

}  // namespace tavik::commands::project::media_bin_index

template <>
struct tavik::json::Codec<tavik::commands::project::media_bin_index::BinIndexEntry>
    : tavik::json::Record<tavik::commands::project::media_bin_index::BinIndexEntry, "BinIndexEntry"> {
    using T = tavik::commands::project::media_bin_index::BinIndexEntry;
    static constexpr auto fields = std::tuple{field<"media_id">(&T::media_id), field<"clip_name">(&T::clip_name)};
};

template <>
struct tavik::json::Codec<tavik::commands::project::media_bin_index::BinIndex>
    : tavik::json::Record<tavik::commands::project::media_bin_index::BinIndex, "BinIndex"> {
    using T = tavik::commands::project::media_bin_index::BinIndex;
    static constexpr auto fields =
        std::tuple{field<"version">(&T::version),
                   field<"legacy_visible_names_migrated">(&T::legacy_visible_names_migrated).with_default(),
                   field<"entries">(&T::entries).with_default()};
};

// Compiled once, in media_bin_index.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::media_bin_index::BinIndexEntry);
TAVIK_JSON_EXTERN(tavik::commands::project::media_bin_index::BinIndex);
