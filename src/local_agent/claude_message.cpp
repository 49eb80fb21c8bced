#include "local_agent/claude_message.hpp"

#include "server/local_runtime.hpp"

namespace tavik::local_agent {

std::vector<nlohmann::json> image_blocks(const std::vector<server::local_runtime::LocalRuntimeImage>& images) {
    std::vector<nlohmann::json> blocks;
    blocks.reserve(images.size());
    for (const auto& image : images) {
        blocks.push_back(nlohmann::json{
            {"type", "image"},
            {"source", nlohmann::json{{"type", "base64"}, {"media_type", image.mime}, {"data", image.data_b64}}}});
    }
    return blocks;
}

nlohmann::json user_message(std::string_view text,
                            const std::vector<server::local_runtime::LocalRuntimeImage>& images) {
    auto content = nlohmann::json::array();
    if (!text.empty() || images.empty()) content.push_back(nlohmann::json{{"type", "text"}, {"text", text}});
    for (auto& block : image_blocks(images)) content.push_back(std::move(block));
    return nlohmann::json{{"role", "user"}, {"content", std::move(content)}};
}

}  // namespace tavik::local_agent
