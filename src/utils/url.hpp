#pragma once
// URLs as browsers read them (the WHATWG URL parser), for the schemes the
// application fetches or opens: http, https, file (and ws, wss, ftp, which
// share their rules). A URL of any other scheme (data:, blob:, mailto: …)
// parses to its scheme with the rest kept as written, and cannot serve as
// the base of a relative reference.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::utils {

struct Url {
    std::string scheme;  // lower-case, without ":"
    std::string username;
    std::string password;
    // The serialised host (a lower-case domain, a dotted IPv4 address or a
    // bracketed IPv6 address); empty for file URLs on this machine. Absent
    // for the schemes without hierarchy.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    std::vector<std::string> path;      // percent-encoded segments
    std::optional<std::string> opaque;  // everything after "scheme:", other schemes only
    std::optional<std::string> query;   // without "?"
    std::optional<std::string> fragment;  // without "#"

    // http, https, ws, wss, ftp and file.
    bool special() const;
    // The whole URL in its serialised form.
    std::string href() const;
    // "/" followed by the path segments joined with "/".
    std::string pathname() const;
};

// Parses `input`, resolved against `base` when it is a relative reference.
// The error is a short English description ("relative URL without a base",
// "invalid port number" …).
std::expected<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

// The local path a file URL names (percent escapes decoded to bytes). Fails
// for other schemes and for a host other than this machine's.
std::expected<std::filesystem::path, std::string> file_url_to_path(const Url& url);

// The file URL of an absolute path, every byte that a URL path cannot carry
// as itself percent-encoded. Fails for a relative path.
std::expected<Url, std::string> file_url_from_path(const std::filesystem::path& path);

}  // namespace tavik::utils
