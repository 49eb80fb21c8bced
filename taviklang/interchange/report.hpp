#pragma once
// What an interchange import or export approximated or left out. Every
// importer and exporter returns one beside its result; a failed run returns
// an error instead, never a report.

#include <string>
#include <vector>

namespace taviklang::interchange {

struct ImportReport {
    // One English message per event, in the order the events occurred.
    std::vector<std::string> warnings;
    std::vector<std::string> dropped;
    friend bool operator==(const ImportReport&, const ImportReport&) = default;
};

}  // namespace taviklang::interchange
