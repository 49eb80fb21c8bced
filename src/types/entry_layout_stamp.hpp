#pragma once
// The layout of a project's entry file as last verified when the project
// was opened or saved: the write gate trusts it, without reading the entry
// again, only while path, size and modification time are unchanged.
// Changing how the project is stored clears it.

#include <cstdint>
#include <optional>
#include <string>

namespace tavik::state::app {
enum class ProjectStorageMode : std::uint8_t;
}

namespace tavik::commands::project {

struct EntryLayoutStamp {
    std::string entry_path;
    std::optional<std::int64_t> modified_ns;  // none when the file system gave no time
    std::uint64_t size = 0;
    state::app::ProjectStorageMode mode{};
    friend bool operator==(const EntryLayoutStamp&, const EntryLayoutStamp&) = default;
};

}  // namespace tavik::commands::project
