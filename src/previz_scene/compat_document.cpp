#include "previz_scene/compat_document.hpp"

#include "previz_scene/set_piece.hpp"
#include "utils/json/value.hpp"

namespace tavik::previz_scene::compat {

namespace {

// A camera mark's "frame" without "size" is a medium shot.
void fill_framing_sizes(nlohmann::json& document) {
    const auto cameras = document.find("cameras");
    if (cameras == document.end() || !cameras->is_array()) return;
    for (nlohmann::json& camera : *cameras) {
        if (!camera.is_object()) continue;
        const auto marks = camera.find("marks");
        if (marks == camera.end() || !marks->is_array()) continue;
        for (nlohmann::json& mark : *marks) {
            if (!mark.is_object()) continue;
            const auto frame = mark.find("frame");
            if (frame != mark.end() && frame->is_object() && !frame->contains("size")) (*frame)["size"] = "medium";
        }
    }
}

}  // namespace

json::Result<nlohmann::json> read_document(std::string_view text) {
    auto document = json::parse_value(text);
    if (!document) return document;
    fill_piece_sizes(*document);
    if (document->is_object()) fill_framing_sizes(*document);
    character_by_name(*document);
    return document;
}

void character_by_name(nlohmann::json& document) {
    if (!document.is_object()) return;
    const auto actors = document.find("actors");
    if (actors == document.end() || !actors->is_array()) return;
    for (nlohmann::json& actor : *actors) {
        if (!actor.is_object()) continue;
        const auto look = actor.find("appearance");
        if (look != actor.end() && look->is_string()) *look = nlohmann::json{{"character", *look}};
    }
}

}  // namespace tavik::previz_scene::compat
