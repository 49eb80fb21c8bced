#include "commands/metal_preview/program/effect_preview_input.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "mlt_engine/session/frame_session.hpp"
#include "state/editor/dispatch.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::effect_preview {

namespace {

constexpr const char* kEffectPreviewLogTarget = "tavik_app_lib::commands::metal_preview::program::effect_preview";

struct EffectPreviewGraphs {
    std::mutex mutex;
    std::unordered_map<utils::Uuid, int> in_flight;  // guarded by mutex
};

EffectPreviewGraphs& effect_preview_graphs() {
    static EffectPreviewGraphs graphs;
    return graphs;
}

}  // namespace

utils::Uuid effect_preview_sequence_id(const utils::Uuid& sequence_id, const EffectOnClip& effect) {
    return utils::Uuid::v5(sequence_id, "tavik.effect-preview/" + effect.clip_id.to_string() + "/" + effect.effect_type);
}

Result<mlt_frame::MltFrameInput> with_effect_on_clip(mlt_frame::MltFrameInput input, const EffectOnClip& effect) {
    const utils::Uuid preview_id = effect_preview_sequence_id(input.sequence.id, effect);
    types::Sequence copy = input.sequence;
    // A fixed effect id keeps the same preview's frames equal, so the frame
    // cache answers a second look at the same effect.
    commands::edit::AddVideoEffect add{effect.clip_id, effect.effect_type, utils::Uuid::v5(preview_id, "effect")};
    auto applied = state::editor::SequenceEditor::apply(copy, commands::edit::EditCommand(std::move(add)));
    if (!applied) return std::unexpected(std::move(applied.error()));
    const utils::Uuid original = copy.id;
    copy.id = preview_id;
    for (types::Sequence& entry : input.sequences) {
        if (entry.id == original) entry = copy;
    }
    input.sequence = std::move(copy);
    input.reconcile_warp = false;
    return input;
}

void hold_effect_preview_graph(const utils::Uuid& id) {
    EffectPreviewGraphs& graphs = effect_preview_graphs();
    std::lock_guard lock(graphs.mutex);
    ++graphs.in_flight[id];
}

void release_effect_preview_graph(const mlt_engine::session::MltFrameSessionManager* frames, const utils::Uuid& id) {
    EffectPreviewGraphs& graphs = effect_preview_graphs();
    // Held through the drop: a render of the same preview starting now
    // waits, rather than compiling a graph the drop then takes away.
    std::lock_guard lock(graphs.mutex);
    const auto it = graphs.in_flight.find(id);
    if (it == graphs.in_flight.end()) return;
    if (--it->second > 0) return;
    graphs.in_flight.erase(it);
    if (frames == nullptr) return;
    if (auto dropped = frames->invalidate_sequence(id); !dropped) {
        log::warn(kEffectPreviewLogTarget, "failed to drop the effect preview graph: " + dropped.error().message());
    }
}

int effect_preview_graph_holds(const utils::Uuid& id) {
    EffectPreviewGraphs& graphs = effect_preview_graphs();
    std::lock_guard lock(graphs.mutex);
    const auto it = graphs.in_flight.find(id);
    return it == graphs.in_flight.end() ? 0 : it->second;
}

}  // namespace tavik::commands::metal_preview::program::effect_preview
