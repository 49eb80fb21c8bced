#pragma once
// The page's commands for Final Cut Pro 7 XML (XMEML): `export_xmeml_file`
// writes one sequence of the calling window's project to a file,
// `import_xmeml_file` adds every sequence of a file to that project, with
// their media merged into the project's; an import that brings new media
// commits the result (timeline, media and settings in one catalogue commit)
// before the window's project takes it, and a failed commit changes nothing.
// Both answer an `XmemlReport`.
//
//   commands::xmeml::register_commands(dispatcher);

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "taviklang/ast/document.hpp"
#include "types/marker.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::xmeml {

struct XmemlReport {
    std::vector<std::string> sequence_names;
    std::vector<std::string> warnings;
    std::vector<std::string> dropped;
};

// The sequence's project markers as comment markers at the end of the
// document's first track; nothing without a track or without markers.
void inject_app_markers_into_ast(taviklang::ast::TavikFile& file, const std::vector<types::Marker>& markers);

// `name`, or the first of "name 2", "name 3", … that no sequence has.
std::string unique_sequence_name(const types::ProjectState& project, std::string_view name);

// Adds the incoming media the project does not have yet. A file already in
// the project (same file identity, else the same path when the file cannot
// be examined) is not added again; the answer maps each such incoming id to
// the project's id for it.
std::map<utils::Uuid, utils::Uuid> merge_media_items(types::ProjectState& project,
                                                     std::vector<types::MediaItem> incoming);

// Binds `export_xmeml_file` and `import_xmeml_file`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::xmeml

template <>
struct tavik::json::Codec<tavik::commands::xmeml::XmemlReport>
    : tavik::json::Record<tavik::commands::xmeml::XmemlReport, "XmemlReport"> {
    using R = tavik::commands::xmeml::XmemlReport;
    static constexpr auto fields = std::tuple{
        field<"sequence_names">(&R::sequence_names),
        field<"warnings">(&R::warnings),
        field<"dropped">(&R::dropped),
    };
};

// Compiled once, in xmeml.cpp.
TAVIK_JSON_EXTERN(tavik::commands::xmeml::XmemlReport);
