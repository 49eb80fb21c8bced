#pragma once
// How an imported folder reaches the project: copied into it, moved into it
// (copied, then removed from where it was, when a rename cannot move it), or
// referenced where it lies. Written "copy" / "move" / "reference"; read also
// as an object with one key naming the variant.

#include "utils/json/json.hpp"

namespace tavik::commands::media {

enum class ImportFolderMode { Copy, Move, Reference };

}  // namespace tavik::commands::media

template <>
struct tavik::json::Codec<tavik::commands::media::ImportFolderMode>
    : tavik::json::Enum<tavik::commands::media::ImportFolderMode, "ImportFolderMode"> {
    using M = tavik::commands::media::ImportFolderMode;
    static constexpr auto variants =
        names<M>({{M::Copy, "copy"}, {M::Move, "move"}, {M::Reference, "reference"}});
};
