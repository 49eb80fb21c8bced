#pragma once
// File traffic that does not fit the 5-second REST calls: the transfer
// clients for long media downloads and uploads, and the upload of a local
// file to the product server's file store (multipart part "file", 900 s).

#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/http_client.hpp"
#include "server/server_error.hpp"
#include "server/tasks.hpp"

namespace tavik::server {

// Built once per client on first use (TavikServerClient::transfer_http).
// Both clients carry the client's cookie store, connect within 10 s and have
// no total limit of their own; every transfer request sets
// `transfer_timeout` as its own limit.
struct TransferHttp {
    HttpClient download_client;  // gives up after 60 s without new bytes of the answer
    HttpClient upload_client;    // no read limit: the server may think long after a large body
    std::chrono::seconds transfer_timeout{14400};
};

inline constexpr std::chrono::seconds kUploadTimeout{900};
inline constexpr std::string_view kUploadPath = "/v0/files/upload";

// The content type of an upload, by the file name's extension (any case);
// "application/octet-stream" when there is none or it is not known.
std::string_view upload_content_type(const std::filesystem::path& path);

// The multipart part "file" of `path`, opened for reading: its file name
// (the last component, invalid UTF-8 replaced; none without one), content
// type and size. Io "failed to open file <path>: <cause>" when it cannot
// be opened.
std::expected<FilePart, ServerError> open_file_part(const std::filesystem::path& path);

// One upload attempt: POST /v0/files/upload with the user bearer. 401 is
// NotAuthenticated, 2xx the decoded answer, any other status
// server_error_from_status.
runtime::Task<std::expected<UploadResponse, ServerError>> upload_file_once(const TavikServerClient& client,
                                                                           std::filesystem::path path);
// upload_file_once inside the request frame: one re-authentication and one
// more attempt (which opens the file again) after NotAuthenticated. The two
// names behave alike.
runtime::Task<std::expected<UploadResponse, ServerError>> upload_file(const TavikServerClient& client,
                                                                      std::filesystem::path path);
runtime::Task<std::expected<UploadResponse, ServerError>> upload_file_keyed(const TavikServerClient& client,
                                                                            std::filesystem::path path);

// Told the running total of body bytes after every chunk that arrives.
using DownloadProgress = std::function<void(std::uint64_t)>;

// The verified download of one media file: GET `url` (no bearer) on `http`.
// The status is checked before anything is written: an answer outside
// 200-299 is BadStatus with its text and leaves no file. The body streams
// into "<destination>.<uuid>.part" beside the destination (created new,
// 0600), its BLAKE3 digest computed as the bytes arrive, `progress` told
// the running total after each chunk. A body that would grow past
// `max_bytes` is stopped where it stands. The partial file is synced and
// renamed onto `destination` only when `expected_blake3`, when given and
// not empty, equals the lower-case hex digest byte for byte (an upper-case
// expectation never matches); a mismatch fails with the network error
// "downloaded media content hash mismatch". Every failure removes the
// partial file. The destination's folder is created. Answers the number of
// body bytes written. Blocking: run it on the blocking pool.
std::expected<std::uint64_t, ServerError> download_media_to_verified_on(
    const HttpClient& http, const std::string& url, const std::filesystem::path& destination,
    const std::optional<std::string>& expected_blake3, std::uint64_t max_bytes, const DownloadProgress& progress = {});

// The last step of a verified download: `partial` (complete and synced) is
// removed when `expected_blake3` is given, not empty and differs from
// `digest`; otherwise renamed onto `destination`, and removed when that
// fails.
std::expected<void, ServerError> install_verified_partial(const std::filesystem::path& partial,
                                                          const std::filesystem::path& destination,
                                                          const std::optional<std::string>& expected_blake3,
                                                          const std::string& digest);

// The same on the client's download transfer client (4 hours per request).
runtime::Task<std::expected<std::uint64_t, ServerError>> download_media_to_verified(
    const TavikServerClient& client, std::string url, std::filesystem::path destination,
    std::optional<std::string> expected_blake3, std::uint64_t max_bytes);
// With progress: `progress` runs on the thread that streams the body,
// between chunks, so a slow one slows the transfer.
runtime::Task<std::expected<std::uint64_t, ServerError>> download_media_to_verified_with_progress(
    const TavikServerClient& client, std::string url, std::filesystem::path destination,
    std::optional<std::string> expected_blake3, std::uint64_t max_bytes, DownloadProgress progress);

}  // namespace tavik::server
