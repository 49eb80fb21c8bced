#pragma once
// Placing a finished AI-studio result (a media item) on a sequence: one
// media clip for its picture, one for its sound, linked when both exist.
//
// A request carries the caller's operation id and the clip ids are derived
// from it, so a page that sends the same request twice gets the first
// placement back instead of a second one. The placement is made on a copy of
// the sequence and swapped in whole: a refusal at any step leaves project,
// history, journal and dirty marks as they were. A media item the project
// did not have yet (one only the window's cache knew) is committed to the
// catalogue with the placed clips and the settings in one step before the
// window's project takes them. It records one undo entry and one journal
// entry per applied edit command.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/sequence.hpp"
#include "types/time.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::sequence_append {

struct AiStudioTimelineAppendResult {
    types::Time timeline_in;
    std::vector<utils::Uuid> clip_ids;  // the picture clip first
    types::Sequence sequence;
    std::uint64_t sequence_revision = 0;
};

struct AppendRequest {
    utils::Uuid sequence_id;
    utils::Uuid media_ref;
    std::string operation_id;
    std::string expected_project_root;
    types::Time source_in;
    types::Time source_out;
    std::optional<utils::Uuid> track_id;
    std::optional<types::Time> timeline_in;
};

// One clip the placement makes: the type of track it lands on (video for
// the picture, audio for the sound) and its derived id.
struct ExpectedClip {
    types::TrackType track_type = types::TrackType::Video;
    utils::Uuid id;
};

// The version-5 id under the sequence's id for "<media id>:<operation id>:<stream>".
utils::Uuid deterministic_clip_id(const utils::Uuid& name_space, const utils::Uuid& media_ref,
                                  std::string_view operation_id, std::string_view stream);

// An earlier placement with these clip ids anywhere in the project: none,
// that placement as the answer when it is intact and the request agrees
// with it, or the refusal.
Result<std::optional<AiStudioTimelineAppendResult>> existing_append_result(
    const std::vector<types::Sequence>& sequences, std::size_t target, const utils::Uuid& media_ref,
    const types::Time& source_in, const types::Time& source_out, const std::vector<ExpectedClip>& expected,
    const std::optional<types::Time>& timeline_in, const std::optional<utils::Uuid>& track_id);

// Takes the lifecycle lock, then the history and project locks.
runtime::Task<Result<AiStudioTimelineAppendResult>> append_ai_studio_result_to_sequence(
    std::shared_ptr<state::ProjectSession> session, AppendRequest request);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::sequence_append

template <>
struct tavik::json::Codec<tavik::commands::sequence_append::AiStudioTimelineAppendResult>
    : tavik::json::Record<tavik::commands::sequence_append::AiStudioTimelineAppendResult,
                          "AiStudioTimelineAppendResult"> {
    using R = tavik::commands::sequence_append::AiStudioTimelineAppendResult;
    static constexpr auto fields = std::tuple{
        field<"timelineIn">(&R::timeline_in),
        field<"clipIds">(&R::clip_ids),
        field<"sequence">(&R::sequence),
        field<"sequenceRevision">(&R::sequence_revision),
    };
};

// Compiled once, in sequence_append.cpp.
TAVIK_JSON_EXTERN(tavik::commands::sequence_append::AiStudioTimelineAppendResult);
