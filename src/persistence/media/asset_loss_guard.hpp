#pragma once
// Keeps a save from silently dropping media. Before a writer replaces a
// media index it compares the document on disk with the one it will write:
// every asset that would vanish was either removed on purpose (its id was
// authorised by the command that removed it) or forgotten, and a forgotten
// one is carried into the write instead of being lost. The guard never
// refuses a write and never fails.
//
//   auto found = co_await reconcile_asset_loss(index_path, document);
//   … write the document with found.recovered appended …
//   consume_asset_removals(found.authorized);   // only after the write succeeded

#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"
#include "taviklang/ast/document.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::asset_loss_guard {

struct AssetLossReconciliation {
    // Dropped assets whose removal was authorised, in on-disk order.
    std::vector<utils::Uuid> authorized;
    // Copies of dropped assets nobody authorised, in on-disk order, renamed
    // where their names would clash with the document to write.
    std::vector<taviklang::ast::AssetBlock> recovered;
};

// Allows the next write of a media index to drop this media item. The set is
// process-wide (ids are globally unique) and lives until consumed.
void authorize_asset_removal(const utils::Uuid& media_id);

// Forgets authorisations a successful write has carried out.
void consume_asset_removals(std::span<const utils::Uuid> ids);

// Whether the removal of this media item is currently authorised.
bool is_removal_authorized(const utils::Uuid& media_id);

// The asset blocks of `on_disk` missing from `to_write` (compared by id, or
// by name for a block without one), split into (recovered copies,
// authorised ids). Only reads the authorised set.
std::pair<std::vector<taviklang::ast::AssetBlock>, std::vector<utils::Uuid>> classify_drops(
    const taviklang::ast::TavikFile& on_disk, const taviklang::ast::TavikFile& to_write);

// Gives each recovered block whose name is taken (by `to_write` or by an
// earlier recovered block) the first free name "<name>_2", "<name>_3", ….
void rename_recovered_collisions(const taviklang::ast::TavikFile& to_write,
                                 std::vector<taviklang::ast::AssetBlock>& recovered);

// Reads and parses the document at `path` (on the blocking pool) and
// classifies what `to_write` would drop. A missing, unreadable or
// unparsable document has nothing to protect: empty reconciliation.
runtime::Task<AssetLossReconciliation> reconcile_asset_loss(std::filesystem::path path,
                                                            const taviklang::ast::TavikFile& to_write);

}  // namespace tavik::commands::project::asset_loss_guard
