#pragma once
// The id a media file gets when nothing else names it: the same file gives
// the same id in every project and on every open.

#include <string_view>

#include "utils/uuid.hpp"

namespace tavik::commands::project {

// A name-based (version 5, SHA-1) UUID of the bytes of the canonical path, or
// of the path as given when it cannot be made canonical, under the media
// namespace 9f1c4d2e-6a7b-48c1-b3e0-5f8a2d6c74e9.
utils::Uuid stable_media_id(std::string_view path);

}  // namespace tavik::commands::project
