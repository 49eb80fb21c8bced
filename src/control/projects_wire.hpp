#pragma once
// The control endpoint's project listing as it travels on the wire, and the
// error answer of a control method.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "utils/json/json.hpp"

namespace tavik::control {

// `open_by`: "user", or a command-line session with its id.
struct OpenBy {
    enum class By { User, Session };
    By by = By::User;
    std::optional<std::string> session_id;  // only for Session

    static OpenBy user() { return {}; }
    static OpenBy session(std::string id) { return {By::Session, std::move(id)}; }
    friend bool operator==(const OpenBy&, const OpenBy&) = default;
};

struct ProjectEntry {
    std::optional<std::string> project_id;
    std::string name;
    std::string folder;
    std::string last_opened;  // RFC 3339, "+00:00"
    bool available = true;
    std::optional<OpenBy> open_by;
    friend bool operator==(const ProjectEntry&, const ProjectEntry&) = default;
};

struct ControlError {
    std::int64_t code = -32000;
    std::string message;
    std::string hint;  // the next step the user can take
    friend bool operator==(const ControlError&, const ControlError&) = default;
};

}  // namespace tavik::control

namespace tavik::json {

template <>
struct Codec<control::OpenBy::By> : Enum<control::OpenBy::By, "By"> {
    using K = control::OpenBy::By;
    static constexpr auto variants = names<K>({{K::User, "user"}, {K::Session, "session"}});
};

template <>
struct Codec<control::OpenBy> : Record<control::OpenBy, "OpenBy"> {
    using R = control::OpenBy;
    static constexpr auto fields =
        std::tuple{field<"by">(&R::by), field<"session_id">(&R::session_id).skip_if_absent()};
};

template <>
struct Codec<control::ProjectEntry> : Record<control::ProjectEntry, "ProjectEntry"> {
    using R = control::ProjectEntry;
    static constexpr auto fields = std::tuple{
        field<"project_id">(&R::project_id).skip_if_absent(),
        field<"name">(&R::name),
        field<"folder">(&R::folder),
        field<"last_opened">(&R::last_opened),
        field<"available">(&R::available),
        field<"open_by">(&R::open_by).skip_if_absent(),
    };
};

}  // namespace tavik::json

// Compiled once, in projects_wire.cpp.
TAVIK_JSON_EXTERN(tavik::control::OpenBy);
TAVIK_JSON_EXTERN(tavik::control::ProjectEntry);
