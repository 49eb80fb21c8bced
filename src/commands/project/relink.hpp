#pragma once
// Pointing a link-mode media link at the file's new place. A new link is
// made beside the old one under a staging name and one rename puts it over
// the old one, so the link path always holds a whole link.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project::relink {

struct RelinkSymlinkRequest {
    std::string symlink_path;
    std::string new_target_path;  // stored in the link as sent

    friend bool operator==(const RelinkSymlinkRequest&, const RelinkSymlinkRequest&) = default;
};

// Refuses paths through `.tavik` (EditRejected "Cannot relink paths inside
// the .tavik/ sidecar"), a target that does not exist (Io "Relink target
// not found: {}") and a link path that is not a link (EditRejected "{} is
// not a symlink"); then stages "<name>.relink.<ns>" and renames it over the
// link (audit "relink-symlink"). On failure the old link is left as it was.
Result<void> swap_symlink(const std::filesystem::path& symlink_path, const std::string& new_target_path);

Result<void> register_relink_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::relink

template <>
struct tavik::json::Codec<tavik::commands::project::relink::RelinkSymlinkRequest>
    : tavik::json::Record<tavik::commands::project::relink::RelinkSymlinkRequest, "RelinkSymlinkRequest"> {
    using T = tavik::commands::project::relink::RelinkSymlinkRequest;
    static constexpr auto fields =
        std::tuple{field<"symlink_path">(&T::symlink_path), field<"new_target_path">(&T::new_target_path)};
};

// Compiled once, in relink.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::relink::RelinkSymlinkRequest);
