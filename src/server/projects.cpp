#include "server/projects.hpp"

#include <nlohmann/json.hpp>

namespace tavik::server {

namespace {

std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string encode_project_create_body(const ProjectCreateBody& body) {
    // nlohmann sorts object keys; the order here is the server's documented one.
    std::string out = "{";
    if (body.project_id) out += "\"project_id\":" + quoted(*body.project_id) + ",";
    out += "\"name\":" + quoted(body.name) + ",\"tavik_source\":" + quoted(body.tavik_source) + "}";
    return out;
}

std::expected<ProjectRecord, ServerError> decode_ok(const HttpResponse& response) {
    if (response.status == 401 || response.status == 403) return std::unexpected(ServerError::unauthorized());
    if (response.status != 200) {
        return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(response.status), response.body));
    }
    const auto value = nlohmann::json::parse(response.body, nullptr, false);
    auto text = [&](const char* key, bool required, std::string& out) {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    ProjectRecord record;
    if (!value.is_object() || !text("project_id", true, record.project_id) || !text("name", false, record.name) ||
        !text("tavik_source", false, record.tavik_source) || !text("created_at", false, record.created_at) ||
        !text("updated_at", false, record.updated_at)) {
        return std::unexpected(ServerError::network("error decoding response body"));
    }
    if (auto it = value.find("metadata"); it != value.end() && !it->is_null()) record.metadata = it->dump();
    return record;
}

bool is_path_safe_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == '~';
        if (!ok) return false;
    }
    return true;
}

}  // namespace tavik::server
