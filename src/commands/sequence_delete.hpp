#pragma once
// Deleting a sequence, in two steps with the page: the inspection counts the
// nested clips elsewhere that play the sequence; the deletion refuses
// nothing (those clips stay, pointing at no sequence, and the last sequence
// may go) and records one undo entry that puts the sequence back.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::sequence_delete {

struct NestedUsage {
    std::size_t count = 0;
    std::vector<std::string> names;  // each holding sequence once, project order
};

// Direct references only, from every other sequence; the inspected
// sequence's own tracks are not searched.
NestedUsage nested_usage(const types::ProjectState& project, const utils::Uuid& sequence_id);

struct SequenceDeleteInspection {
    std::uint64_t nested_clip_count = 0;
    std::vector<std::string> referencing_sequence_names;
    bool is_active = false;
};

runtime::Task<Result<SequenceDeleteInspection>> inspect_sequence_delete(std::shared_ptr<state::ProjectSession> session,
                                                                        std::string sequence_id);

// The active sequence's id afterwards, or none.
runtime::Task<Result<std::optional<utils::Uuid>>> delete_sequence(std::shared_ptr<state::ProjectSession> session,
                                                                  std::string sequence_id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::sequence_delete

template <>
struct tavik::json::Codec<tavik::commands::sequence_delete::SequenceDeleteInspection>
    : tavik::json::Record<tavik::commands::sequence_delete::SequenceDeleteInspection, "SequenceDeleteInspection"> {
    using I = tavik::commands::sequence_delete::SequenceDeleteInspection;
    static constexpr auto fields = std::tuple{
        field<"nestedClipCount">(&I::nested_clip_count),
        field<"referencingSequenceNames">(&I::referencing_sequence_names),
        field<"isActive">(&I::is_active),
    };
};

// Compiled once, in sequence_delete.cpp.
TAVIK_JSON_EXTERN(tavik::commands::sequence_delete::SequenceDeleteInspection);
