#pragma once
// The descriptive text saved for a media file of a project: a description,
// tags and a transcript, one small record per media path in
// `.tavik/describe/<key>.json`. Each record carries the file's size and
// modification time, so it stops applying as soon as the file changes.
//
// The key is the BLAKE3 of the canonical path's bytes (the path as given
// when it cannot be resolved): two spellings of one existing file share a
// record, a missing file is keyed by its literal path. The media id a path
// gets when nobody gave it one, `stable_media_id`, lives beside this in
// media_identity.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "persistence/media/media_identity.hpp"
#include "base/error.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project::describe_index {

inline constexpr std::uint32_t kDescribeVersion = 1;
inline constexpr std::string_view kDescribeReadyEvent = "media-describe-ready";

struct DescribeFields {
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::optional<std::string> transcript;
    friend bool operator==(const DescribeFields&, const DescribeFields&) = default;
};

// The persisted record.
struct DescribeRecord {
    std::uint32_t version = kDescribeVersion;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::optional<std::string> transcript;
    friend bool operator==(const DescribeRecord&, const DescribeRecord&) = default;
};

// The payload of "media-describe-ready".
struct DescribeReadyPayload {
    std::string path;  // as the request gave it
    std::string description;
    std::vector<std::string> tags;
    std::optional<std::string> transcript;
    friend bool operator==(const DescribeReadyPayload&, const DescribeReadyPayload&) = default;
};

struct Fingerprint {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// `<root>/.tavik/describe/<key>.json`; nothing is created.
std::filesystem::path record_path(const std::filesystem::path& root, const std::filesystem::path& media);

// (size, mtime in ns) with links followed: (0, 0) when the file cannot be
// examined, mtime 0 before the epoch or beyond what 64 bits hold.
Fingerprint fingerprint(const std::filesystem::path& media);

// The fields of a valid, version 1 record whose fingerprint matches the
// file now; none for anything else (the stale record stays on disk).
std::optional<DescribeFields> read_describe(const std::filesystem::path& root, const std::filesystem::path& media);

// Under the folder's workspace lock (tried, never waited for): writes the
// record with the file's fingerprint now, atomically. The lock's error,
// EditRejected when this process holds it, Io with the system error's text.
Result<void> write_describe(const std::filesystem::path& root, const std::filesystem::path& media,
                            const DescribeFields& fields);

// Description and tags replaced; the transcript only when the record has one.
void apply_describe(types::MediaItem& item, const DescribeFields& fields);

// Copies the record of `old_media` to the record path of `new_media` when
// the two differ and the old one exists; the old record stays. Never fails.
void rekey_describe_record(const std::filesystem::path& root, const std::filesystem::path& old_media,
                           const std::filesystem::path& new_media);

Result<void> register_describe_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::describe_index

template <>
struct tavik::json::Codec<tavik::commands::project::describe_index::DescribeRecord>
    : tavik::json::Record<tavik::commands::project::describe_index::DescribeRecord, "DescribeRecord"> {
    using T = tavik::commands::project::describe_index::DescribeRecord;
    static constexpr auto fields = std::tuple{
        field<"version">(&T::version),
        field<"size">(&T::size),
        field<"mtime_ns">(&T::mtime_ns),
        field<"description">(&T::description),
        field<"tags">(&T::tags).with_default(),
        field<"transcript">(&T::transcript),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project::describe_index::DescribeReadyPayload>
    : tavik::json::Record<tavik::commands::project::describe_index::DescribeReadyPayload, "DescribeReadyPayload"> {
    using T = tavik::commands::project::describe_index::DescribeReadyPayload;
    static constexpr auto fields = std::tuple{
        field<"path">(&T::path),
        field<"description">(&T::description),
        field<"tags">(&T::tags),
        field<"transcript">(&T::transcript),
    };
};

// Compiled once, in describe_index.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::describe_index::DescribeRecord);
TAVIK_JSON_EXTERN(tavik::commands::project::describe_index::DescribeReadyPayload);
