#include "commands/agent_tools/board.hpp"

#include <algorithm>
#include <limits>

#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::board_versions {

using nlohmann::json;

namespace {

const char* review_text(production_contract::VersionReviewStatus status) {
    switch (status) {
        case production_contract::VersionReviewStatus::approved: return "approved";
        case production_contract::VersionReviewStatus::changes_requested: return "changes_requested";
        case production_contract::VersionReviewStatus::pending: break;
    }
    return "pending";
}

}  // namespace

json read(const board::ProductionState& state, std::string_view card_id, std::uint64_t offset) {
    std::vector<const production_contract::ProductionVersion*> versions;
    for (const auto& version : state.versions) {
        if (version.shot_id == card_id) versions.push_back(&version);
    }
    std::stable_sort(versions.begin(), versions.end(),
                     [](const auto* a, const auto* b) { return a->created_at > b->created_at; });
    const production_contract::ProductionVersion* representative = nullptr;
    bool pinned = false;
    if (const auto* shot = board::team_shot(state, card_id); shot && shot->representative_version_id) {
        for (const auto* version : versions) {
            if (version->version_id == *shot->representative_version_id) {
                representative = version;
                pinned = true;
                break;
            }
        }
    }
    if (representative == nullptr && !versions.empty()) representative = versions.front();
    json page = json::array();
    const std::uint64_t total = versions.size();
    for (std::uint64_t i = offset; i < total && page.size() < 50; ++i) {
        const auto& version = *versions[i];
        std::uint64_t feedback = 0;
        for (const auto& note : state.notes) {
            if (note.shot_id == card_id && note.version_id && *note.version_id == version.version_id) ++feedback;
        }
        page.push_back(json{{"id", version.version_id},
                            {"title", version.title ? json(*version.title) : json(nullptr)},
                            {"code", version.code},
                            {"publishedFileId", version.published_file_id},
                            {"authorUserId", version.created_by_user_id},
                            {"createdAt", version.created_at},
                            {"metadataRevision",
                             version.metadata_revision ? json(*version.metadata_revision) : json(nullptr)},
                            {"reviewStatus", review_text(version.review_status)},
                            {"reviewStatusRevision", version.review_status_revision},
                            {"feedbackCount", feedback}});
    }
    const std::uint64_t length = page.size();
    const std::uint64_t next =
        offset > std::numeric_limits<std::uint64_t>::max() - length ? std::numeric_limits<std::uint64_t>::max()
                                                                     : offset + length;
    return json{{"versions", std::move(page)},
                {"versionsTotal", total},
                {"nextVersionsOffset", next < total ? json(next) : json(nullptr)},
                {"representativeVersionId", representative ? json(representative->version_id) : json(nullptr)},
                {"representativeIsPinned", pinned}};
}

}  // namespace tavik::commands::agent_tools::board_versions
