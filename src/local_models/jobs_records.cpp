#include "local_models/jobs_records.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/error.hpp"
#include "local_models/guarded_files.hpp"
#include "local_models/package_rules.hpp"
#include "utils/font_util.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

using tavik::local_models::jobs::LocalJob;
using tavik::local_models::jobs::LocalJobOwner;
using tavik::local_models::jobs::LocalTaskRecord;

template <>
struct tavik::json::Codec<LocalTaskRecord> : tavik::json::Record<LocalTaskRecord, "LocalTaskRecord"> {
    static constexpr auto fields = std::tuple{
        field<"task_id">(&LocalTaskRecord::task_id),
        field<"type">(&LocalTaskRecord::type),
        field<"status">(&LocalTaskRecord::status),
        field<"session_id">(&LocalTaskRecord::session_id),
        field<"progress">(&LocalTaskRecord::progress),
        field<"progress_message">(&LocalTaskRecord::progress_message),
        field<"result_url">(&LocalTaskRecord::result_url),
        field<"result_metadata">(&LocalTaskRecord::result_metadata),
        field<"params">(&LocalTaskRecord::params),
        field<"error">(&LocalTaskRecord::error),
        field<"created_at">(&LocalTaskRecord::created_at),
        field<"updated_at">(&LocalTaskRecord::updated_at),
    };
};

template <>
struct tavik::json::Codec<LocalJobOwner> : tavik::json::Record<LocalJobOwner, "LocalJobOwner"> {
    static constexpr auto fields = std::tuple{
        field<"project_id">(&LocalJobOwner::project_id),
        field<"account_id">(&LocalJobOwner::account_id),
        field<"server_origin">(&LocalJobOwner::server_origin),
    };
};

template <>
struct tavik::json::Codec<LocalJob> : tavik::json::Record<LocalJob, "LocalJob"> {
    static constexpr auto fields = std::tuple{
        field<"record">(&LocalJob::record),
        field<"project_root">(&LocalJob::project_root),
        field<"owner">(&LocalJob::owner),
    };
};


namespace tavik::local_models::jobs {
namespace {

namespace fs = std::filesystem;

constexpr GuardedFileTexts kJournalTexts{
    .linked = "Linked local journal paths are not supported",
    .open_failed_prefix = "Cannot read local journal ",
    .not_regular_or_too_large = "Local journal file is not regular or exceeds size limit",
    .too_large = "Local journal file exceeds size limit",
    .no_parent = "Local journal destination has no parent",
    .staging_prefix = ".local-job-",
    .create_failed_prefix = "Cannot create local journal staging file: ",
    .publish_failed_prefix = "Cannot publish local journal entry: ",
};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

JobResult<void> LocalJobOwner::validate() const {
    const bool project_ok = !is_blank(project_id);
    const bool local = !account_id && !server_origin;
    const bool signed_in = account_id && server_origin && !is_blank(*account_id) && !is_blank(*server_origin);
    if (!project_ok || !(local || signed_in)) {
        return std::unexpected(std::string("Local task requires a project ID and matching account/server authority"));
    }
    return {};
}

bool is_active_status(std::string_view status) {
    return status == "pending" || status == "assigned" || status == "running";
}

bool is_known_status(std::string_view status) {
    return is_active_status(status) || status == "completed" || status == "failed" || status == "cancelled";
}

JobResult<std::string> encode_job(const LocalJob& job) {
    auto text = json::to_text(job);
    if (!text) return std::unexpected(text.error().to_string());
    return std::move(*text);
}

JobResult<LocalJob> decode_job(std::string_view text) {
    auto job = json::from_text<LocalJob>(text);
    if (!job) return std::unexpected(job.error().to_string());
    return std::move(*job);
}

nlohmann::json record_to_value(const LocalTaskRecord& record) {
    // The record's strings were read as UTF-8 and its numbers are finite, so
    // the tree always forms.
    auto tree = json::to_value(record);
    return tree ? std::move(*tree) : nlohmann::json();
}

JobResult<void> reject_link(const fs::path& path) { return reject_link_with(path, kJournalTexts); }

JobResult<std::string> read_bounded(const fs::path& path, std::uint64_t limit) {
    return read_bounded_with(path, limit, kJournalTexts);
}

JobResult<void> write_atomic(const fs::path& path, std::string_view bytes) {
    return write_atomic_with(path, bytes, kJournalTexts);
}

bool valid_device_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!is_lower_hex(c)) return false;
    }
    return true;
}

JobResult<std::string> load_device_id(const fs::path& root) {
    const fs::path file = root / "device_id";
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected("Cannot read local device ID: " + os_error_text(errno));
        std::string fresh = utils::Uuid::v4().to_simple_string();
        if (auto written = write_atomic(file, fresh); !written) return std::unexpected(written.error());
        return fresh;
    }
    auto bytes = read_bounded(file, kDeviceIdByteLimit);
    if (!bytes) return bytes;
    if (!fonts::is_valid_utf8(*bytes)) return std::unexpected(std::string("Corrupt local device ID"));
    if (!valid_device_id(*bytes)) {
        return std::unexpected(std::string("Corrupt local device ID; refusing to replace task ownership"));
    }
    return bytes;
}

JobResult<std::string> job_file_name(std::string_view task_id, std::string_view device_id) {
    constexpr std::string_view kPrefix = "local-";
    const auto malformed = [] { return std::unexpected(std::string("Malformed local task ID")); };
    if (!task_id.starts_with(kPrefix)) return malformed();
    const std::string_view rest = task_id.substr(kPrefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return malformed();
    const std::string_view device = rest.substr(0, dash);
    if (!valid_device_id(device)) return std::unexpected(std::string("Malformed local task device ID"));
    const std::string_view uuid_text = rest.substr(dash + 1);
    const auto uuid = utils::Uuid::parse(uuid_text);
    // RFC 4122 variant: the two high bits of byte 8 are 10.
    if (!uuid || uuid->version() != 4 || (uuid->bytes()[8] & 0xC0) != 0x80 || uuid->to_string() != uuid_text) {
        return malformed();
    }
    if (device != device_id) return std::unexpected(std::string("Local task belongs to another device"));
    return std::string(task_id) + ".json";
}

JobResult<std::string> canonical_project(const fs::path& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected("Cannot resolve local task project: " + ec.message());
    if (!fs::is_directory(canonical, ec)) {
        return std::unexpected(std::string("Local task project root must be a directory"));
    }
    std::string text = canonical.string();
    if (!fonts::is_valid_utf8(text)) return std::unexpected(std::string("Local task project path is not valid UTF-8"));
    return text;
}

std::string now_updated_at() {
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

}  // namespace tavik::local_models::jobs
