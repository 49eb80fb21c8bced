#pragma once
// The JSON schema (draft-07) of one `TimelineEdit` as it travels inside a
// timeline transaction, built from our own records: the edit command set's
// schema for the "Edit" action's command, and the other seven actions
// beside it. Its SHA-256 names our edit vocabulary on the wire, so that a
// server holding edits of another vocabulary refuses ours instead of
// storing edits no peer can replay.

#include <string>

#include <nlohmann/json.hpp>

namespace tavik::commands::project::project_sync_timeline_schema {

const nlohmann::json& timeline_edit_schema();
// SHA-256 of the schema's canonical compact text, 64 lower-case hex digits.
const std::string& timeline_edit_schema_hash();

}  // namespace tavik::commands::project::project_sync_timeline_schema
