// Downloading a dragged picture address into memory. The body is bounded
// while it streams: an answer that declares more than the limit is refused
// before its body, and one that sends more (with a false length, or chunked
// without any) is cut off as soon as it passes the limit.

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "commands/native_drop_intake.hpp"
#include "utils/http_download.hpp"
#include "utils/text.hpp"

namespace tavik::commands::native_drop_intake {

namespace {

constexpr long kTimeoutMs = 20000;
constexpr long kMaxRedirects = 10;

TavikError download_failed(std::string_view why) {
    return TavikError::io("could not download the dragged picture: " + std::string(why));
}
TavikError over_limit() { return TavikError::edit_rejected("the dragged picture is over the size limit"); }

struct Transfer {
    CURL* curl = nullptr;
    std::string content_type;
    std::vector<std::uint8_t> body;
    bool stopped_over_limit = false;
    bool stopped_early = false;  // a status or type that the body cannot mend
};

bool visible_ascii_or_tab(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

// Header lines of every answer pass here; only the last answer's count, so
// a redirect's own headers are forgotten at the next status line.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer->content_type.clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    if (utils::ascii_lower(line.substr(0, colon)) == "content-type") {
        const std::string_view value = utils::trim_ascii_space(line.substr(colon + 1));
        transfer->content_type = visible_ascii_or_tab(value) ? std::string(value) : std::string();
    }
    return size * count;
}

std::optional<curl_off_t> declared_length(CURL* curl) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
        return std::nullopt;
    }
    return length;
}

long status_of(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (transfer->body.empty()) {
        // The headers are all in: what they say decides before any byte is kept.
        if (status_of(transfer->curl) >= 400 || !picture_ext_for_mime(transfer->content_type)) {
            transfer->stopped_early = true;
            return CURL_WRITEFUNC_ERROR;
        }
        if (auto length = declared_length(transfer->curl); length && *length > curl_off_t(kMaxDropBytes)) {
            transfer->stopped_over_limit = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (transfer->body.size() + n > kMaxDropBytes) {
        transfer->stopped_over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer->body.insert(transfer->body.end(), data, data + n);
    return n;
}

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

}  // namespace

Result<PictureBytes> download_picture(const std::string& address) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return std::unexpected(TavikError::io(curl_easy_strerror(global)));
    CurlHandle handle;
    if (handle.curl == nullptr) return std::unexpected(TavikError::io("cannot create an HTTP client"));

    Transfer transfer;
    transfer.curl = handle.curl;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(handle.curl, option, value);
    };
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, kTimeoutMs);
    set(CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    set(CURLOPT_ERRORBUFFER, error_text.data());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    if (rc != CURLE_OK) return std::unexpected(TavikError::io(curl_easy_strerror(rc)));
    // The address is only read by curl while this call runs.
    if (const CURLcode url = curl_easy_setopt(handle.curl, CURLOPT_URL, address.c_str()); url != CURLE_OK) {
        return std::unexpected(download_failed(curl_easy_strerror(url)));
    }

    const CURLcode done = curl_easy_perform(handle.curl);
    if (transfer.stopped_over_limit) return std::unexpected(over_limit());
    const long status = status_of(handle.curl);
    if (done != CURLE_OK && !transfer.stopped_early) {
        const std::string why = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(done);
        return std::unexpected(download_failed(why));
    }
    if (status >= 400) {
        std::string why = "HTTP status " + std::to_string(status);
        if (auto phrase = utils::http_reason_phrase(static_cast<int>(status)); !phrase.empty()) {
            why += " " + std::string(phrase);
        }
        return std::unexpected(download_failed(why));
    }
    auto extension = picture_ext_for_mime(transfer.content_type);
    if (!extension) {
        return std::unexpected(TavikError::edit_rejected("the dragged address is not a supported picture (" +
                                                         transfer.content_type + ")"));
    }
    if (auto length = declared_length(handle.curl); length && *length > curl_off_t(kMaxDropBytes)) {
        return std::unexpected(over_limit());
    }
    auto checked = bounded(std::move(transfer.body));
    if (!checked) return std::unexpected(std::move(checked.error()));
    return PictureBytes{std::move(*checked), std::move(*extension)};
}

}  // namespace tavik::commands::native_drop_intake
