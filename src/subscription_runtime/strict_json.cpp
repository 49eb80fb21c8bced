#include "subscription_runtime/strict_json.hpp"

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "subscription_runtime/secret.hpp"

namespace tavik::subscription_runtime {

std::optional<nlohmann::json> parse_strict_object(std::string_view text) {
    using Json = nlohmann::json;
    std::vector<std::set<std::string>> open;
    bool duplicate = false;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: open.emplace_back(); break;
        case Json::parse_event_t::object_end:
            if (!open.empty()) open.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) duplicate = true;
            break;
        default: break;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicate || !value.is_object()) return std::nullopt;
    return value;
}

void wipe_tree(nlohmann::json& tree) noexcept {
    if (tree.is_string()) {
        wipe_text(tree.get_ref<std::string&>());
    } else if (tree.is_structured()) {
        for (auto& child : tree) wipe_tree(child);
    }
}

const std::string* string_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace tavik::subscription_runtime
