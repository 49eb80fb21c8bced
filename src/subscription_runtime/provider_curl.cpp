#include "subscription_runtime/provider_curl.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

namespace tavik::subscription_runtime::provider_curl {

Easy make_easy() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return Easy(curl_easy_init());
}

void HeaderList::add(const char* line) {
    curl_slist* grown = curl_slist_append(list_.get(), line);
    if (grown != nullptr) {
        (void)list_.release();
        list_.reset(grown);
    }
}

void HeaderList::wipe() {
    for (curl_slist* item = list_.get(); item != nullptr; item = item->next) {
        std::fill(item->data, item->data + std::strlen(item->data), '\0');
    }
}

void set_common_options(CURL* h, const char* url, bool https_only) {
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, https_only ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

std::optional<long> status_line(std::string_view line) {
    if (!line.starts_with("HTTP/")) return std::nullopt;
    const std::size_t space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos && space + 4 <= line.size()) {
        std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
    }
    return status;
}

}  // namespace tavik::subscription_runtime::provider_curl
