#include "types/project_model/actor.hpp"

#include <ostream>

namespace tavik::types::project_model {

std::string_view to_text(ActorKind kind) {
    for (const auto& v : json::Codec<ActorKind>::variants) {
        if (v.value == kind) return v.name;
    }
    return "?";
}

std::expected<ActorKind, std::string> actor_kind_from_text(std::string_view text) {
    for (const auto& v : json::Codec<ActorKind>::variants) {
        if (v.name == text) return v.value;
    }
    return std::unexpected("unknown actor kind " + std::string(text));
}

std::string_view debug_name(ActorKind kind) {
    switch (kind) {
        case ActorKind::User:
            return "User";
        case ActorKind::System:
            return "System";
    }
    return "ActorKind(?)";
}

std::ostream& operator<<(std::ostream& os, ActorKind kind) { return os << debug_name(kind); }

}  // namespace tavik::types::project_model
