#pragma once
// Who made an operation of a commit: a user or the system itself, on which
// device.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include "types/project_model/written_record.hpp"
#include "utils/json/json.hpp"

namespace tavik::types::project_model {

enum class ActorKind : std::uint8_t { User, System };

// "user" or "system": the JSON name and the text the repository stores.
std::string_view to_text(ActorKind kind);
// Exact match of a stored text; otherwise "unknown actor kind <text>".
std::expected<ActorKind, std::string> actor_kind_from_text(std::string_view text);
// "User" or "System" (diagnostics only).
std::string_view debug_name(ActorKind kind);
std::ostream& operator<<(std::ostream& os, ActorKind kind);

struct Actor {
    std::string id;
    ActorKind kind = ActorKind::User;
    std::string device_id;

    friend bool operator==(const Actor&, const Actor&) = default;
};

}  // namespace tavik::types::project_model

template <>
struct tavik::json::Codec<tavik::types::project_model::ActorKind>
    : tavik::json::Enum<tavik::types::project_model::ActorKind, "ActorKind"> {
    using K = tavik::types::project_model::ActorKind;
    static constexpr auto variants = names<K>({{K::User, "user"}, {K::System, "system"}});
};

// Only written (into the request hash's input), all three keys always.
template <>
struct tavik::json::Codec<tavik::types::project_model::Actor>
    : tavik::types::project_model::WrittenRecord<tavik::types::project_model::Actor, "Actor"> {
    using A = tavik::types::project_model::Actor;
    static constexpr auto fields = std::tuple{
        field<"id">(&A::id),
        field<"kind">(&A::kind),
        field<"device_id">(&A::device_id),
    };
};
