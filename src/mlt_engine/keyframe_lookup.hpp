#pragma once
// The process's keyframe index of a media file, probed through the MLT
// runtime when it has to be built (in the background).
//
//   auto found = lookup_or_build_keyframes(runtime, item.file_path);
//   if (found.state == KeyframeLookup::State::Ready) found.index->draft_source_secs(s, fps);

#include <filesystem>
#include <memory>

#include "mlt_engine/keyframe_index.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::mlt_engine {

KeyframeLookup lookup_or_build_keyframes(std::shared_ptr<const mlt::MltRuntime> runtime,
                                         const std::filesystem::path& path);

}  // namespace tavik::mlt_engine
