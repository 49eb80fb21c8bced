#pragma once
// Downloading one URL into one file over HTTP(S), within one overall time
// limit and with up to three attempts for failures that may pass. The body is
// streamed to disk while its SHA-256 is computed and progress is reported.
//
// Two forms:
// - `fetch_with_digest` writes to the path it is given and answers the byte
//   count and digest; checking them and moving the file is the caller's job.
// - `fetch_pinned` knows the size and digest the file must have: it never
//   lets the body grow past that size, writes to "<destination>.partial" and
//   puts the file in place only once both match. Artefacts that will be
//   installed or run should come through this form.
//
// Only http and https are ever spoken, also after redirects, and TLS
// certificates are always verified.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tavik::utils {

struct DownloadResult {
    std::uint64_t bytes = 0;
    std::string sha256_hex;  // of exactly those bytes, lower-case
};

// Called with the bytes written so far and the response's declared length
// (absent when it declares none): once before the first byte, at most every
// 120 ms while the body arrives, and once after the last byte. It runs on the
// thread that performs the transfer and must return quickly.
using DownloadProgress =
    std::function<void(std::uint64_t written, std::optional<std::uint64_t> total)>;

// The failure of one attempt; `fatal` when another attempt would not help.
struct DownloadFailure {
    bool fatal = true;
    std::string message;

    // A failure of the HTTP client (a libcurl result code): "<context>:
    // <client text>", where the client text is `detail` when given, else the
    // code's own description. Timeouts, failures to connect, to send or to
    // read the response may pass; every other client error is fatal.
    static DownloadFailure transport(int curl_code, std::string_view detail,
                                     std::string_view context);
};

// The canonical reason phrase of an HTTP status ("Not Found"), or empty.
std::string_view http_reason_phrase(int status);

// One HTTP client for the attempts of one download. Every request it sends
// ends at `deadline` at the latest, abandoned where it stands.
class DownloadClient {
public:
    // Fails with the client's error text when it cannot be set up.
    static std::expected<DownloadClient, std::string> create(
        std::chrono::steady_clock::time_point deadline);

    DownloadClient(DownloadClient&&) noexcept;
    DownloadClient& operator=(DownloadClient&&) noexcept;
    ~DownloadClient();

    std::chrono::steady_clock::time_point deadline() const;
    bool deadline_passed() const;

private:
    struct Impl;
    explicit DownloadClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;

    friend struct AttemptAccess;
};

// How one attempt treats its file and its body.
struct AttemptOptions {
    // When set, a body that declares or delivers more bytes fails the attempt
    // fatally at once; none of the excess is written.
    std::optional<std::uint64_t> max_bytes;
    // false: create or truncate the file (0666 before the umask).
    // true: remove whatever is at the path, create a new file (0644 before
    // the umask) without following a symbolic link, and sync it to disk
    // before answering.
    bool fresh_synced_file = false;
};

// One GET of `url` into `path`. Blocks until the transfer ends; run it
// through the run time's blocking pool.
std::expected<DownloadResult, DownloadFailure> fetch_attempt(
    DownloadClient& client, const std::string& url, const std::filesystem::path& path,
    const DownloadProgress& progress, const AttemptOptions& options = {});

// Downloads `url` into `path` within `limit` (all attempts together).
// Whatever an unsuccessful attempt wrote stays in the file. `options` apply
// to every attempt (a caller that knows the size caps the body with
// `max_bytes`).
runtime::Task<std::expected<DownloadResult, std::string>> fetch_with_digest(
    std::string url, std::filesystem::path path, std::chrono::steady_clock::duration limit,
    DownloadProgress progress, AttemptOptions options = {});

// Downloads `url` to `destination` only if the body is exactly
// `expected_size` bytes with the SHA-256 `expected_sha256_hex`. On success the
// file is synced, renamed into place and its folder synced; on any failure the
// partial file is removed and nothing is put in place.
runtime::Task<std::expected<DownloadResult, std::string>> fetch_pinned(
    std::string url, std::filesystem::path destination, std::uint64_t expected_size,
    std::string expected_sha256_hex, std::chrono::steady_clock::duration limit,
    DownloadProgress progress);

}  // namespace tavik::utils
