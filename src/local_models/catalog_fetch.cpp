#include "local_models/catalog_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "local_models/package_catalog.hpp"
#include "utils/url.hpp"

namespace tavik::local_models {
namespace {

constexpr std::chrono::milliseconds kFetchTimeout{15000};
constexpr std::string_view kTooLarge = "Catalog response exceeds size limit";

struct Exchange {
    std::uint64_t limit = 0;
    std::string body;
    // Our own reason to stop the transfer, which then wins over curl's.
    std::optional<std::string> refused;
    CURL* handle = nullptr;
};

// At the end of each header block: the status and a declared length are
// judged before any body byte is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line != "\r\n" && line != "\n") return n;
    long status = 0;
    curl_easy_getinfo(ex.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;  // an interim block; the real one follows
    if (status < 200 || status > 299) {
        ex.refused = "Local model catalog returned HTTP " + std::to_string(status);
        return 0;
    }
    curl_off_t declared = -1;
    curl_easy_getinfo(ex.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared >= 0 && static_cast<std::uint64_t>(declared) > ex.limit) {
        ex.refused = std::string(kTooLarge);
        return 0;
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (n > ex.limit - std::min<std::uint64_t>(ex.body.size(), ex.limit)) {
        ex.refused = std::string(kTooLarge);
        ex.body.clear();
        return 0;
    }
    ex.body.append(data, n);
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string server_base(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url);
}

namespace detail {

std::expected<std::string, std::string> fetch_bytes_blocking(std::string_view base_url, std::string_view path,
                                                             std::uint64_t limit, std::chrono::milliseconds timeout) {
    auto url = utils::parse_url(base_url);
    if (!url) return std::unexpected(url.error());
    if ((url->scheme != "https" && url->scheme != "http") || !url->username.empty() || !url->password.empty() ||
        url->query || url->fragment) {
        return std::unexpected(std::string("Invalid catalog server origin"));
    }
    const bool catalog_request = path == kCatalogPath;
    if (!catalog_request) {
        if (auto ok = validate_package_path(path); !ok) return std::unexpected(ok.error());
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("Cannot create the HTTP client"));
    const std::string target = server_base(base_url) + std::string(path);
    Exchange ex;
    ex.limit = limit;
    ex.handle = curl.get();
    char error_text[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    if (catalog_request) {
        const std::string line = std::string(kCapabilityHeader) + ": " + std::string(kRecipeCapabilities);
        headers.reset(curl_slist_append(nullptr, line.c_str()));
        if (!headers) return std::unexpected(std::string("Cannot create the HTTP client"));
    }
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    // No proxy credentials, netrc or cookies: nothing of the user's rides along.
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode code = curl_easy_perform(c);
    if (ex.refused) return std::unexpected(*ex.refused);
    if (code != CURLE_OK) {
        return std::unexpected(std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
    }
    // A reply with no header block at all (HTTP/0.9) never reached the
    // status check.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return std::unexpected("Local model catalog returned HTTP " + std::to_string(status));
    return std::move(ex.body);
}

}  // namespace detail

runtime::Task<std::expected<std::string, std::string>> fetch_bytes(std::string base_url, std::string path,
                                                                    std::uint64_t limit) {
    auto work = [base_url = std::move(base_url), path = std::move(path), limit] {
        return detail::fetch_bytes_blocking(base_url, path, limit, kFetchTimeout);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::local_models
