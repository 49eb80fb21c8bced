#pragma once
// The I/O errors the snapshot sources report: a bare text, or what was
// being done to which path and the system's reason.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/error.hpp"

namespace tavik::commands::auto_save {

inline TavikError io(std::string text) { return TavikError::io(std::move(text)); }

inline TavikError io(const std::string& context, const std::filesystem::path& path, const std::error_code& ec) {
    return TavikError::io(context + " " + path.string() + ": " + ec.message());
}

}  // namespace tavik::commands::auto_save
