#pragma once
// The page's OpenTimelineIO commands: `export_otio_file` writes the window's
// active sequence to a file, `import_otio_file` makes a file the window's
// project. Both answer the conversion's report.
//
//   commands::otio::register_commands(dispatcher);

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::otio {

// What the conversion approximated (warnings) or left out (dropped).
struct OtioReport {
    std::vector<std::string> warnings;
    std::vector<std::string> dropped;
    friend bool operator==(const OtioReport&, const OtioReport&) = default;
};

// The project's main sequence as a document's text, with the report.
// ProjectCorrupted "Bridge conversion error: …", EditRejected "OTIO export
// failed: …".
struct ExportedText {
    std::string text;
    OtioReport report;
};
Result<ExportedText> project_to_otio(const types::ProjectState& project);

// A document's text as a new project, finished without a sidecar.
// EditRejected "OTIO import failed: …", ProjectCorrupted "Bridge conversion
// error: …".
Result<std::pair<types::ProjectState, OtioReport>> project_from_otio(std::string_view text);

// Binds `export_otio_file` and `import_otio_file`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::otio

template <>
struct tavik::json::Codec<tavik::commands::otio::OtioReport>
    : tavik::json::Record<tavik::commands::otio::OtioReport, "OtioReport"> {
    using T = tavik::commands::otio::OtioReport;
    static constexpr auto fields = std::tuple{field<"warnings">(&T::warnings), field<"dropped">(&T::dropped)};
};

// Compiled once, in otio.cpp.
TAVIK_JSON_EXTERN(tavik::commands::otio::OtioReport);
