#pragma once
// File facts for any list of paths the page names (they need not be in the
// bin): each file's size and, when asked, whether its video carries alpha,
// by the media module's pixel-format probe with a 2 s bound.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::commands::media::file_facts {

struct MediaFileFacts {
    std::string path;                       // as the page sent it
    std::optional<std::uint64_t> size_bytes;  // none: unreadable, or no regular file
    std::optional<bool> has_alpha;            // none: not asked, not decided, failed
    friend bool operator==(const MediaFileFacts&, const MediaFileFacts&) = default;
};

// Blocking; never fails. Links are followed; a folder, a device or a path
// whose metadata cannot be read has no facts. The alpha probe runs only when
// asked for and there is a runtime to probe on (the application's).
MediaFileFacts facts_for(const mlt::MltRuntime* runtime, const std::string& path, bool include_alpha);

// facts_for of each path in order, in one task on the blocking pool; Io
// "media file facts task join failed: {failure}" when that task dies.
runtime::Task<Result<std::vector<MediaFileFacts>>> media_file_facts(std::shared_ptr<const mlt::MltRuntime> runtime,
                                                                    std::vector<std::string> paths,
                                                                    bool include_alpha);

// Binds media_file_facts.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::file_facts

namespace tavik::json {

template <>
struct Codec<commands::media::file_facts::MediaFileFacts>
    : Record<commands::media::file_facts::MediaFileFacts, "MediaFileFacts"> {
    using F = commands::media::file_facts::MediaFileFacts;
    static constexpr auto fields = std::tuple{
        field<"path">(&F::path),
        field<"size_bytes">(&F::size_bytes),
        field<"has_alpha">(&F::has_alpha),
    };
};

}  // namespace tavik::json

// Compiled once, in file_facts.cpp.
TAVIK_JSON_EXTERN(tavik::commands::media::file_facts::MediaFileFacts);
