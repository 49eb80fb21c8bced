#pragma once
// References: media that a project uses where they lie, kept only as an
// import record with mode "reference" and no path inside the folder. One
// record per distinct source file; `remove_media_reference` drops the
// reference records of one source again.

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "types/project_dir.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project::media_reference {

struct RemoveMediaReferenceRequest {
    std::string project_root;
    std::string original_path;

    friend bool operator==(const RemoveMediaReferenceRequest&, const RemoveMediaReferenceRequest&) = default;
};

// Equal component by component, or both resolve on disk to one canonical
// path. A path that cannot be resolved matches only by plain equality.
bool same_source(const std::filesystem::path& a, const std::filesystem::path& b);

// The reference record of `media_path`, the first existing one for the
// same source or a new one (id `stable_media_id`, written atomically). A
// missing source is first taken back from `.orphans` beside it. Io "Source
// file not found: {}", "Source has no file name", or the write's error.
// Takes no lock and does not check the folder: the caller does. Blocking.
Result<types::ImportRecord> reference_one(const std::string& project_root, const std::string& media_path);

using ReferenceOne =
    std::function<Result<types::ImportRecord>(const std::string& project_root, const std::string& media_path)>;
// Replaces the registrar behind `reference_one`; an empty function restores
// the built-in one. Not for concurrent use with `reference_one`.
void set_reference_one(ReferenceOne registrar);

// Under the folder's workspace lock (tried, never waited for): deletes every
// reference record of the same source (audit "reference-remove" each) and
// answers whether one went. Link and copy records are never touched. The
// lock's error, EditRejected when this process holds it, ProjectCorrupted
// for a folder that is not a project, Io when a file cannot be deleted
// (deletions before it stay). Blocking.
Result<bool> remove_media_reference_inner(const RemoveMediaReferenceRequest& request);

Result<void> register_media_reference_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::media_reference

template <>
struct tavik::json::Codec<tavik::commands::project::media_reference::RemoveMediaReferenceRequest>
    : tavik::json::Record<tavik::commands::project::media_reference::RemoveMediaReferenceRequest,
                          "RemoveMediaReferenceRequest"> {
    using T = tavik::commands::project::media_reference::RemoveMediaReferenceRequest;
    static constexpr auto fields =
        std::tuple{field<"project_root">(&T::project_root), field<"original_path">(&T::original_path)};
};

// Compiled once, in media_reference.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::media_reference::RemoveMediaReferenceRequest);
