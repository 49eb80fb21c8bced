#pragma once
// Every record that crosses between the application and the command-line
// client: control method parameters and results, and the endpoint and
// preference records of the two files. Readers follow the JSON layer's
// rules (unknown keys skipped, duplicates and missing required keys refused,
// the array form in declaration order), so both programs quote the same
// fault texts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik-control/control_error.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::control {

struct NewProject {
    std::string name;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint32_t> fps;
    friend bool operator==(const NewProject&, const NewProject&) = default;
};

// The project a session works on: an object with exactly one key, "id",
// "path" or "new".
struct ProjectRef {
    struct Id {
        std::string id;
        friend bool operator==(const Id&, const Id&) = default;
    };
    struct Path {
        std::string path;
        friend bool operator==(const Path&, const Path&) = default;
    };
    std::variant<Id, Path, NewProject> kind;
    friend bool operator==(const ProjectRef&, const ProjectRef&) = default;
};

// Reads a ProjectRef from a value tree, with the JSON layer's fault texts.
json::Result<ProjectRef> read_project_ref(const nlohmann::json& value);
nlohmann::json project_ref_value(const ProjectRef& ref);

struct SessionStart {
    ProjectRef project;
    std::string purpose;
    friend bool operator==(const SessionStart&, const SessionStart&) = default;
};

struct SessionStarted {
    std::string session_id;
    std::string mcp_url;
    std::string project_id;
    std::string briefing;
    friend bool operator==(const SessionStarted&, const SessionStarted&) = default;
};

struct CardAnswer {
    std::string session_id;
    std::string card;
    bool approve = false;
    friend bool operator==(const CardAnswer&, const CardAnswer&) = default;
};

struct SessionEnd {
    std::string session_id;
    std::string summary;
    friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};

struct SessionInfo {
    std::string session_id;
    std::string project_id;
    std::string purpose;
    friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
    friend auto operator<=>(const SessionInfo&, const SessionInfo&) = default;
};

struct Status {
    std::string version;
    std::uint32_t pid = 0;
    std::vector<SessionInfo> sessions;
    friend bool operator==(const Status&, const Status&) = default;
};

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

// Where a running control server listens and the token it admits.
struct Endpoint {
    std::uint16_t port = 0;
    std::string token;
    std::uint32_t pid = 0;
    std::string version;

    // "control-endpoint.json" in the data folder ("tavik-control/endpoint_file.hpp"):
    // written through a partial file private to the owner from its first
    // byte, synced, then renamed over any earlier file.
    std::expected<void, std::string> write(const std::filesystem::path& data_dir) const;
    // Nothing when the file is missing; the reader's fault text when it
    // holds no valid endpoint.
    static std::expected<std::optional<Endpoint>, std::string> read(const std::filesystem::path& data_dir);
    // A missing file counts as removed.
    static std::expected<void, std::string> remove(const std::filesystem::path& data_dir);

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Whether the user lets command-line clients control the application.
struct Preference {
    bool enabled = false;
    friend bool operator==(const Preference&, const Preference&) = default;
};

}  // namespace tavik::control

namespace tavik::json {

template <>
struct Codec<control::NewProject> : Record<control::NewProject, "NewProject"> {
    using R = control::NewProject;
    static constexpr auto fields = std::tuple{
        field<"name">(&R::name),
        field<"width">(&R::width).skip_if_absent(),
        field<"height">(&R::height).skip_if_absent(),
        field<"fps">(&R::fps).skip_if_absent(),
    };
};

template <>
struct Codec<control::ProjectRef> {
    template <class Reader>
    static bool read(Reader& r, control::ProjectRef& out) {
        nlohmann::json tree;
        if (!Codec<nlohmann::json>::read(r, tree)) return false;
        auto ref = control::read_project_ref(tree);
        if (!ref) return r.fail(std::move(ref).error());
        out = std::move(*ref);
        return true;
    }
    template <class Writer>
    static bool write(Writer& w, const control::ProjectRef& ref) {
        return Codec<nlohmann::json>::write(w, control::project_ref_value(ref));
    }
};

template <>
struct Codec<control::SessionStart> : Record<control::SessionStart, "SessionStart"> {
    using R = control::SessionStart;
    static constexpr auto fields = std::tuple{field<"project">(&R::project), field<"purpose">(&R::purpose)};
};

template <>
struct Codec<control::SessionStarted> : Record<control::SessionStarted, "SessionStarted"> {
    using R = control::SessionStarted;
    static constexpr auto fields = std::tuple{field<"session_id">(&R::session_id), field<"mcp_url">(&R::mcp_url),
                                              field<"project_id">(&R::project_id), field<"briefing">(&R::briefing)};
};

template <>
struct Codec<control::CardAnswer> : Record<control::CardAnswer, "CardAnswer"> {
    using R = control::CardAnswer;
    static constexpr auto fields =
        std::tuple{field<"session_id">(&R::session_id), field<"card">(&R::card), field<"approve">(&R::approve)};
};

template <>
struct Codec<control::SessionEnd> : Record<control::SessionEnd, "SessionEnd"> {
    using R = control::SessionEnd;
    static constexpr auto fields = std::tuple{field<"session_id">(&R::session_id), field<"summary">(&R::summary)};
};

template <>
struct Codec<control::SessionInfo> : Record<control::SessionInfo, "SessionInfo"> {
    using R = control::SessionInfo;
    static constexpr auto fields = std::tuple{field<"session_id">(&R::session_id), field<"project_id">(&R::project_id),
                                              field<"purpose">(&R::purpose)};
};

template <>
struct Codec<control::Status> : Record<control::Status, "Status"> {
    using R = control::Status;
    static constexpr auto fields =
        std::tuple{field<"version">(&R::version), field<"pid">(&R::pid), field<"sessions">(&R::sessions)};
};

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

template <>
struct Codec<control::Endpoint> : Record<control::Endpoint, "Endpoint"> {
    using R = control::Endpoint;
    static constexpr auto fields = std::tuple{field<"port">(&R::port), field<"token">(&R::token),
                                              field<"pid">(&R::pid), field<"version">(&R::version)};
};

template <>
struct Codec<control::Preference> : Record<control::Preference, "Preference"> {
    using R = control::Preference;
    static constexpr auto fields = std::tuple{field<"enabled">(&R::enabled)};
};

}  // namespace tavik::json

// Compiled once, in wire.cpp.
TAVIK_JSON_EXTERN(tavik::control::NewProject);
TAVIK_JSON_EXTERN(tavik::control::SessionStart);
TAVIK_JSON_EXTERN(tavik::control::SessionStarted);
TAVIK_JSON_EXTERN(tavik::control::CardAnswer);
TAVIK_JSON_EXTERN(tavik::control::SessionEnd);
TAVIK_JSON_EXTERN(tavik::control::SessionInfo);
TAVIK_JSON_EXTERN(tavik::control::Status);
TAVIK_JSON_EXTERN(tavik::control::OpenBy);
TAVIK_JSON_EXTERN(tavik::control::ProjectEntry);
TAVIK_JSON_EXTERN(tavik::control::Endpoint);
TAVIK_JSON_EXTERN(tavik::control::Preference);
