#pragma once
// The local task journal's records and file primitives.
//
// Every local generation task of this device is one small JSON file,
// `{task id}.json`, in the journal folder `jobs` of the library's data
// folder. An entry (`LocalJob`) joins the task record the page receives
// (`LocalTaskRecord`), the canonical folder of the project it belongs to and
// its owner (`LocalJobOwner`): the project and, in a synced project, the
// signed-in account and its server. Task ids embed this device's id, so an
// entry copied in from another device's journal is never mistaken for ours.
//
// Reads and writes go through the guarded primitives below: links refused,
// reads capped, writes atomic through `.local-job-{uuid}.tmp`. Every failure
// is an English message the callers pass on unchanged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::local_models::jobs {

template <class T>
using JobResult = std::expected<T, std::string>;

inline constexpr std::uint64_t kJobEntryByteLimit = 8 * 1024 * 1024;
inline constexpr std::uint64_t kDeviceIdByteLimit = 32;

struct LocalTaskRecord {
    std::string task_id;
    std::string type;
    std::string status;
    std::optional<std::string> session_id;
    std::optional<double> progress;
    std::optional<std::string> progress_message;
    std::optional<std::string> result_url;
    std::optional<nlohmann::json> result_metadata;
    std::optional<nlohmann::json> params;
    std::optional<std::string> error;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const LocalTaskRecord&, const LocalTaskRecord&) = default;
};

struct LocalJobOwner {
    std::string project_id;
    std::optional<std::string> account_id;
    std::optional<std::string> server_origin;

    // A non-blank project id, and account and server both absent or both
    // non-blank: "Local task requires a project ID and matching
    // account/server authority".
    JobResult<void> validate() const;
    bool signed_in() const { return account_id.has_value(); }
    // Byte-exact, absent equal only to absent.
    friend bool operator==(const LocalJobOwner&, const LocalJobOwner&) = default;
};

struct LocalJob {
    LocalTaskRecord record;
    std::string project_root;
    LocalJobOwner owner;

    friend bool operator==(const LocalJob&, const LocalJob&) = default;
};

// "pending", "assigned", "running".
bool is_active_status(std::string_view status);
// The three active ones and "completed", "failed", "cancelled".
bool is_known_status(std::string_view status);

// Compact JSON, keys in the order of the records, absent values as null.
JobResult<std::string> encode_job(const LocalJob& job);
// The parser's message on failure (trailing text included).
JobResult<LocalJob> decode_job(std::string_view text);
// The record alone, as the page receives it.
nlohmann::json record_to_value(const LocalTaskRecord& record);

// "Linked local journal paths are not supported" for a symbolic link.
JobResult<void> reject_link(const std::filesystem::path& path);
JobResult<std::string> read_bounded(const std::filesystem::path& path, std::uint64_t limit);
JobResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Exactly 32 bytes of 0-9 and a-f.
bool valid_device_id(std::string_view text);
// The journal's device id, made once when the file is missing and never
// replaced: every task id and entry name embeds it.
JobResult<std::string> load_device_id(const std::filesystem::path& root);

// The file name of a task id's entry, once its form ("local-", a device id,
// "-", a lower-case hyphenated version-4 UUID) and its device are checked.
// Nothing is read: a task id of another device never reaches the disk.
JobResult<std::string> job_file_name(std::string_view task_id, std::string_view device_id);

// The project folder's canonical path: a directory, valid UTF-8.
JobResult<std::string> canonical_project(const std::filesystem::path& path);

// Now as RFC 3339 in UTC with exactly three fractional digits and "Z".
std::string now_updated_at();

}  // namespace tavik::local_models::jobs
