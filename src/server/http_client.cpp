#include "server/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "server/cookies.hpp"

namespace tavik::server {

namespace {

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

bool iequal(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string to_lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::optional<std::string> url_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

std::optional<std::string> scheme_of(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    return to_lower(*scheme);
}

// What one hop of a request received.
struct HopState {
    const Request* request = nullptr;
    CookieStore* cookies = nullptr;  // only on hops to the request's origin
    std::string hop_url;
    long status = 0;
    Headers headers;
    std::string body;
    bool over_limit = false;
    bool sink_stopped = false;
    bool head_told = false;

    // The final answer's status and headers, once.
    void tell_head() {
        if (head_told) return;
        head_told = true;
        if (request->on_answer_head) request->on_answer_head(status, headers);
    }

    bool is_redirect() const {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<HopState*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer (100 Continue) or the real one.
        hop->headers.clear();
        const std::size_t space = line.find(' ');
        hop->status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(),
                                                                        nullptr, 10);
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (hop->cookies != nullptr) {
        if (auto cookie = set_cookie_value_of(line)) hop->cookies->store_set_cookie(hop->hop_url, *cookie);
    }
    hop->headers.emplace_back(std::move(name), std::move(value));
    return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<HopState*>(user);
    const std::size_t bytes = size * count;
    // A redirect's own body is of no use and never reaches the caller.
    if (hop->is_redirect()) return bytes;
    hop->tell_head();
    if (hop->request->body_sink) {
        if (!hop->request->body_sink(std::string_view(data, bytes))) {
            hop->sink_stopped = true;
            return 0;
        }
        return bytes;
    }
    if (bytes > hop->request->max_body_bytes - std::min(hop->body.size(), hop->request->max_body_bytes)) {
        hop->over_limit = true;
        return 0;
    }
    hop->body.append(data, bytes);
    return bytes;
}

std::size_t read_file_part(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* file = static_cast<std::FILE*>(user);
    const std::size_t got = std::fread(buffer, 1, size * count, file);
    if (got == 0 && std::ferror(file)) return CURL_READFUNC_ABORT;
    return got;
}

std::size_t read_body_stream(char* buffer, std::size_t size, std::size_t count, void* user) {
    const auto& stream = *static_cast<const std::function<std::size_t(char*, std::size_t)>*>(user);
    const std::size_t got = stream(buffer, size * count);
    return got == Request::kStreamFailed ? CURL_READFUNC_ABORT : got;
}

int ask_keep_going(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& keep_going = *static_cast<const std::function<bool()>*>(user);
    return keep_going() ? 0 : 1;
}

int seek_file_part(void* user, curl_off_t offset, int origin) {
    auto* file = static_cast<std::FILE*>(user);
    return fseeko(file, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

}  // namespace

std::string user_agent() {
#if defined(__linux__)
    constexpr std::string_view os = "linux";
#elif defined(__APPLE__)
    constexpr std::string_view os = "macos";
#else
    constexpr std::string_view os = "unknown";
#endif
#if defined(__x86_64__)
    constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view arch = "aarch64";
#else
    constexpr std::string_view arch = "unknown";
#endif
    return "tavik-app/" + std::string(kAppVersion) + " (" + std::string(os) + "; " + std::string(arch) + ")";
}

HttpSettings base_builder() {
    HttpSettings settings;
    settings.user_agent = user_agent();
    settings.default_headers = {{std::string(kClientHeaderName), std::string(kClientHeaderValue)}};
    return settings;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequal(key, name)) return value;
    }
    return std::nullopt;
}

bool may_carry_bearer(std::string_view url) {
    ensure_curl_global();
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return false;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return false;
    if (to_lower(*scheme) == "https") return true;
    if (to_lower(*scheme) != "http") return false;
    auto host = url_part(handle.get(), CURLUPART_HOST);
    if (!host) return false;
    const std::string host_text = to_lower(*host);
    if (host_text == "localhost" || host_text == "[::1]") return true;
    in_addr address{};
    return inet_pton(AF_INET, host_text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::optional<std::string> url_origin(std::string_view url) {
    ensure_curl_global();
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
    auto host = url_part(handle.get(), CURLUPART_HOST);
    auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    const std::string s = to_lower(*scheme);
    if (s != "http" && s != "https") return std::nullopt;
    return s + "://" + to_lower(*host) + ":" + *port;
}

std::expected<HttpClient, std::string> HttpClient::create(HttpSettings settings) {
    ensure_curl_global();
    std::unique_ptr<CURL, CurlDeleter> probe(curl_easy_init());
    if (!probe) return std::unexpected(std::string("the HTTP client could not be initialised"));
    return HttpClient(std::move(settings));
}

std::expected<HttpResponse, std::string> HttpClient::post_json(const std::string& url, std::string_view bearer,
                                                               const std::string& json_body) const {
    Request request;
    request.method = "POST";
    request.url = url;
    request.bearer = std::string(bearer);
    request.json_body = json_body;
    return send(request);
}

std::expected<HttpResponse, std::string> HttpClient::get(const std::string& url, std::string_view bearer,
                                                         const Headers& headers) const {
    Request request;
    request.url = url;
    request.bearer = std::string(bearer);
    request.headers = headers;
    return send(request);
}

std::expected<HttpResponse, std::string> HttpClient::del(const std::string& url, std::string_view bearer) const {
    Request request;
    request.method = "DELETE";
    request.url = url;
    request.bearer = std::string(bearer);
    return send(request);
}

std::expected<HttpResponse, std::string> HttpClient::send(const Request& request) const {
    const auto origin = url_origin(request.url);
    if (!origin) return std::unexpected("unsupported or malformed URL: " + request.url);
    if (!request.bearer.empty() && !may_carry_bearer(request.url)) {
        return std::unexpected("refusing to send credentials over plain http to a host that is not loopback: " +
                               request.url);
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("the HTTP client could not be initialised"));
    CURL* h = curl.get();

    const std::chrono::milliseconds limit = request.timeout.value_or(settings_.total_timeout);
    const auto started = std::chrono::steady_clock::now();

    std::string method = request.method;
    bool send_body = true;
    std::string url = request.url;
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (request.file_part) {
        const FilePart& part = *request.file_part;
        mime.reset(curl_mime_init(h));
        for (const auto& [name, value] : request.leading_form_fields) {
            curl_mimepart* text = curl_mime_addpart(mime.get());
            curl_mime_name(text, name.c_str());
            curl_mime_data(text, value.data(), value.size());
        }
        curl_mimepart* field = curl_mime_addpart(mime.get());
        curl_mime_name(field, part.field_name.c_str());
        if (part.file_name) curl_mime_filename(field, part.file_name->c_str());
        curl_mime_type(field, part.content_type.c_str());
        const curl_off_t size = part.size ? static_cast<curl_off_t>(*part.size) : -1;
        curl_mime_data_cb(field, size, &read_file_part, &seek_file_part, nullptr, part.file.get());
        for (const auto& [name, value] : request.form_fields) {
            curl_mimepart* text = curl_mime_addpart(mime.get());
            curl_mime_name(text, name.c_str());
            curl_mime_data(text, value.data(), value.size());
        }
    }

    for (int hop_index = 0;; ++hop_index) {
        const auto hop_origin = url_origin(url);
        const bool same_origin = hop_origin && *hop_origin == *origin;

        std::unique_ptr<curl_slist, SlistDeleter> headers;
        auto add_header = [&headers](const std::string& line) {
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (grown != nullptr) {
                (void)headers.release();
                headers.reset(grown);
            }
        };
        for (const auto& [name, value] : settings_.default_headers) add_header(name + ": " + value);
        // libcurl adds "Expect: 100-continue" to large bodies; the servers we
        // talk to answer at once, so the wait only costs time.
        add_header("Expect:");
        if (send_body && request.json_body) add_header("Content-Type: " + request.body_content_type);
        // A PUT or PATCH without a body still gives its length: servers and
        // proxies may refuse one that announces none.
        const bool carries_body = send_body && (request.json_body || mime || request.body_stream);
        if ((method == "PUT" || method == "PATCH") && !carries_body) {
            add_header("Content-Length: 0");
        }
        for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
        // Credentials stay with the origin the request was made for.
        if (same_origin && !request.bearer.empty()) add_header("Authorization: Bearer " + request.bearer);
        CookieStore* cookies = same_origin ? settings_.cookies.get() : nullptr;
        if (cookies != nullptr) {
            const std::string cookie = cookies->cookie_header_for(url);
            if (!cookie.empty()) add_header("Cookie: " + cookie);
        }

        HopState hop;
        hop.request = &request;
        hop.cookies = cookies;
        hop.hop_url = url;
        char error_text[CURL_ERROR_SIZE] = {};

        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        if (!settings_.use_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        if (!settings_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        // A streamed body (a download) arrives in larger chunks: fewer
        // calls into the reader, fewer writes to its file.
        if (request.body_sink) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
        if (!settings_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings_.ca_file.c_str());
        if (const auto connect = request.connect_timeout ? request.connect_timeout : settings_.connect_timeout) {
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect->count()));
        }
        if (settings_.read_timeout) {
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.read_timeout->count()));
        }
        if (limit.count() > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            const auto left = limit - spent;
            if (left.count() <= 0) {
                return std::unexpected("operation timed out after " + std::to_string(limit.count()) + " milliseconds");
            }
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        const bool has_body = send_body && (request.json_body || mime || request.body_stream);
        if (method == "GET" || (!has_body && method != "POST")) {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (send_body && request.body_stream) {
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_body_stream);
            curl_easy_setopt(h, CURLOPT_READDATA, const_cast<std::function<std::size_t(char*, std::size_t)>*>(
                                                      &request.body_stream));
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_stream_size));
            // Reads of up to 1 MiB: a large file moves in few calls.
            curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024L);
            if (method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (send_body && mime) {
            curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
            if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            const std::string* body = send_body && request.json_body ? &*request.json_body : nullptr;
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body != nullptr ? body->data() : "");
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body != nullptr ? body->size() : 0));
            if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        if (request.keep_going) {
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ask_keep_going);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::function<bool()>*>(&request.keep_going));
        }

        const CURLcode code = curl_easy_perform(h);
        if (hop.over_limit) {
            return std::unexpected("response body exceeds " + std::to_string(request.max_body_bytes) + " bytes");
        }
        if (hop.sink_stopped) return std::unexpected(std::string("the response body was refused by its reader"));
        if (code != CURLE_OK) {
            return std::unexpected(error_text[0] != '\0' ? std::string(error_text)
                                                         : std::string(curl_easy_strerror(code)));
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        hop.status = status;

        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!hop.is_redirect() || location == nullptr || settings_.return_redirects) {
            hop.tell_head();
            HttpResponse response;
            response.status = status;
            response.body = std::move(hop.body);
            response.headers = std::move(hop.headers);
            response.url = url;
            return response;
        }
        if (hop_index >= settings_.max_redirects) {
            return std::unexpected("maximum (" + std::to_string(settings_.max_redirects) +
                                   ") redirects followed");
        }
        std::string next(location);
        const auto from = scheme_of(url);
        const auto to = scheme_of(next);
        if (!to || (*to != "http" && *to != "https")) {
            return std::unexpected(std::string("refusing a redirect to a scheme other than http or https"));
        }
        if (from && *from == "https" && *to == "http") {
            return std::unexpected(std::string("refusing a redirect from https to plain http"));
        }
        // As browsers do: 303 always, 301/302 for a POST, continue as a GET.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            send_body = false;
        }
        if (send_body && request.body_stream) {
            return std::unexpected(std::string("refusing a redirect of a streamed request body"));
        }
        if (send_body && request.file_part && request.file_part->file) std::rewind(request.file_part->file.get());
        url = std::move(next);
    }
}

}  // namespace tavik::server
