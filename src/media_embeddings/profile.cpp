#include "media_embeddings/profile.hpp"

#include <nlohmann/json.hpp>

namespace tavik::media_embeddings::profile {

std::string_view text(Profile profile) { return profile == Profile::Query ? "query" : "media"; }

bool accepts(Profile profile, const nlohmann::json& m) {
    if (!m.is_object()) return false;
    const auto member = [&](const char* k) -> const nlohmann::json* {
        auto it = m.find(k);
        return it == m.end() ? nullptr : &*it;
    };
    const auto* p = member("profile");
    const auto* towers = member("media_towers_loaded");
    if (profile == Profile::Query) {
        const auto* speech = member("speech");
        if (!p || !p->is_string() || p->get<std::string>() != "query") return false;
        if (!towers || !towers->is_boolean() || towers->get<bool>()) return false;
        if (!speech || !speech->is_object()) return false;
        auto loaded = speech->find("loaded");
        return loaded != speech->end() && loaded->is_boolean() && !loaded->get<bool>();
    }
    if (p && !p->is_null() && !(p->is_string() && p->get<std::string>() == "media")) return false;
    if (towers && towers->is_boolean()) return towers->get<bool>();
    return true;
}

}  // namespace tavik::media_embeddings::profile
