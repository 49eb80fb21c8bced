#pragma once
// How the files of an imported folder reach the project: copied, or moved
// (copied, then removed from where they were). Written "copy" / "move".

#include "utils/json/json.hpp"

namespace tavik::commands::media {

enum class ImportFolderMode { Copy, Move };

}  // namespace tavik::commands::media

template <>
struct tavik::json::Codec<tavik::commands::media::ImportFolderMode>
    : tavik::json::Enum<tavik::commands::media::ImportFolderMode, "ImportFolderMode"> {
    using M = tavik::commands::media::ImportFolderMode;
    static constexpr auto variants = names<M>({{M::Copy, "copy"}, {M::Move, "move"}});
};
