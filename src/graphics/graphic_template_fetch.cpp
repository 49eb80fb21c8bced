// Downloading the outside files of a graphic template: one GET per file,
// within 30 seconds in all, the body held in memory and bounded by what the
// vendoring run may still fetch.

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "graphic_template.hpp"
#include "utils/http_download.hpp"
#include "utils/url.hpp"

namespace tavik::graphic_template {

namespace {

using Clock = std::chrono::steady_clock;

struct Body {
    std::string bytes;
    std::uint64_t max_bytes = 0;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (body->bytes.size() + n > body->max_bytes) {
        body->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    body->bytes.append(data, n);
    return n;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

FetchFailure message(std::string text) { return FetchFailure{std::move(text), false}; }

FetchFailure too_large(const std::string& url) {
    return FetchFailure{fmt::format("the body of {} is larger than the graphic may still load", url), true};
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

FetchResult fetch_with_settings(const FetchSettings& settings, const std::string& url, std::uint64_t max_bytes) {
    static const CURLcode global = [] { return curl_global_init(CURL_GLOBAL_DEFAULT); }();
    if (global != CURLE_OK) return std::unexpected(message(curl_easy_strerror(global)));

    const Clock::time_point deadline = Clock::now() + settings.total_limit;
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) return std::unexpected(message("the HTTP client could not be set up"));
        std::unique_ptr<curl_slist, ListDeleter> routes;
        for (const std::string& route : settings.connect_to) {
            curl_slist* next = curl_slist_append(routes.get(), route.c_str());
            if (next == nullptr) return std::unexpected(message("the HTTP client could not be set up"));
            (void)routes.release();
            routes.reset(next);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return std::unexpected(message(fmt::format("fetching {} took longer than {} ms", current,
                                                       settings.total_limit.count())));
        }

        Body body{{}, max_bytes, false};
        std::array<char, CURL_ERROR_SIZE> error_text{};
        CURLcode rc = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) rc = curl_easy_setopt(curl.get(), option, value);
        };
        set(CURLOPT_URL, current.c_str());
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, one by one, so that each target is
        // checked against the allow-list before anything is asked of it.
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        set(CURLOPT_ERRORBUFFER, error_text.data());
        set(CURLOPT_WRITEFUNCTION, &on_body);
        set(CURLOPT_WRITEDATA, static_cast<void*>(&body));
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(
                                           std::min<std::uint64_t>(max_bytes, static_cast<std::uint64_t>(INT64_MAX))));
        if (!settings.ca_file.empty()) set(CURLOPT_CAINFO, settings.ca_file.c_str());
        if (routes) set(CURLOPT_CONNECT_TO, routes.get());
        if (rc != CURLE_OK) return std::unexpected(message(curl_easy_strerror(rc)));

        rc = curl_easy_perform(curl.get());
        if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(too_large(current));
        if (rc != CURLE_OK) {
            const std::string detail = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(rc);
            return std::unexpected(message(fmt::format("error sending request for url ({}): {}", current, detail)));
        }

        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (is_redirect(status)) {
            char* location = nullptr;
            curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
            if (location != nullptr) {
                if (redirects >= settings.max_redirects) {
                    return std::unexpected(message(fmt::format("too many redirects fetching {}", url)));
                }
                auto base = utils::parse_url(current);
                auto next = base ? utils::parse_url(location, &*base) : utils::parse_url(location);
                const std::string target = next ? next->href() : std::string(location);
                if (!next || licensed(target) == nullptr) {
                    return std::unexpected(message(fmt::format(
                        "{} redirected to {}, which is not a source whose license was checked", current, target)));
                }
                current = target;
                continue;
            }
        }
        if (status >= 400 && status <= 599) {
            const std::string_view phrase = utils::http_reason_phrase(static_cast<int>(status));
            const std::string shown = phrase.empty() ? std::to_string(status)
                                                     : fmt::format("{} {}", status, phrase);
            const char* kind = status < 500 ? "client error" : "server error";
            return std::unexpected(message(fmt::format("HTTP status {} ({}) for url ({})", kind, shown, current)));
        }
        return std::move(body.bytes);
    }
}

FetchResult fetch_on_this_thread(const std::string& url, std::uint64_t max_bytes) {
    return fetch_with_settings(FetchSettings{}, url, max_bytes);
}

namespace {

// Runs one fetch on a new thread and waits for it: the caller may be any
// thread, one of the run time's own included.
FetchResult on_own_thread(const FetchSettings& settings, const std::string& url, std::uint64_t max_bytes) {
    std::optional<FetchResult> result;
    bool failed = false;
    try {
        std::thread worker([&] {
            try {
                result = fetch_with_settings(settings, url, max_bytes);
            } catch (...) {
                failed = true;
            }
        });
        worker.join();
    } catch (const std::system_error& error) {
        return std::unexpected(message(fmt::format("fetching {} could not start: {}", url, error.what())));
    }
    if (failed || !result) return std::unexpected(message(fmt::format("fetching {} panicked", url)));
    return std::move(*result);
}

}  // namespace

FetchResult fetch_blocking(const std::string& url, std::uint64_t max_bytes) {
    return on_own_thread(FetchSettings{}, url, max_bytes);
}

FetchFn fetcher(FetchSettings settings) {
    return [settings = std::move(settings)](const std::string& url, std::uint64_t max_bytes) {
        return on_own_thread(settings, url, max_bytes);
    };
}

}  // namespace tavik::graphic_template
