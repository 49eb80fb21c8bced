#pragma once
// Whole files read into memory with a bound on their size, for the files
// the application reads from disk in one piece (records, caches, markers,
// documents a user hands it). The bound is the caller's: what a sensible
// file of its kind can weigh, so that a stray huge file, a device or a
// folder in its place gives a clear error instead of exhausting memory or
// blocking.
//
// Only regular files are read (a folder answers EISDIR, a FIFO, socket or
// device NotRegularFile, without blocking on it). A read that fails midway
// is an error: no caller ever gets part of a file as if it were all of it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/error.hpp"

namespace tavik::utils {

class ReadFileError {
public:
    enum class Kind {
        Io,              // opening or reading failed: `code` says why
        NotRegularFile,  // a FIFO, socket or device
        TooLarge,        // more than `max_bytes`
        NotUtf8,         // read_text_file only
    };

    ReadFileError(Kind kind, std::filesystem::path path, std::error_code code, std::uintmax_t max_bytes)
        : kind_(kind), path_(std::move(path)), code_(code), max_bytes_(max_bytes) {}

    Kind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }
    // The operating system's error for Io; for the other kinds the nearest
    // one (EINVAL, EFBIG, EILSEQ), for callers that answer error codes.
    std::error_code code() const { return code_; }
    std::uintmax_t max_bytes() const { return max_bytes_; }
    // Nothing at the path (ENOENT), for callers to which an absent file is
    // an empty or default one.
    bool not_found() const { return kind_ == Kind::Io && code_ == std::errc::no_such_file_or_directory; }

    // Why, without the path: "No such file or directory (os error 2)",
    // "the file is larger than N bytes", "not a regular file", "stream did
    // not contain valid UTF-8".
    std::string reason() const;
    // The same with the OS message alone ("No such file or directory"), for
    // messages whose wording predates the error number.
    std::string brief_reason() const;
    // "read {path}: {reason}".
    std::string to_string() const;

    // Io goes through TavikError::from_io (a full disk becomes DiskFull);
    // the other kinds become Io with to_string().
    TavikError to_tavik_error() const;
    operator TavikError() const { return to_tavik_error(); }  // NOLINT: implicit by design

private:
    Kind kind_;
    std::filesystem::path path_;
    std::error_code code_;
    std::uintmax_t max_bytes_;
};

template <typename T>
using ReadFileResult = std::expected<T, ReadFileError>;

// The file's bytes, at most `max_bytes` of them.
ReadFileResult<std::string> read_file_bytes(const std::filesystem::path& path, std::uintmax_t max_bytes);

// The same, and the bytes must be well-formed UTF-8.
ReadFileResult<std::string> read_text_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

}  // namespace tavik::utils
