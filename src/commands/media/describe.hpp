#pragma once
// What the AI says about a media item: its description, tags and
// transcript. Stored on the project's item; the media file is not touched.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::media::describe {

// Sets the description (an empty text stays an empty description), replaces
// the tags and, only when one is given, the transcript of the first item
// whose id in hyphenated lower case is exactly `media_id`; answers a copy.
// MediaNotFound {media_id, ""} when none is. Takes only the document's
// write lock, so it runs beside a command holding the lifecycle lock.
runtime::Task<Result<types::MediaItem>> update_media_description(std::shared_ptr<state::ProjectSession> session,
                                                                 std::string media_id, std::string description,
                                                                 std::vector<std::string> tags,
                                                                 std::optional<std::string> transcript);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::describe
