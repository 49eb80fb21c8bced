#include "persistence/sync/project_sync_timeline_schema.hpp"

#include "edit/edit_command.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync_timeline_schema {

using Json = nlohmann::json;

namespace {

Json ref_to(const char* name) { return Json{{"$ref", std::string("#/definitions/") + name}}; }

Json uuid_schema() { return Json{{"type", "string"}, {"format", "uuid"}}; }

Json kind_object(const char* tag, const char* value, Json properties, Json required) {
    properties[tag] = Json{{"type", "string"}, {"enum", Json::array({value})}};
    required.push_back(tag);
    return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

Json conditional_change_schema() {
    const Json strings = Json{{"type", "array"}, {"items", Json{{"type", "string"}}}};
    const Json changes = Json{{"type", "object"}, {"additionalProperties", ref_to("ConditionalChange")}};
    return Json{{"oneOf",
                 Json::array({
                     kind_object("kind", "Same", Json::object(), Json::array()),
                     kind_object("kind", "Replace", Json{{"before", ref_to("Slot")}, {"after", ref_to("Slot")}},
                                 Json::array({"before", "after"})),
                     kind_object("kind", "Object", Json{{"fields", changes}}, Json::array({"fields"})),
                     kind_object("kind", "Entities",
                                 Json{{"changes", changes}, {"before_order", strings}, {"after_order", strings}},
                                 Json::array({"changes", "before_order", "after_order"})),
                 })}};
}

Json slot_schema() {
    return Json{{"oneOf", Json::array({kind_object("presence", "Missing", Json::object(), Json::array()),
                                       kind_object("presence", "Value", Json{{"value", Json::object()}},
                                                   Json::array({"value"}))})}};
}

Json action(const char* type, Json properties, Json required) {
    properties["id"] = ref_to("Uuid");
    properties["sequence_id"] = ref_to("Uuid");
    required.push_back("id");
    required.push_back("sequence_id");
    return kind_object("type", type, std::move(properties), std::move(required));
}

Json build_timeline_edit_schema() {
    Json command = commands::edit::edit_command_schema();
    command.erase("$schema");
    const Json uuids = Json{{"type", "array"}, {"items", ref_to("Uuid")}};
    const Json change = Json{{"change", ref_to("ConditionalChange")}};
    Json alternatives = Json::array({
        action("Edit", Json{{"command", ref_to("EditCommand")}}, Json::array({"command"})),
        action("Create",
               Json{{"index", Json{{"type", "integer"}, {"minimum", 0}}}, {"sequence", Json{{"type", "object"}}}},
               Json::array({"index", "sequence"})),
        action("Delete", Json::object(), Json::array()),
        action("Rename", Json{{"name", Json{{"type", "string"}}}}, Json::array({"name"})),
        action("Order", Json{{"before", uuids}, {"after", uuids}}, Json::array({"before", "after"})),
        action("Import", change, Json::array({"change"})),
        action("Revert", change, Json::array({"change"})),
        action("Nest", Json{{"child_id", ref_to("Uuid")}, {"clip_ids", uuids}, {"name", Json{{"type", "string"}}}},
               Json::array({"child_id", "clip_ids", "name"})),
    });
    return Json{{"$schema", "http://json-schema.org/draft-07/schema#"},
                {"title", "TimelineEdit"},
                {"definitions", Json{{"EditCommand", std::move(command)},
                                     {"ConditionalChange", conditional_change_schema()},
                                     {"Slot", slot_schema()},
                                     {"Uuid", uuid_schema()}}},
                {"oneOf", std::move(alternatives)}};
}

}  // namespace

const Json& timeline_edit_schema() {
    static const Json schema = build_timeline_edit_schema();
    return schema;
}

const std::string& timeline_edit_schema_hash() {
    static const std::string hash = [] {
        auto text = json::to_canonical_json(timeline_edit_schema());
        // The schema holds only texts and small integers: it always has a text.
        return utils::sha256_hex(text ? *text : std::string());
    }();
    return hash;
}

}  // namespace tavik::commands::project::project_sync_timeline_schema
