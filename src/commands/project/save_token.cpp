#include "commands/project/save_token.hpp"

#include <algorithm>
#include <utility>

#include "commands/project/project_sync_timeline_operations.hpp"
#include "state/app/project_domain.hpp"
#include "state/timeline_action.hpp"
#include "types/project.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project {

namespace {

// The content a save writes, minus everything that is not content: the
// file path and dates, the unsaved flag and each item's machine-local cache
// pointers (a proxy finishing during a save must not make it look stale).
struct ContentFingerprint {
    const types::ProjectState& project;
};

class Sha256Sink final : public json::ByteSink {
public:
    explicit Sha256Sink(utils::Sha256& hasher) : hasher_(hasher) {}
    void write(std::string_view bytes) override { hasher_.update(bytes); }

private:
    utils::Sha256& hasher_;
};

}  // namespace

}  // namespace tavik::commands::project

template <>
struct tavik::json::Codec<tavik::commands::project::ContentFingerprint> {
    template <class W>
    static bool write(W& w, const tavik::commands::project::ContentFingerprint& f) {
        const tavik::types::ProjectState& p = f.project;
        w.begin_object();
        if (!w.key("project_name") || !Codec<std::string>::write(w, p.project_info.name)) return false;
        if (!w.key("media_items")) return false;
        w.begin_array();
        for (const tavik::types::MediaItem& item : p.media_items) {
            // One stripped copy at a time, so the fingerprint never holds a
            // second media list.
            if (!Codec<tavik::types::MediaItem>::write(w, tavik::types::without_cache_pointers(item))) return false;
        }
        w.end_array();
        if (!w.key("media_folders") || !Codec<std::vector<tavik::types::MediaFolder>>::write(w, p.media_folders)) {
            return false;
        }
        if (!w.key("project_settings") || !Codec<tavik::types::ProjectSettings>::write(w, p.project_settings)) {
            return false;
        }
        if (!w.key("sequences") || !Codec<std::vector<tavik::types::Sequence>>::write(w, p.sequences)) return false;
        if (!w.key("active_sequence_id") ||
            !Codec<std::optional<tavik::utils::Uuid>>::write(w, p.active_sequence_id)) {
            return false;
        }
        w.end_object();
        return true;
    }
};

namespace tavik::commands::project {

Result<ProjectSaveToken> ProjectSaveToken::capture(const types::ProjectState& project) {
    // Streamed into the hasher: the fingerprint of a large project is never
    // held as text.
    utils::Sha256 hasher;
    Sha256Sink sink(hasher);
    if (auto written = json::write_text(sink, ContentFingerprint{project}); !written) {
        return std::unexpected(TavikError::serialization(written.error().to_string()));
    }
    ProjectSaveToken token;
    token.digest = hasher.finish();
    return token;
}

Result<ProjectSaveToken> ProjectSaveToken::capture_with_edits(state::app::ProjectDomain& domain,
                                                              const types::ProjectState& project) {
    auto token = capture(project);
    if (!token) return token;
    {
        auto journal = domain.timeline_journal();
        // The entries of an open drag would be committed after the save
        // acknowledged them; refuse and let the caller retry.
        if (journal->has_live_edits()) {
            return std::unexpected(
                TavikError::edit_rejected("A live edit is still in progress; save will retry after its final command"));
        }
        journal->bind(project);
        token->edits = journal->entries();
    }
    auto portable = project_sync_timeline_operations::portable_edits(project, token->edits);
    if (!portable) return std::unexpected(std::move(portable.error()));
    token->portable_edits = std::move(*portable);
    return token;
}

Result<bool> ProjectSaveToken::matches(const ProjectSaveToken& token, const types::ProjectState& project) {
    auto live = capture(project);
    if (!live) return std::unexpected(std::move(live.error()));
    return std::ranges::equal(live->digest, token.digest);
}

}  // namespace tavik::commands::project
