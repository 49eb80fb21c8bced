// The Timeline snapshot's canonical text written from the project's records.
// Its own unit: it compiles the codecs of every record a sequence holds for
// the sorted writer, which nothing else uses.

#include "persistence/convert/convert_legacy_state.hpp"

#include "utils/json/canonical_text.hpp"

namespace tavik::commands::project {

Result<TimelinePersistenceText> timeline_persistence_text(const types::ProjectState& project) {
    auto portable = portable_timeline(project);
    if (!portable) return std::unexpected(std::move(portable.error()));
    json::detail::SortedTextWriter w;
    // The keys in their sorted order, so the whole text is never moved.
    w.begin_object();
    w.key("active_sequence_id");
    if (project.active_sequence_id) {
        w.plain_string(project.active_sequence_id->to_string());
    } else {
        w.null();
    }
    w.key("project_settings");
    bool ok = json::Codec<types::ProjectSettings>::write(w, portable->settings);
    ok = ok && w.key("sequences") && json::Codec<std::vector<types::Sequence>>::write(w, portable->sequences(project));
    if (!ok) return std::unexpected(TavikError::serialization(w.take_error().to_string()));
    w.key("version");
    w.i64(1);
    w.end_object();
    return TimelinePersistenceText{std::move(portable->path_bindings), w.take()};
}

}  // namespace tavik::commands::project
