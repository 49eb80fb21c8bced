#include "commands/published_file_sync.hpp"

#include <algorithm>

#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"
#include "utils/url.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::published_files::PublishedFileSnapshot);

namespace tavik::commands::published_files {

namespace {

std::unexpected<std::string> refused_with(std::string message) { return std::unexpected(std::move(message)); }

bool blank(std::string_view text) { return utils::trim_unicode_space(text).empty(); }

bool lowercase_sha256(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool present_and_not_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

Checked<PublishedFileSnapshot> parse_snapshot(std::string_view text, std::string_view label) {
    auto read = json::from_text<PublishedFileSnapshot>(text);
    if (!read) {
        return refused_with("invalid Published File " + std::string(label) + " response: " + read.error().to_string());
    }
    return std::move(*read);
}

Checked<> validate_safe_id(std::string_view value, std::string_view label) {
    const bool safe = !value.empty() && utils::trim_unicode_space(value) == value && value.size() <= kSafeIdMaxBytes &&
                      !utils::has_control_character(value);
    if (!safe) return refused_with(std::string(label) + " must be a trimmed safe ID");
    return {};
}

Checked<> validate_snapshot_for_authority(const PublishedFileSnapshot& snapshot, std::string_view project_id,
                                          const std::optional<std::string>& owner_team_id,
                                          const std::optional<std::string>& expected_published_file_id,
                                          std::span<const PublishedFileStatus> accepted) {
    if (auto ok = validate_safe_id(snapshot.published_file_id, "Published File ID"); !ok) return ok;
    if (auto ok = validate_safe_id(snapshot.project_id, "Project ID"); !ok) return ok;
    if (snapshot.owner_team_id) {
        if (auto ok = validate_safe_id(*snapshot.owner_team_id, "owner Team ID"); !ok) return ok;
    }
    if (auto ok = validate_safe_id(snapshot.transfer_id, "transfer ID"); !ok) return ok;
    if (auto ok = validate_safe_id(snapshot.created_by_user_id, "creator user ID"); !ok) return ok;
    if (snapshot.project_id != project_id || snapshot.owner_team_id != owner_team_id) {
        return refused_with("Published File Project or Team identity mismatch");
    }
    if (expected_published_file_id && snapshot.published_file_id != *expected_published_file_id) {
        return refused_with("Published File identity mismatch");
    }
    if (snapshot.authority != "team-remote") return refused_with("Published File authority must be team-remote");
    if (std::find(accepted.begin(), accepted.end(), snapshot.status) == accepted.end()) {
        return refused_with("Published File lifecycle response is out of order");
    }
    if (blank(snapshot.display_name) || blank(snapshot.content_type)) {
        return refused_with("Published File name and content type must be non-blank");
    }
    if (!lowercase_sha256(snapshot.content_hash)) {
        return refused_with("Published File content hash must be a lowercase SHA-256");
    }
    if (snapshot.size_bytes > kTransferLimitBytes) return refused_with("Published File exceeds the 5 GiB transfer limit");
    if (blank(snapshot.created_at) || blank(snapshot.updated_at)) {
        return refused_with("Published File timestamps must be non-blank");
    }
    if (snapshot.status == PublishedFileStatus::ready &&
        !(present_and_not_empty(snapshot.verified_at) && present_and_not_empty(snapshot.ready_at))) {
        return refused_with("ready Published File requires verification and ready timestamps");
    }
    return {};
}

Checked<std::string> normalize_server(std::string_view url) {
    constexpr std::string_view kInvalid = "Invalid Published File server URL";
    auto parsed = utils::parse_url(url);
    if (!parsed) return refused_with(std::string(kInvalid));
    const bool usable = (parsed->scheme == "https" || parsed->scheme == "http") && parsed->username.empty() &&
                        parsed->password.empty() && !parsed->query && !parsed->fragment;
    if (!usable) return refused_with(std::string(kInvalid));
    std::string text = parsed->href();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

Checked<> validate_sync_policy(const std::optional<std::string>& sync_account,
                               const std::optional<std::string>& sync_server, std::string_view account,
                               std::string_view server) {
    if (!sync_account) return refused_with("Published Files require Project Sync");
    if (!sync_server) return refused_with("Published Files have no Project Sync server");
    if (account == *sync_account) {
        auto synced = normalize_server(*sync_server);
        if (!synced) return std::unexpected(std::move(synced.error()));
        auto carried = normalize_server(server);
        if (!carried) return std::unexpected(std::move(carried.error()));
        if (*synced == *carried) return {};
    }
    return refused_with("Published File account or server does not match Project Sync");
}

}  // namespace tavik::commands::published_files
