#pragma once
// The layout of a project's entry files as last verified when the project
// was opened or saved; a later check compares against it. Changing how the
// project is stored clears it.

#include <cstdint>
#include <string>

namespace tavik::commands::project {

struct EntryLayoutStamp {
    std::string entry_path;
    std::uint64_t modified_ns = 0;
    std::uint64_t size = 0;
    friend bool operator==(const EntryLayoutStamp&, const EntryLayoutStamp&) = default;
};

}  // namespace tavik::commands::project
