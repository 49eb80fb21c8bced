#include "agent/tools/edit_schema.hpp"

#include <array>
#include <cstdlib>

#include "edit/edit_command.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::edit_schema {

namespace {

constexpr std::array<std::string_view, 12> kUndoOnlySteps = {
    "BeginGroup",      "EndGroup",          "RestoreMask",        "RestoreClips",
    "RestoreLayer",    "RestoreTrack",      "RestoreMarker",      "RestoreCaptionCue",
    "RestoreAudioEffect", "RestoreCaptionClip", "RestoreVideoEffect", "RestoreCaptionLayer"};

constexpr std::string_view kDefinitionsPrefix = "#/definitions/";

[[noreturn]] void schema_defect(std::string_view what) {
    log::error("agent_tools", "edit command schema defect", {{"what", std::string(what)}});
    std::abort();
}

std::string enum_name(const nlohmann::json& variant) {
    if (!variant.is_object()) return {};
    auto properties = variant.find("properties");
    if (properties == variant.end() || !properties->is_object()) return {};
    auto type = properties->find("type");
    if (type == properties->end() || !type->is_object()) return {};
    auto names = type->find("enum");
    if (names == type->end() || !names->is_array() || names->empty() || !(*names)[0].is_string()) return {};
    return (*names)[0].get<std::string>();
}

void collect_into(const nlohmann::json& value, std::map<std::string, nlohmann::json>& into) {
    if (value.is_array()) {
        for (const auto& element : value) collect_into(element, into);
        return;
    }
    if (!value.is_object()) return;
    if (auto ref = value.find("$ref"); ref != value.end() && ref->is_string()) {
        auto [name, source] = definition(ref->get_ref<const std::string&>());
        if (!into.contains(name)) {
            into.emplace(name, *source);
            collect_into(*source, into);
        }
    }
    for (const auto& [key, member] : value.items()) collect_into(member, into);
}

}  // namespace

const nlohmann::json& command_schema() {
    const nlohmann::json& schema = edit::edit_command_schema();
    if (!schema.is_object() || !schema.contains("oneOf") || !schema.at("oneOf").is_array()) {
        schema_defect("edit_command_schema.json is EditCommand's generated schema");
    }
    return schema;
}

bool is_undo_only(std::string_view name) {
    for (std::string_view step : kUndoOnlySteps) {
        if (step == name) return true;
    }
    return false;
}

std::string kind_of(const nlohmann::json& variant) {
    std::string name = enum_name(variant);
    if (!name.empty() || !variant.is_object()) return name;
    auto all_of = variant.find("allOf");
    if (all_of == variant.end() || !all_of->is_array()) return {};
    for (const auto& member : *all_of) {
        name = kind_of(member);
        if (!name.empty()) return name;
    }
    return {};
}

const nlohmann::json* variant_schema(std::string_view name) {
    for (const auto& variant : command_schema().at("oneOf")) {
        if (kind_of(variant) == name) return &variant;
    }
    return nullptr;
}

std::pair<std::string, const nlohmann::json*> definition(std::string_view ref) {
    while (ref.starts_with(kDefinitionsPrefix)) ref.remove_prefix(kDefinitionsPrefix.size());
    const nlohmann::json& schema = command_schema();
    auto definitions = schema.find("definitions");
    if (definitions != schema.end() && definitions->is_object()) {
        auto found = definitions->find(std::string(ref));
        if (found != definitions->end()) return {std::string(ref), &*found};
    }
    schema_defect("schema $ref resolves");
}

void collect_definitions(const nlohmann::json& value, std::map<std::string, nlohmann::json>& into) {
    collect_into(value, into);
}

std::string about(const nlohmann::json& variant) {
    std::string text;
    if (auto description = variant.find("description");
        description != variant.end() && description->is_string()) {
        text = description->get<std::string>();
    }
    if (const std::size_t stop = text.find(". "); stop != std::string::npos) text.resize(stop);
    text = std::string(utils::trim_unicode_space(text));
    // At most 160 characters, cut on a character boundary.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;
        if (characters == 160) {
            text.resize(i);
            break;
        }
        ++characters;
    }
    return text;
}

bool is_time_schema(const nlohmann::json& node) {
    if (!node.is_object()) return false;
    auto properties = node.find("properties");
    if (properties == node.end() || !properties->is_object() || properties->size() != 2) return false;
    return properties->contains("num") && properties->contains("den");
}

}  // namespace tavik::commands::agent_tools::edit_schema
