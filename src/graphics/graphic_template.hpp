#pragma once
// Copying the outside files a graphic template loads (animation libraries,
// web fonts and their stylesheets, a Lottie player) into the graphic's own
// folder, so that the page renders from the project alone, offline.
//
// The text tools work on the document and its stylesheets as plain text (no
// HTML or CSS parsing): they find the places that name a file, sort them
// into web addresses and `file:` links beside the graphic, and replace them
// by relative paths. Only files from a short allow-list of sources whose
// licences were checked are ever copied, and every copy is written down in
// vendor/licenses.json with where it came from.
//
// Local and generated pictures are graphic_template_local.hpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/runtime.hpp"

namespace tavik::graphic_template {

// --- Errors --------------------------------------------------------------------------

class VendorError {
public:
    struct Unlicensed {
        std::vector<std::string> urls;
    };
    struct Copy {
        std::string url;
        std::string message;
    };
    struct Write {
        std::string message;
    };
    struct TooLarge {};
    using Kind = std::variant<Unlicensed, Copy, Write, TooLarge>;

    VendorError(Unlicensed e) : kind_(std::move(e)) {}  // NOLINT: implicit by design
    VendorError(Copy e) : kind_(std::move(e)) {}        // NOLINT: implicit by design
    VendorError(Write e) : kind_(std::move(e)) {}       // NOLINT: implicit by design
    VendorError(TooLarge e) : kind_(e) {}               // NOLINT: implicit by design

    const Kind& kind() const { return kind_; }
    template <typename K>
    const K* as() const { return std::get_if<K>(&kind_); }

    // The text shown to users and tools.
    std::string message() const;

private:
    Kind kind_;
};

template <typename T>
using VendorResult = std::expected<T, VendorError>;

// An operating-system error as "<description> (os error <number>)".
std::string os_error_text(const std::error_code& error);
// That text as VendorError::Write.
VendorError io_error(const std::error_code& error);

// --- References and rewriting ----------------------------------------------------------

// A value in the text: its byte range (end exclusive) and the value, which
// may be a cleaned form of what the range covers.
struct Reference {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string value;
    friend bool operator==(const Reference&, const Reference&) = default;
};

// A byte range and the "/"-separated relative path it is replaced by.
struct Replacement {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string target;
    friend bool operator==(const Replacement&, const Replacement&) = default;
};

// Every character with the Unicode White_Space property gone from both ends.
std::string_view trim_white_space(std::string_view text);
// Trimmed, with every "&amp;" read as "&": how a reference's value is used.
std::string clean_value(std::string_view value);

// The values of "src", "href" and "poster" attributes anywhere in the text:
// every src in text order, then every href, then every poster.
std::vector<Reference> attribute_refs(std::string_view text);
// The quoted or bare attribute value that starts at `position`.
std::optional<Reference> quoted_or_bare(std::string_view text, std::size_t position);
// `url(...)` values (trimmed), then quoted `@import` values.
std::vector<Reference> css_refs(std::string_view text);
// The references whose cleaned values are web addresses ("//host" reads as
// https), sorted by position, one per start.
std::vector<Reference> outside_refs(std::string_view text);
// Replacements for the `file:` links that point inside `folder`.
std::vector<Replacement> beside(std::string_view text, const std::filesystem::path& folder);

// The text with every replacement's range replaced by the target's path
// relative to `from`. Of two overlapping ranges the one that starts first
// (the longer one at an equal start) is kept and the other dropped, so no
// part of the text is ever copied twice.
std::string rewrite(std::string_view text, std::vector<Replacement> replacements, std::string_view from);
// The relative path from the folder `from` to `target`: "vendor/a" to
// "vendor/b/c.woff2" is "../b/c.woff2".
std::string relative(std::string_view from, std::string_view target);
// "." and ".." removed lexically; links are not followed.
std::filesystem::path normalized(const std::filesystem::path& path);

// Writes the file through a temporary beside it (the path's extension
// replaced by "part-" and a random UUID), flushed to disk with its folder,
// creating missing folders first. The destination keeps its earlier content
// on failure and no temporary stays behind.
VendorResult<void> write_atomically(const std::filesystem::path& path, std::string_view bytes);
// A fresh temporary name for `path`: gsap.min.js is staged as
// gsap.min.part-<uuid>, a name without an extension gets one.
std::filesystem::path staging_path(const std::filesystem::path& path);

// --- The allow-list ------------------------------------------------------------------------

struct AllowedSource {
    std::string_view prefix;
    std::string_view name;
    std::string_view license;
};

// The five sources, in the order the refusal message lists them.
std::span<const AllowedSource> allowed_sources();

// The first source whose prefix starts the URL (exact bytes). A prefix that
// does not end in "/" or "@" (a repository path) must be followed by one of
// them, so that a neighbouring repository whose name merely begins the same
// way is not taken for it.
const AllowedSource* licensed(std::string_view url);

// The path under which a copy of the URL is kept ("vendor/<host>/<path>"),
// or nothing when the URL cannot be given a safe local name.
std::optional<std::string> local_path(std::string_view url);

// --- Fetching ------------------------------------------------------------------------------------

// Why a fetch gave no body: a message for the user, or that the body would
// not fit in what the run may still fetch.
struct FetchFailure {
    std::string message;
    bool too_large = false;
};
using FetchResult = std::expected<std::string, FetchFailure>;

// Downloads one URL whole, giving up once the body would pass `max_bytes`.
using FetchFn = std::function<FetchResult(const std::string& url, std::uint64_t max_bytes)>;

// How a fetch reaches the network. The defaults are the application's; the
// routes and the certificate file exist so that tests can send the allowed
// hosts to a stand-in on the loopback interface.
struct FetchSettings {
    std::chrono::milliseconds total_limit{30'000};  // connection to last byte, redirects included
    int max_redirects = 10;
    // "host:port:connect-host:connect-port" entries (libcurl's connect-to).
    std::vector<std::string> connect_to;
    // A PEM bundle trusted instead of the system's.
    std::string ca_file;
};

// One GET on a thread of its own, which has ended before this returns; the
// calling thread only waits. Statuses 400 to 599 and failures are messages;
// a redirect is followed only to a URL that `licensed` accepts.
FetchResult fetch_blocking(const std::string& url, std::uint64_t max_bytes);
// The same request on the calling thread.
FetchResult fetch_on_this_thread(const std::string& url, std::uint64_t max_bytes);
// The request with other settings (tests), on the calling thread.
FetchResult fetch_with_settings(const FetchSettings& settings, const std::string& url, std::uint64_t max_bytes);
// A fetch function like fetch_blocking with other settings (tests).
FetchFn fetcher(FetchSettings settings);

// --- Vendoring -------------------------------------------------------------------------------------

struct CopyLimits {
    std::uint64_t max_fetches = 400;
    std::uint64_t max_bytes = 100'663'296;  // 96 MiB
};

// One vendoring run over one document.
class Copier {
public:
    Copier(std::filesystem::path folder, FetchFn fetch, CopyLimits limits = {});

