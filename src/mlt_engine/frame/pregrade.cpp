#include "mlt_engine/frame/pregrade.hpp"

#include <mutex>

#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "types/clip/item.hpp"
#include "utils/log.hpp"

namespace tavik::commands::mlt_frame::pregrade {

namespace {

constexpr const char* kLogTarget = "tavik_app_lib::commands::mlt_frame::pregrade";

struct LiveGraph {
    std::mutex mutex;
    std::optional<utils::Uuid> key;  // guarded by mutex
};

LiveGraph& live_graph() {
    static LiveGraph live;
    return live;
}

std::optional<utils::Uuid> take_live_key() {
    LiveGraph& live = live_graph();
    std::lock_guard lock(live.mutex);
    return std::exchange(live.key, std::nullopt);
}

}  // namespace

utils::Uuid pregrade_sequence_id(const utils::Uuid& sequence_id) {
    return utils::Uuid::v5(sequence_id, kPregradeName);
}

void strip_grades(types::Sequence& sequence) {
    for (auto& track : sequence.tracks) {
        for (auto& item : track.clips) {
            item.visit([](auto& record) {
                // Exactly the kinds that carry a grade: media clips,
                // adjustment layers and nested clips.
                if constexpr (requires {
                                  record.color_ops;
                                  record.effects;
                              }) {
                    record.color_ops = {};
                    record.effects.clear();
                }
            });
        }
    }
}

std::pair<types::Sequence, std::vector<types::Sequence>> pregrade_sequences(
    const types::Sequence& sequence, const std::vector<types::Sequence>& sequences) {
    types::Sequence stripped = sequence;
    stripped.id = pregrade_sequence_id(sequence.id);
    strip_grades(stripped);
    std::vector<types::Sequence> list;
    list.reserve(sequences.size());
    for (const auto& entry : sequences) {
        if (entry.id == sequence.id) {
            list.push_back(stripped);
            continue;
        }
        types::Sequence copy = entry;
        strip_grades(copy);
        list.push_back(std::move(copy));
    }
    return {std::move(stripped), std::move(list)};
}

MltFrameInput pregrade_input(MltFrameInput input) {
    auto [sequence, sequences] = pregrade_sequences(input.sequence, input.sequences);
    input.sequence = std::move(sequence);
    input.sequences = std::move(sequences);
    input.reconcile_warp = false;
    return input;
}

void note_live_pregrade_graph(const utils::Uuid& id) {
    LiveGraph& live = live_graph();
    std::lock_guard lock(live.mutex);
    live.key = id;
}

std::optional<utils::Uuid> live_pregrade_graph() {
    LiveGraph& live = live_graph();
    std::lock_guard lock(live.mutex);
    return live.key;
}

void release_live_pregrade_graph_in(const mlt_engine::session::MltFrameSessionManager& frames) {
    const std::optional<utils::Uuid> key = take_live_key();
    if (!key) return;
    if (auto released = frames.invalidate_sequence(*key); !released) {
        log::warn(kLogTarget, "failed to release the HSL mask key graph: " + released.error().message());
    }
}

void release_live_pregrade_graph(platform::AppHandle* app) {
    auto frames = app ? app->managed().get<mlt_engine::session::MltFrameSessionManager>() : nullptr;
    if (!frames) {
        // Nothing to release the graph from; the key is forgotten anyway.
        take_live_key();
        return;
    }
    release_live_pregrade_graph_in(*frames);
}

}  // namespace tavik::commands::mlt_frame::pregrade
