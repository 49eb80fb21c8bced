#pragma once
// The private folder one render of an AI studio input works in (a trim, a
// conversion, a reference fit): only the finished file is copied into the
// project, and the folder goes when the command ends.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace tavik::commands::ai_studio {

// A fresh "<cache>/<family>/<uuid>", both levels made 0700. The renders
// live in this user's cache folder rather than the shared temporary folder,
// where another user could plant the family folder or read the renders; a
// family path that is not a real folder of this user's is refused.
Result<std::filesystem::path> private_work_folder(std::string_view family);

}  // namespace tavik::commands::ai_studio
