#include "persistence/convert/timeline_snapshot_text.hpp"

#include <cstdint>
#include <utility>

#include "persistence/convert/convert_legacy_state.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project {

namespace {

// The snapshot as timeline_persistence lays it out; other keys are skipped,
// as the tree road skips them.
struct StoredSnapshot {
    std::int64_t version = 0;
    types::ProjectSettings project_settings;
    std::vector<types::Sequence> sequences;
    std::optional<utils::Uuid> active_sequence_id;
};

// A \u escape of a UTF-16 surrogate anywhere, paired or not (and a false
// alarm after an escaped backslash). The tree parser refuses a lone one even
// in a value the text reader only skips; the catalogue's writers never
// escape text beyond the control characters, so such a text is left whole
// to the tree road.
bool has_surrogate_escape(std::string_view text) {
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
        if (at + 3 >= text.size()) return false;
        const char high = text[at + 2];
        const char next = text[at + 3];
        if ((high == 'd' || high == 'D') &&
            ((next >= '8' && next <= '9') || (next >= 'a' && next <= 'f') || (next >= 'A' && next <= 'F'))) {
            return true;
        }
    }
    return false;
}

}  // namespace

}  // namespace tavik::commands::project

template <>
struct tavik::json::Codec<tavik::commands::project::StoredSnapshot>
    : tavik::json::Record<tavik::commands::project::StoredSnapshot, "TimelineSnapshot"> {
    using S = tavik::commands::project::StoredSnapshot;
    static constexpr auto fields = std::tuple{
        field<"version">(&S::version),
        field<"project_settings">(&S::project_settings),
        field<"sequences">(&S::sequences),
        field<"active_sequence_id">(&S::active_sequence_id).skip_if_absent(),
    };
};

namespace tavik::commands::project {

std::optional<TimelineSnapshotRecords> read_timeline_snapshot_text(std::string_view text) {
    // The tree road refuses text that is not UTF-8 anywhere, also in the
    // values of keys it skips, which the text reader does not decode.
    if (!json::detail::valid_utf8(text) || has_surrogate_escape(text)) return std::nullopt;
    auto stored = json::from_text<StoredSnapshot>(text);
    if (!stored || stored->version != 1) return std::nullopt;
    return TimelineSnapshotRecords{std::move(stored->project_settings), std::move(stored->sequences),
                                   stored->active_sequence_id};
}

Result<void> apply_timeline_snapshot_records(
    types::ProjectState& project, TimelineSnapshotRecords records,
    const std::vector<state::local_project_repository::ProjectPathBinding>& path_bindings) {
    project.project_settings = std::move(records.project_settings);
    project.sequences = std::move(records.sequences);
    project.active_sequence_id = records.active_sequence_id;
    return apply_timeline_path_bindings(project, path_bindings);
}

}  // namespace tavik::commands::project
