// The codecs of the control records, compiled once for both programs.

#include "tavik-control/wire.hpp"

#include <array>
#include <string_view>

namespace tavik::control {

namespace {

constexpr std::array<std::string_view, 3> kProjectRefKinds{"id", "path", "new"};

json::Result<std::string> project_ref_text(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(json::Error::invalid_type(json::detail::describe_node(value), "a string"));
    return value.get<std::string>();
}

}  // namespace

json::Result<ProjectRef> read_project_ref(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::unexpected(json::Error::invalid_type(json::detail::describe_node(value), "enum ProjectRef"));
    }
    if (value.size() != 1) return std::unexpected(json::Error::invalid_value("map", "map with a single key"));
    const auto member = value.begin();
    const std::string& key = member.key();
    if (key == "id") {
        auto text = project_ref_text(member.value());
        if (!text) return std::unexpected(std::move(text).error());
        return ProjectRef{ProjectRef::Id{std::move(*text)}};
    }
    if (key == "path") {
        auto text = project_ref_text(member.value());
        if (!text) return std::unexpected(std::move(text).error());
        return ProjectRef{ProjectRef::Path{std::move(*text)}};
    }
    if (key == "new") {
        auto project = json::from_value<NewProject>(member.value());
        if (!project) return std::unexpected(std::move(project).error());
        return ProjectRef{std::move(*project)};
    }
    return std::unexpected(json::Error::unknown_variant(key, kProjectRefKinds));
}

nlohmann::json project_ref_value(const ProjectRef& ref) {
    nlohmann::json out = nlohmann::json::object();
    if (const auto* id = std::get_if<ProjectRef::Id>(&ref.kind)) {
        out["id"] = id->id;
    } else if (const auto* path = std::get_if<ProjectRef::Path>(&ref.kind)) {
        out["path"] = path->path;
    } else {
        auto project = json::to_value(std::get<NewProject>(ref.kind));
        out["new"] = project ? std::move(*project) : nlohmann::json::object();
    }
    return out;
}

}  // namespace tavik::control

TAVIK_JSON_INSTANTIATE(tavik::control::NewProject);
TAVIK_JSON_INSTANTIATE(tavik::control::SessionStart);
TAVIK_JSON_INSTANTIATE(tavik::control::SessionStarted);
TAVIK_JSON_INSTANTIATE(tavik::control::CardAnswer);
TAVIK_JSON_INSTANTIATE(tavik::control::SessionEnd);
TAVIK_JSON_INSTANTIATE(tavik::control::SessionInfo);
TAVIK_JSON_INSTANTIATE(tavik::control::Status);
TAVIK_JSON_INSTANTIATE(tavik::control::OpenBy);
TAVIK_JSON_INSTANTIATE(tavik::control::ProjectEntry);
TAVIK_JSON_INSTANTIATE(tavik::control::Endpoint);
TAVIK_JSON_INSTANTIATE(tavik::control::Preference);
