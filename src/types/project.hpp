#pragma once
// The information block of a project document: its name, where it is stored
// and when it was created and last saved.

#include <optional>
#include <string>

#include "types/path_json.hpp"
#include "types/settings.hpp"
#include "utils/json/json.hpp"

namespace tavik::types {

struct ProjectInfo {
    std::string name;
    // The entry file of a multi-file project, or a legacy single file; none
    // while the project has no place on disk.
    std::optional<std::string> file_path;
    json::UtcDateTime created_at;
    json::UtcDateTime modified_at;  // the last completed save

    friend bool operator==(const ProjectInfo&, const ProjectInfo&) = default;
};

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::ProjectInfo> : Record<types::ProjectInfo, "ProjectInfo"> {
    using P = types::ProjectInfo;
    static constexpr auto fields = std::tuple{
        field<"name">(&P::name),
        field<"file_path">(&P::file_path),
        field<"created_at">(&P::created_at),
        field<"modified_at">(&P::modified_at),
    };

    template <class W>
    static bool write(W& w, const types::ProjectInfo& p) {
        if (auto e = types::non_utf8_path_error_if_set("project info", "file_path", p.file_path)) {
            return w.fail(std::move(*e));
        }
        return Record::write(w, p);
    }
};

}  // namespace tavik::json
