#pragma once
// What an import that goes on past the files it cannot take brought in,
// and its JSON form for the page: {"items": [MediaItem…], "failures":
// [{"path", "reason"}…]}.

#include <vector>

#include "media/import_folder_failure.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::media::import {

struct ImportOutcome {
    // One item per imported path, in input order (one file named twice is
    // listed twice).
    std::vector<types::MediaItem> items;
    // One per path not imported, in input order: the path as given and the
    // display text of the error that stopped it.
    std::vector<ImportFolderFailure> failures;

    friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

}  // namespace tavik::commands::media::import

template <>
struct tavik::json::Codec<tavik::commands::media::import::ImportOutcome>
    : tavik::json::Record<tavik::commands::media::import::ImportOutcome, "ImportOutcome"> {
    using R = tavik::commands::media::import::ImportOutcome;
    static constexpr auto fields = std::tuple{
        field<"items">(&R::items),
        field<"failures">(&R::failures),
    };
};

// Compiled once, in outcome.cpp.
TAVIK_JSON_EXTERN(tavik::commands::media::import::ImportOutcome);