    // Makes sure a copy of the URL is in the folder; gives its relative path.
    VendorResult<std::string> copy(const std::string& url);
    // Copies what a fetched stylesheet references and gives the stylesheet
    // rewritten to point at the copies, relative to its own folder.
    VendorResult<std::string> copy_stylesheet_refs(const std::string& url, std::string_view name,
                                                   std::string_view bytes);
    // Merges this run's copies into vendor/licenses.json.
    VendorResult<void> record();

    const std::vector<std::pair<std::string, std::string>>& copies() const { return copies_; }
    std::uint64_t fetches() const { return fetches_; }
    std::uint64_t fetched_bytes() const { return fetched_bytes_; }

private:
    std::filesystem::path folder_;
    FetchFn fetch_;
    CopyLimits limits_;
    std::vector<std::pair<std::string, std::string>> copies_;
    std::uint64_t fetches_ = 0;
    std::uint64_t fetched_bytes_ = 0;
};

// Strict: every outside reference must be allowed and copied, else the run
// fails. Gives the rewritten document; the document file is not written.
// Runs over one folder are serialised, so licenses.json loses no entries.
VendorResult<std::string> vendor_document(std::string_view text, const std::filesystem::path& folder,
                                          const FetchFn& fetch, CopyLimits limits = {});
// Lenient: what cannot be copied keeps its link as written.
std::string vendor_leniently(std::string_view text, const std::filesystem::path& folder, const FetchFn& fetch,
                             CopyLimits limits = {});

// The resource step of the agent's graphic tools: the local files the
// document references (when a root is given), then strict vendoring.
VendorResult<std::string> keep_resources_with(std::string text, const std::filesystem::path& folder,
                                              const std::optional<std::filesystem::path>& root,
                                              std::span<const std::filesystem::path> files, const FetchFn& fetch);
// keep_resources_with and fetch_blocking on the blocking pool. An exception
// of the work reaches the awaiting caller, which reports the task as failed.
runtime::Task<VendorResult<std::string>> keep_resources(std::string text, std::filesystem::path folder,
                                                        std::optional<std::filesystem::path> root,
                                                        std::vector<std::filesystem::path> files);

}  // namespace tavik::graphic_template
