#pragma once
// One file or folder that a folder operation (a folder import, its
// inspection, a folder listing) or an import of a selection of files could
// not take. Such operations collect these and go on instead of failing as
// a whole.

#include <string>

#include "utils/json/json.hpp"

namespace tavik::commands::media {

struct ImportFolderFailure {
    std::string path;    // as text, invalid UTF-8 replaced
    std::string reason;  // a human-readable cause

    friend bool operator==(const ImportFolderFailure&, const ImportFolderFailure&) = default;
};

}  // namespace tavik::commands::media

template <>
struct tavik::json::Codec<tavik::commands::media::ImportFolderFailure>
    : tavik::json::Record<tavik::commands::media::ImportFolderFailure, "ImportFolderFailure"> {
    using R = tavik::commands::media::ImportFolderFailure;
    static constexpr auto fields = std::tuple{
        field<"path">(&R::path),
        field<"reason">(&R::reason),
    };
};

// Compiled once, in import_folder_failure.cpp.
TAVIK_JSON_EXTERN(tavik::commands::media::ImportFolderFailure);
