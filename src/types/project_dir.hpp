#pragma once
// The records that describe a project folder to the page (the scan tree, the
// files-changed event) and how each media file entered the project (import
// records, one file each under `.tavik/assets-meta`).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

struct stat;

namespace tavik::types {

enum class MediaEntryKind { File, Symlink, Directory };

// One node of the project-folder tree; only ever written.
struct MediaEntry {
    std::string path;
    std::string relative_path;  // empty for the project folder itself
    std::string name;           // last component, invalid bytes replaced by U+FFFD
    std::optional<utils::Uuid> media_id;
    std::optional<std::string> clip_name;
    MediaEntryKind kind = MediaEntryKind::File;
    bool is_in_project_root = false;
    std::optional<std::string> symlink_target;
    std::optional<std::string> original_path;
    bool missing = false;
    std::uint64_t size = 0;
    json::UtcDateTime modified;
    std::optional<std::vector<MediaEntry>> children;  // folders only

    friend bool operator==(const MediaEntry&, const MediaEntry&) = default;
};

enum class ImportMode { Link, Copy, Reference };

struct ImportRecord {
    utils::Uuid media_id;
    ImportMode mode = ImportMode::Link;
    json::UtcDateTime imported_at;
    std::string original_path;
    std::optional<std::string> project_relative_path;  // the link inside the project
    std::optional<std::string> source_volume;          // kept as read

    friend bool operator==(const ImportRecord&, const ImportRecord&) = default;
};

enum class ProjectFilesChangeKind { Created, Modified, Removed };

// The payload of "project:files-changed": one kind for all its paths.
struct ProjectFilesEvent {
    std::vector<std::string> paths;
    ProjectFilesChangeKind kind = ProjectFilesChangeKind::Modified;

    friend bool operator==(const ProjectFilesEvent&, const ProjectFilesEvent&) = default;
};

// The modification time of `metadata` in UTC; the epoch when it lies before
// 1970 or beyond what a UtcDateTime holds.
json::UtcDateTime metadata_modified_or_epoch(const struct ::stat& metadata);
json::UtcDateTime modified_or_epoch(std::int64_t seconds, std::int64_t nanoseconds);

// `name` under the full Unicode lower-case mapping (root locale), as UTF-8.
std::string lower_case_name(std::string_view name);
// Folders first, then files and links; within each, lower-cased names by
// their UTF-8 bytes; equal keys keep their order.
void sort_entries(std::vector<MediaEntry>& entries);

// One unlisted-file entry per `reference` record, in record order, looked up
// on disk (following links); what cannot be reached is `missing`.
std::vector<MediaEntry> reference_entries(const std::vector<ImportRecord>& records);

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::MediaEntryKind> : Enum<types::MediaEntryKind, "MediaEntryKind"> {
    using K = types::MediaEntryKind;
    static constexpr auto variants = names<K>(
        {{K::File, "file"}, {K::Symlink, "symlink"}, {K::Directory, "directory"}});
};

template <>
struct Codec<types::ImportMode> : Enum<types::ImportMode, "ImportMode"> {
    using M = types::ImportMode;
    static constexpr auto variants =
        names<M>({{M::Link, "link"}, {M::Copy, "copy"}, {M::Reference, "reference"}});
};

template <>
struct Codec<types::ProjectFilesChangeKind>
    : Enum<types::ProjectFilesChangeKind, "ProjectFilesChangeKind"> {
    using K = types::ProjectFilesChangeKind;
    static constexpr auto variants = names<K>(
        {{K::Created, "created"}, {K::Modified, "modified"}, {K::Removed, "removed"}});
};

template <>
struct Codec<types::MediaEntry> : Record<types::MediaEntry, "MediaEntry"> {
    using E = types::MediaEntry;
    static constexpr auto fields = std::tuple{
        field<"path">(&E::path),
        field<"relative_path">(&E::relative_path),
        field<"name">(&E::name),
        field<"media_id">(&E::media_id),
        field<"clip_name">(&E::clip_name),
        field<"kind">(&E::kind),
        field<"is_in_project_root">(&E::is_in_project_root),
        field<"symlink_target">(&E::symlink_target),
        field<"original_path">(&E::original_path),
        field<"missing">(&E::missing),
        field<"size">(&E::size),
        field<"modified">(&E::modified),
        field<"children">(&E::children),
    };
    static std::optional<Error> unwritable(const types::MediaEntry& entry);

    template <class W>
    static bool write(W& w, const types::MediaEntry& entry) {
        if (auto e = unwritable(entry)) return w.fail(std::move(*e));
        return Record::write(w, entry);
    }
};

// Array form: the first four values required, the last two may be left off.
template <>
struct Codec<types::ImportRecord> : Record<types::ImportRecord, "ImportRecord"> {
    using R = types::ImportRecord;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&R::media_id),
        field<"mode">(&R::mode),
        field<"imported_at">(&R::imported_at),
        field<"original_path">(&R::original_path),
        field<"project_relative_path">(&R::project_relative_path).with_default(),
        field<"source_volume">(&R::source_volume).with_default(),
    };
    static std::optional<Error> unwritable(const types::ImportRecord& record);

    template <class W>
    static bool write(W& w, const types::ImportRecord& record) {
        if (auto e = unwritable(record)) return w.fail(std::move(*e));
        return Record::write(w, record);
    }
};

template <>
struct Codec<types::ProjectFilesEvent> : Record<types::ProjectFilesEvent, "ProjectFilesEvent"> {
    using P = types::ProjectFilesEvent;
    static constexpr auto fields = std::tuple{
        field<"paths">(&P::paths),
        field<"kind">(&P::kind),
    };
    static std::optional<Error> unwritable(const types::ProjectFilesEvent& event);

    template <class W>
    static bool write(W& w, const types::ProjectFilesEvent& event) {
        if (auto e = unwritable(event)) return w.fail(std::move(*e));
        return Record::write(w, event);
    }
};

}  // namespace tavik::json

// Compiled once, in project_dir.cpp.
TAVIK_JSON_EXTERN(tavik::types::MediaEntry);
TAVIK_JSON_EXTERN(tavik::types::ImportRecord);
TAVIK_JSON_EXTERN(tavik::types::ProjectFilesEvent);
