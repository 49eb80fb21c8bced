#include "local_agent/mcp_result.hpp"

#include <cstdint>
#include <vector>

#include "platform/invoke_bridge.hpp"
#include "server/kept_previews.hpp"

namespace tavik::local_agent::mcp {

nlohmann::json tool_result(std::string text, bool is_error) {
    nlohmann::json item = nlohmann::json::object();
    item["type"] = "text";
    item["text"] = std::move(text);
    nlohmann::json out = nlohmann::json::object();
    out["content"] = nlohmann::json::array({std::move(item)});
    out["isError"] = is_error;
    return out;
}

std::string error_object(std::string_view message) {
    nlohmann::json out = nlohmann::json::object();
    out["error"] = std::string(message);
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json json_or_string(std::string_view text) {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return nlohmann::json(std::string(text));
    return parsed;
}

nlohmann::json call_record(std::string card_id, std::string name, nlohmann::json arguments, std::string_view text,
                           bool is_error) {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = std::move(card_id);
    out["name"] = std::move(name);
    out["arguments"] = std::move(arguments);
    out["result"] = json_or_string(text);
    out["status"] = is_error ? "error" : "ok";
    return out;
}

namespace result {

namespace {

bool asks_for_frames(const nlohmann::json& parsed) {
    if (!parsed.is_object()) return false;
    const auto frames = parsed.find("frames");
    if (frames == parsed.end() || !frames->is_array() || frames->empty()) return false;
    for (const auto& frame : *frames) {
        if (!frame.is_object()) return false;
    }
    return true;
}

std::vector<nlohmann::json> kept_frame_images(const nlohmann::json& frames) {
    std::vector<nlohmann::json> images;
    for (const auto& frame : frames) {
        const auto& id = frame["local_image_id"];
        if (!id.is_string()) continue;
        auto bytes = server::kept_previews::take_preview_png(id.get<std::string>());
        if (!bytes) continue;
        const bool jpeg = bytes->size() >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xD8;
        nlohmann::json image = nlohmann::json::object();
        image["mime"] = jpeg ? "image/jpeg" : "image/png";
        image["data_b64"] = platform::bridge::base64_encode(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace

nlohmann::json tool_result(std::string text, bool is_error, const server::local_runtime::FramesHandler* post_frames) {
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    const bool has_frames = !parsed.is_discarded() && asks_for_frames(parsed);
    nlohmann::json out = mcp::tool_result(std::move(text), is_error);
    if (!has_frames || is_error) return out;

    const nlohmann::json& frames = parsed["frames"];
    bool all_kept = true;
    for (const auto& frame : frames) {
        if (!frame.contains("local_image_id")) all_kept = false;
    }
    std::vector<nlohmann::json> images;
    if (all_kept) {
        images = kept_frame_images(frames);
    } else if (post_frames && *post_frames) {
        auto posted = (*post_frames)(frames.get<std::vector<nlohmann::json>>());
        if (posted) images = std::move(*posted);
    }

    std::size_t added = 0;
    for (const auto& image : images) {
        if (!image.is_object()) continue;
        const auto mime = image.find("mime");
        const auto data = image.find("data_b64");
        if (mime == image.end() || !mime->is_string() || data == image.end() || !data->is_string()) continue;
        const auto& mime_text = mime->get_ref<const std::string&>();
        const auto& data_text = data->get_ref<const std::string&>();
        if (mime_text.size() <= 5 || !mime_text.starts_with("image/") || data_text.empty()) continue;
        nlohmann::json item = nlohmann::json::object();
        item["type"] = "image";
        item["mimeType"] = mime_text;
        item["data"] = data_text;
        out["content"].push_back(std::move(item));
        ++added;
    }
    if (added < frames.size()) {
        nlohmann::json first = out["content"][0];
        out["content"] = nlohmann::json::array({std::move(first)});
        nlohmann::json note = nlohmann::json::object();
        note["type"] = "text";
        note["text"] = std::string(kFramesUnavailable);
        out["content"].push_back(std::move(note));
        out["isError"] = true;
    } else {
        out["isError"] = false;
    }
    return out;
}

}  // namespace result

}  // namespace tavik::local_agent::mcp
