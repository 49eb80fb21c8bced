#pragma once
// The failure of a caption import (or export) at one stage.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavik::caption {

// CaptionImport with `kind` naming the stage: "read", "encoding", "parse",
// "format", "write", …
inline TavikError caption_import_error(std::string_view kind, std::string message) {
    return error_kind::CaptionImport{std::string(kind), std::move(message)};
}

}  // namespace tavik::caption
