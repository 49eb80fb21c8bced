#pragma once
// Who owns a catalogue project: not yet known, the user, or a team.

#include <string>
#include <variant>

namespace tavik::state::local_project_repository {

namespace ownership {
struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
};
struct Personal {
    friend bool operator==(const Personal&, const Personal&) = default;
};
struct Team {
    std::string team_id;
    friend bool operator==(const Team&, const Team&) = default;
};
}  // namespace ownership

struct CatalogProjectOwnership {
    std::variant<ownership::Unknown, ownership::Personal, ownership::Team> value;

    static CatalogProjectOwnership unknown() { return {ownership::Unknown{}}; }
    static CatalogProjectOwnership personal() { return {ownership::Personal{}}; }
    static CatalogProjectOwnership team(std::string id) { return {ownership::Team{std::move(id)}}; }

    // The team, or null for the other kinds.
    const ownership::Team* team() const { return std::get_if<ownership::Team>(&value); }

    friend bool operator==(const CatalogProjectOwnership&, const CatalogProjectOwnership&) = default;
};

// `Unknown`, `Personal`, or `Team { team_id: "t1" }` with the id quoted and
// escaped, as conflict messages show it.
std::string debug_string(const CatalogProjectOwnership& ownership);

}  // namespace tavik::state::local_project_repository
