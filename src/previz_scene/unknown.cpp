#include "previz_scene/unknown.hpp"

#include "utils/json/value.hpp"

namespace tavik::previz_scene::unknown {

namespace {

// The positional path of the reader, spelled by ids where elements have one.
std::vector<UnknownStep> steps_of(const nlohmann::json& document, const std::vector<json::PathStep>& path) {
    std::vector<UnknownStep> out;
    const nlohmann::json* at = &document;
    for (const json::PathStep& step : path) {
        if (const auto* key = std::get_if<std::string>(&step)) {
            out.push_back({UnknownStep::Kind::Key, *key, 0});
            at = &(*at)[*key];
            continue;
        }
        const std::size_t i = std::get<std::size_t>(step);
        at = &(*at)[i];
        const auto id = at->is_object() ? at->find("id") : at->end();
        if (at->is_object() && id != at->end() && id->is_string()) {
            out.push_back({UnknownStep::Kind::Id, id->get<std::string>(), i});
        } else {
            out.push_back({UnknownStep::Kind::Index, {}, i});
        }
    }
    return out;
}

bool has_id(const nlohmann::json& element, const std::string& id) {
    if (!element.is_object()) return false;
    const auto it = element.find("id");
    return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

nlohmann::json* follow(nlohmann::json& value, const UnknownStep& step) {
    switch (step.kind) {
        case UnknownStep::Kind::Key: {
            if (!value.is_object()) return nullptr;
            const auto it = value.find(step.text);
            return it == value.end() ? nullptr : &*it;
        }
        case UnknownStep::Kind::Id: {
            if (!value.is_array()) return nullptr;
            // Where the element stood when read, unless the list changed
            // since: keeps putting back many keys linear in their number.
            if (step.index < value.size() && has_id(value[step.index], step.text)) return &value[step.index];
            for (nlohmann::json& element : value) {
                if (has_id(element, step.text)) return &element;
            }
            return nullptr;
        }
        case UnknownStep::Kind::Index:
            if (!value.is_array() || step.index >= value.size()) return nullptr;
            return &value[step.index];
    }
    return nullptr;
}

}  // namespace

json::Result<std::pair<Scene, std::vector<Unknown>>> deserialize_keeping(const nlohmann::json& document) {
    auto read = json::from_value_keeping<Scene>(document, kMaxKeptKeys);
    if (!read) return std::unexpected(std::move(read.error().error));
    std::vector<Unknown> kept;
    kept.reserve(read->second.size());
    for (json::KeptKey& k : read->second) {
        kept.push_back(Unknown{steps_of(document, k.path), std::move(k.key), std::move(k.value)});
    }
    return std::pair<Scene, std::vector<Unknown>>{std::move(read->first), std::move(kept)};
}

void restore(nlohmann::json& written, const std::vector<Unknown>& kept) {
    for (const Unknown& u : kept) {
        nlohmann::json* at = &written;
        for (const UnknownStep& step : u.path) {
            at = follow(*at, step);
            if (at == nullptr) break;
        }
        if (at == nullptr || !at->is_object() || at->contains(u.key)) continue;
        (*at)[u.key] = u.value;
    }
}

}  // namespace tavik::previz_scene::unknown
