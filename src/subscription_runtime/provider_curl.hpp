#pragma once
// What the provider exchanges over libcurl share: the handle, a header
// list, and the options every provider request is held to (http only when
// the base is http, redirects never followed, peers verified, 10 s to
// connect, no signals), plus reading a status line.

#include <memory>
#include <optional>
#include <string_view>

#include <curl/curl.h>

namespace tavik::subscription_runtime::provider_curl {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// A fresh handle (libcurl initialised once per process), or null.
Easy make_easy();

class HeaderList {
public:
    void add(const char* line);
    curl_slist* get() const { return list_.get(); }
    // Zeroes the lines libcurl copied, before the list is freed.
    void wipe();

private:
    struct SlistDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, SlistDeleter> list_;
};

void set_common_options(CURL* handle, const char* url, bool https_only);

bool starts_with_ci(std::string_view text, std::string_view prefix);
// The status of an "HTTP/…" line, or nothing for any other line.
std::optional<long> status_line(std::string_view line);

}  // namespace tavik::subscription_runtime::provider_curl
