#pragma once
// The runtime cache's own failure: a system error code (a not-found volume
// is `no_such_file_or_directory`) and the text shown to the user.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tavik::runtime_cache {

struct CacheError {
    std::error_code code;
    std::string text;

    const std::string& to_string() const { return text; }
    bool not_found() const { return code == std::errc::no_such_file_or_directory; }

    // A failure with a fixed text of this cache (its code is `invalid_argument`
    // unless given).
    static CacheError message(std::string text, std::error_code code = std::make_error_code(std::errc::invalid_argument)) {
        return CacheError{code, std::move(text)};
    }
    // A file-system failure of `op` on `path`.
    static CacheError io(const std::error_code& code, std::string_view op, const std::filesystem::path& path) {
        return CacheError{code, std::string(op) + " " + path.string() + ": " + code.message()};
    }
};

template <class T>
using CacheResult = std::expected<T, CacheError>;

}  // namespace tavik::runtime_cache
