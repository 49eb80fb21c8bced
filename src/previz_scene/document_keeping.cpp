#include "previz_scene/document_keeping.hpp"

#include "utils/json/value.hpp"

namespace tavik::previz_scene {

Result<std::string> document_keeping(const Scene& scene, const std::vector<Unknown>& kept) {
    json::Result<std::string> text;
    if (kept.empty()) {
        text = json::to_text(scene, kScenePretty);
    } else {
        auto value = json::to_value(scene, kScenePretty);
        if (!value) return std::unexpected(TavikError::serialization(value.error().to_string()));
        unknown::restore(*value, kept);
        text = json::to_text(*value, kScenePretty);
    }
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    text->push_back('\n');
    return std::move(*text);
}

}  // namespace tavik::previz_scene
