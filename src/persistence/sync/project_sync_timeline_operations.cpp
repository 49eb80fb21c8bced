#include "persistence/sync/project_sync_timeline_operations.hpp"

#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_lut_files.hpp"
#include "persistence/sync/project_sync_timeline_changes.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "state/app/app_state.hpp"
#include "state/timeline_action.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_timeline_operations {

Result<void> record_import(state::app::AppState& app_state, const types::ProjectState& before,
                           const types::ProjectState& after, bool as_revert) {
    auto old_document = project_sync_timeline_document::portable_timeline_document(before);
    if (!old_document) return std::unexpected(std::move(old_document.error()));
    auto new_document = project_sync_timeline_document::portable_timeline_document(after);
    if (!new_document) return std::unexpected(std::move(new_document.error()));
    auto changes = project_sync_timeline_changes::sequence_changes(old_document->at("timeline"),
                                                                   new_document->at("timeline"), as_revert);
    if (!changes) return std::unexpected(std::move(changes.error()));
    if (changes->empty()) return {};

    auto journal = app_state.project.timeline_journal();
    for (auto& change : *changes) journal->push(after, change.sequence_id, std::move(change.action));
    return {};
}

Result<nlohmann::json> portable_edits(const types::ProjectState& project,
                                      std::span<const state::TimelineEdit> edits) {
    auto value = state::write_timeline_edits(edits);
    if (!value) return std::unexpected(TavikError::serialization(value.error().to_string()));
    // The journal holds this machine's LUT paths; peers get the project's keys.
    project_sync_lut_files::luts_to_keys(*value, project_sync_lut_files::lut_files_in(*value, project));
    remove_device_fields(*value);
    return std::move(*value);
}

void remove_device_fields(nlohmann::json& value) {
    if (value.is_array()) {
        for (auto& element : value) remove_device_fields(element);
    } else if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (key == "source_path" || key == "ocio_config_path") {
                member = nullptr;
            } else {
                remove_device_fields(member);
            }
        }
    }
}

}  // namespace tavik::commands::project::project_sync_timeline_operations
