#include "state/editor/speed_source.hpp"

namespace tavik::state::editor {

types::Time round_to_ticks(double) { return {}; }
types::Time source_travel(const types::AnimatableValue<double>&, const types::Time& from,
                          const types::Time& to, double) {
    return to - from;
}
types::AnimatableValue<double> speed_window(const types::AnimatableValue<double>& speed,
                                            const types::Time&, const types::Time&, double) {
    return speed;
}
void roll_start(types::clip::Clip&, const types::Time&, double) {}
void roll_end(types::clip::Clip&, const types::Time&, double) {}
void split_media(types::clip::Clip&, types::clip::Clip&, double) {}
types::Time slide_source_delta(const types::clip::Clip&, const types::Time& delta) { return delta; }

}  // namespace tavik::state::editor
