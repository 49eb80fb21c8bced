#include "state/editor/ripple_insert.hpp"

namespace tavik::state::editor {

EditOutcome apply_ripple_shift(std::vector<types::Track>&, const utils::Uuid&, const types::Time&,
                               const types::Time&) {
    return rejected("not built yet");
}
EditOutcome open_insert_gap(types::Sequence&, const utils::Uuid&, const types::Time&,
                            const types::Time&) {
    return rejected("not built yet");
}
EditOutcome ripple_tracks(types::Sequence&, const std::vector<utils::Uuid>&, const types::Time&,
                          const types::Time&) {
    return rejected("not built yet");
}
std::vector<utils::Uuid> ripple_participants(const std::vector<types::Track>&,
                                             const std::vector<utils::Uuid>&, const types::Time&) {
    return {};
}
EditOutcome apply_linked_ripple(types::Sequence&, const types::Time&, const types::Time&,
                                const std::vector<utils::Uuid>&) {
    return rejected("not built yet");
}
std::optional<utils::Uuid> find_media_straddler(const types::Sequence&, const utils::Uuid&,
                                                const types::Time&) {
    return std::nullopt;
}
EditOutcome apply_split_clip(types::Sequence&, const utils::Uuid&, const types::Time&) {
    return rejected("not built yet");
}
utils::Uuid split_piece_id(const utils::Uuid&, const types::Time&) { return {}; }
void set_link(std::vector<types::Track>&, const utils::Uuid&, const utils::Uuid&) {}

}  // namespace tavik::state::editor
