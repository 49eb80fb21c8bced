#pragma once
// The IPC commands that read the open project and its sequences, choose the
// active sequence, rename, duplicate and create sequences. None runs through
// the edit transaction or records undo history: each takes the window's
// locks itself (lifecycle lock, then project lock, then briefly the journal
// lock), changes the document directly and marks its files dirty after the
// project lock is released.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sequence/helpers.hpp"
#include "base/error.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"
#include "types/preset/preset_enum.hpp"
#include "types/sequence.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::sequence {

using SessionPtr = std::shared_ptr<state::ProjectSession>;

// The whole document, or JSON null while the window has no project open.
runtime::Task<Result<ipc::JsonText>> get_project_state(SessionPtr session);
runtime::Task<Result<types::Sequence>> get_sequence(SessionPtr session);
runtime::Task<Result<VersionedSequenceSnapshot>> get_sequence_snapshot(SessionPtr session, utils::Uuid sequence_id);

// Makes the sequence active (a no-op when it already is) and answers a copy
// of it; only a change raises the version and marks the metadata sidecar.
runtime::Task<Result<types::Sequence>> activate_sequence(state::app::AppState& app, utils::Uuid sequence_id);
runtime::Task<Result<types::Sequence>> set_active_sequence(SessionPtr session, std::string sequence_id);
runtime::Task<Result<void>> rename_sequence(SessionPtr session, std::string sequence_id, std::string new_name);
// A deep copy of the source under a new id, name and size, appended and
// journaled (not made active). Takes no lifecycle lock: the caller holds it
// (duplicate_sequence takes it itself).
runtime::Task<Result<types::Sequence>> duplicate_sequence_in(state::app::AppState& app, utils::Uuid source_id,
                                                             std::string name, std::uint32_t width,
                                                             std::uint32_t height);
runtime::Task<Result<types::Sequence>> duplicate_sequence(SessionPtr session, std::string source_sequence_id,
                                                          std::string name, std::uint32_t width,
                                                          std::uint32_t height);

// The format a new sequence is made with.
struct SequenceFormat {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    std::uint32_t sample_rate = 48000;
    float pixel_aspect_ratio = 1.0f;
    types::FieldOrder field_order = types::FieldOrder::Progressive;
};

// Checks the name, size and rate, then (under the project lock) appends a
// sequence with the default tracks, makes it active and journals it. Takes
// no lifecycle lock: its callers hold it.
runtime::Task<Result<types::Sequence>> create_sequence_with_format_in(state::app::AppState& app,
                                                                      SequenceFormat format);

runtime::Task<Result<types::Sequence>> create_sequence(SessionPtr session, std::string name, std::uint32_t width,
                                                       std::uint32_t height, double fps,
                                                       std::optional<std::string> expected_project_root);

// Binds every command above and the preset commands.
Result<void> register_sequence_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::sequence

namespace tavik::commands::sequence::settings {

runtime::Task<Result<types::Sequence>> create_sequence_with_settings(
    SessionPtr session, std::string name, std::uint32_t width, std::uint32_t height, double fps,
    std::optional<float> pixel_aspect_ratio, std::optional<std::uint32_t> audio_sample_rate_hz,
    std::optional<types::FieldOrder> field_order);

runtime::Task<Result<types::Sequence>> create_sequence_from_preset(SessionPtr session,
                                                                   types::preset::SequencePreset preset,
                                                                   std::optional<std::string> name);

}  // namespace tavik::commands::sequence::settings

namespace tavik::commands::sequence::speed_ramp {

// The clip's timeline length under a ramp of `source_points`, changing
// nothing: the points are checked against the clip's media first.
runtime::Task<Result<types::Time>> preview_speed_ramp_duration(SessionPtr session, utils::Uuid sequence_id,
                                                               utils::Uuid clip_id,
                                                               std::vector<types::Keyframe<double>> source_points);

}  // namespace tavik::commands::sequence::speed_ramp
