#pragma once
// The trash of a team project's published files: the trash list, moving one
// file to the trash, restoring it and deleting it for good. Each command
// makes one call with the signed-in account and checks afterwards that the
// window and identity did not change while it waited.

#include <string>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project_published_file_trash {

struct PublishedFileIdRequest {
    std::string expected_project_id;
    std::string published_file_id;
};

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_published_file_trash

template <>
struct tavik::json::Codec<tavik::commands::project_published_file_trash::PublishedFileIdRequest>
    : tavik::json::Record<tavik::commands::project_published_file_trash::PublishedFileIdRequest,
                          "PublishedFileIdRequest", tavik::json::strict> {
    using R = tavik::commands::project_published_file_trash::PublishedFileIdRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"publishedFileId">(&R::published_file_id),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::project_published_file_trash::PublishedFileIdRequest);
