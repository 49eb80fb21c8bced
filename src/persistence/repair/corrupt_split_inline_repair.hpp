#pragma once
// Rebuilding a damaged split project from what the window holds: the
// damaged entry was overwritten with an inline project, while the sequence
// file that meta.json names as active is still on disk. The repaired project
// is the window's project whose first sequence takes the identity (id and
// name) of that orphan sequence. Reads only; the repair writes.
//
//   auto repaired = co_await build_inline_repair(dot, entry, damaged, state);

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "taviklang/ast/document.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

// The active sequence id of `<folder>/meta.json`.
Result<utils::Uuid> read_active_sequence_id(const std::filesystem::path& folder);

// The sequence `id` of `<folder>/sequences/seq-<id>.tavik`, read with the
// damaged entry's project block and assets.
Result<types::Sequence> load_orphan_active_sequence(const std::filesystem::path& folder,
                                                    const taviklang::ast::TavikFile& damaged, const utils::Uuid& id);

// The window's project with the orphan's identity on its inline sequence,
// one sequence and one media item per id, the active id and entry path set.
types::ProjectState build_repaired_project(types::ProjectState project, const types::Sequence& orphan,
                                           const types::Sequence& inline_sequence, const std::string& entry_path,
                                           const utils::Uuid& id);

runtime::Task<Result<types::ProjectState>> build_inline_repair(std::filesystem::path folder, std::string entry_path,
                                                               taviklang::ast::TavikFile damaged,
                                                               state::app::AppState& state);

}  // namespace tavik::commands::project
