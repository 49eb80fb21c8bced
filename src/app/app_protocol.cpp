#include "app/app_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <system_error>

#include "platform/asset_scope.hpp"
#include "platform/app_config.hpp"
#include "agent/agent_chat_media.hpp"
#include "persistence/active_root.hpp"
#include "platform/app_handle.hpp"
#include "platform/invoke_bridge.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/no_links.hpp"
#include "utils/path_components.hpp"
#include "utils/utf8.hpp"

namespace tavik::app_protocol {

namespace fs = std::filesystem;

namespace {

struct Hooks {
    std::mutex mutex;
    PathCheck completed_download;
    ProxyCheck audio_proxy;
};

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

std::optional<fs::path> canonical_or_absent(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    std::error_code ec;
    auto canonical = fs::canonical(*path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

bool lies_under(const fs::path& path, const fs::path& root) {
    std::string rest;
    return utils::strip_path_prefix(path.native(), root.native(), rest);
}

// Header values outside visible ASCII (and tab) count as absent.
bool visible_ascii(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
}

// An unsigned decimal with an optional leading '+', as the range and port
// grammars here accept.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool is_absolute_text(std::string_view text) {
    if (text.starts_with('/')) return true;
    if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
        (text[2] == '/' || text[2] == '\\')) {
        return true;
    }
    return text.starts_with("//") || text.starts_with("\\\\");
}

StreamResponse status_answer(int status, std::string_view text, const std::optional<std::string>& origin) {
    StreamResponse response;
    response.status = status;
    if (origin) response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    response.body = text;
    return response;
}

// A range that selects no bytes of the file (its start at or past the end,
// any range of an empty file, a zero-length suffix).
StreamResponse unsatisfiable(std::uint64_t length, const std::optional<std::string>& origin) {
    StreamResponse response = status_answer(416, "range not satisfiable", origin);
    response.headers.insert(response.headers.begin(),
                            {"Content-Range", "bytes */" + std::to_string(length)});
    return response;
}

}  // namespace

StreamMediaAccess::StreamMediaAccess(std::optional<fs::path> project_root, std::vector<fs::path> media_paths)
    : media_paths_(std::move(media_paths)), project_root_(canonical_or_absent(project_root)) {}

StreamMediaAccess StreamMediaAccess::with_synced_chat_media(std::optional<fs::path> root) && {
    chat_media_root_ = canonical_or_absent(root);
    return std::move(*this);
}

std::optional<fs::path> StreamMediaAccess::authorize(const fs::path& requested) const {
    std::error_code ec;
    const fs::path canonical = fs::canonical(requested, ec);
    if (ec) return std::nullopt;
    if (!fs::is_regular_file(canonical, ec)) return std::nullopt;

    PathCheck downloads;
    ProxyCheck proxies;
    {
        std::lock_guard lock(hooks().mutex);
        downloads = hooks().completed_download;
        proxies = hooks().audio_proxy;
    }
    if (downloads && downloads(canonical)) return canonical;
    // Media items are matched by the path the page was given, not by where it
    // leads: another path to the same file is not the media item.
    for (const auto& media : media_paths_) {
        if (utils::same_path_components(media.native(), requested.native())) return canonical;
    }
    if (chat_media_root_ && lies_under(canonical, *chat_media_root_)) return canonical;
    if (proxies && proxies(canonical, media_paths_)) return canonical;
    if (!project_root_ || !lies_under(canonical, *project_root_)) return std::nullopt;
    const fs::path relative = canonical.lexically_relative(*project_root_);
    if (!relative.empty() && *relative.begin() == ".tavik" && !sidecar_media::is_servable_sidecar_media(relative)) {
        return std::nullopt;
    }
    return canonical;
}

namespace sidecar_media {

bool is_servable_sidecar_media(const fs::path& relative) {
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        if (!part.empty()) parts.push_back(part.string());
    }
    auto leads = [&](std::initializer_list<const char*> prefix, std::size_t any_at = SIZE_MAX) {
        if (parts.size() <= prefix.size()) return false;  // at least one more component
        std::size_t i = 0;
        for (const char* expected : prefix) {
            if (i != any_at && parts[i] != expected) return false;
            ++i;
        }
        return true;
    };
    return leads({".tavik", "ai-studio", "media"}) || leads({".tavik", "agent", "chat-media"}) ||
           leads({".tavik", "storage"}) || leads({".tavik", "trash", "", "files"}, 2);
}

}  // namespace sidecar_media

void set_completed_download_check(PathCheck check) {
    std::lock_guard lock(hooks().mutex);
    hooks().completed_download = std::move(check);
}

void set_audio_proxy_check(ProxyCheck check) {
    std::lock_guard lock(hooks().mutex);
    hooks().audio_proxy = std::move(check);
}

namespace {

void append_media_item_paths(const types::MediaItem& item, std::vector<fs::path>& out) {
    out.emplace_back(item.file_path);
    if (item.proxy_path) out.emplace_back(*item.proxy_path);
}

}  // namespace

runtime::Task<StreamMediaAccess> StreamMediaAccess::from_state(state::app::AppState& state) {
    {
        auto id = co_await state.project.project_id.read();
        if (!id->has_value()) co_return StreamMediaAccess{};
    }
    std::optional<fs::path> root;
    std::vector<fs::path> paths;
    {
        auto project = co_await state.project.project.read();
        if (auto folder = commands::project::media_actions::project_root_of(*project)) root = std::move(*folder);
        for (const auto& item : project->media_items) append_media_item_paths(item, paths);
    }
    {
        auto by_id = co_await state.project.media_by_id.read();
        for (const auto& entry : *by_id) append_media_item_paths(entry.second, paths);
    }
    co_return StreamMediaAccess(std::move(root), std::move(paths));
}

StreamMediaAccess access_for_window(const platform::AppHandle& app, std::string_view window_label) {
    // A view the shell does not know as one of its windows has no session.
    if (window_label.empty()) return StreamMediaAccess{};
    const auto sessions = app.managed().get<state::ProjectSessions>();
    if (!sessions) return StreamMediaAccess{};
    const auto session = sessions->for_window(window_label);
    if (!session) return StreamMediaAccess{};
    StreamMediaAccess access = runtime::block_on(StreamMediaAccess::from_state(session->state()));
    return std::move(access).with_synced_chat_media(commands::agent_chat_media::synced_chat_media_root());
}

std::string strip_windows_verbatim_prefix(std::string_view text) {
    std::string head(text.substr(0, 8));
    std::ranges::replace(head, '/', '\\');
    std::string upper = head;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "\\\\?\\UNC\\") return "\\\\" + std::string(text.substr(8));
    if (head.starts_with("\\\\?\\")) return std::string(text.substr(4));
    return std::string(text);
}

bool is_allowed_origin(std::string_view origin) {
    const std::string scheme(platform::bridge::kScheme);
    if (origin == scheme + "://localhost" || origin == "http://" + scheme + ".localhost" ||
        origin == "https://" + scheme + ".localhost") {
        return true;
    }
    for (std::string_view dev : {"http://localhost:", "http://127.0.0.1:"}) {
        if (!origin.starts_with(dev)) continue;
        auto port = parse_unsigned<std::uint16_t>(origin.substr(dev.size()));
        return port && *port >= 1420 && *port <= 1520;
    }
    return false;
}

std::string_view content_type_for(const fs::path& path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> types{{
        {"mp4", "video/mp4"},   {"m4v", "video/mp4"},        {"mov", "video/quicktime"},
        {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"}, {"webm", "video/webm"},
        {"hevc", "video/hevc"}, {"h265", "video/hevc"},      {"png", "image/png"},
        {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
        {"bmp", "image/bmp"},   {"tif", "image/tiff"},       {"tiff", "image/tiff"},
        {"webp", "image/webp"}, {"heic", "image/heic"},      {"pdf", "application/pdf"},
        {"wav", "audio/wav"},   {"mp3", "audio/mpeg"},       {"aac", "audio/aac"},
        {"m4a", "audio/aac"},   {"ogg", "audio/ogg"},        {"flac", "audio/flac"},
    }};
    const std::string extension = path.extension().string();
    if (extension.size() > 1) {
        const std::string_view name = std::string_view(extension).substr(1);
        for (const auto& [ext, type] : types) {
            if (ext == name) return type;
        }
    }
    return "application/octet-stream";
}

std::optional<std::string> StreamResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

namespace {

StreamResponse whole_file(utils::UniqueFd file, std::uint64_t length, std::string_view content_type,
                          const std::optional<std::string>& origin) {
    // The whole file streams from the descriptor: memory stays flat however
    // large the file.
    StreamResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", std::string(content_type)},
                        {"Accept-Ranges", "bytes"},
                        {"Content-Length", std::to_string(length)}};
    if (origin) response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    response.file = std::move(file);
    response.file_length = length;
    return response;
}

// The path that was authorised, opened once: a component swapped for a link
// after the check is refused rather than followed, and what is served is the
// regular file that was opened, never a device or a pipe put in its place.
utils::UniqueFd open_checked(const fs::path& allowed) {
    auto file = utils::no_links::open_read_only(allowed);
    if (!file) return {};
    struct stat info {};
    if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return std::move(*file);
}

std::uint64_t file_length(const utils::UniqueFd& file) {
    struct stat info {};
    return ::fstat(file.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace

StreamResponse handle_asset_request(std::string_view uri, std::span<const fs::path> roots) {
    constexpr std::string_view prefix = "asset://localhost/";
    if (!uri.starts_with(prefix)) return status_answer(404, "not found", std::nullopt);
    std::string_view rest = uri.substr(prefix.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::string decoded = percent_decode(rest);
    if (decoded.empty()) return status_answer(404, "not found", std::nullopt);
    const fs::path requested = fs::path("/") / fs::path(decoded).relative_path();
    auto allowed = app_handlers::confine_asset_path(requested, roots);
    if (!allowed) return status_answer(403, "forbidden", std::nullopt);
    utils::UniqueFd file = open_checked(*allowed);
    if (!file) return status_answer(404, "not found", std::nullopt);
    const std::uint64_t length = file_length(file);
    return whole_file(std::move(file), length, content_type_for(*allowed), std::nullopt);
}

std::vector<fs::path> asset_scope_roots() {
    auto folders = app_handlers::asset_scope_folders();
    if (!folders) return {};
    auto roots = app_handlers::resolve_asset_scope(app_handlers::app_config().security.asset_protocol.allow, *folders);
    return roots ? *roots : std::vector<fs::path>{};
}

StreamResponse handle_stream_request(const StreamRequest& request, const StreamMediaAccess& access) {
    std::optional<std::string> origin;
    if (request.origin && visible_ascii(*request.origin)) {
        if (!is_allowed_origin(*request.origin)) return status_answer(403, "forbidden", std::nullopt);
        origin = *request.origin;
    }

    std::string_view rest;
    bool matched = false;
    for (std::string_view prefix : {"stream://localhost/", "stream://localhost", "http://stream.localhost/",
                                    "http://stream.localhost", "https://stream.localhost/",
                                    "https://stream.localhost"}) {
        if (std::string_view(request.uri).starts_with(prefix)) {
            rest = std::string_view(request.uri).substr(prefix.size());
            matched = true;
            break;
        }
    }
    if (!matched) return status_answer(404, "not found", origin);
    const std::string decoded = percent_decode(rest);
    if (decoded.empty()) return status_answer(404, "not found", origin);
    std::string text = strip_windows_verbatim_prefix(utils::lossy_utf8(decoded));
    if (!is_absolute_text(text)) text.insert(text.begin(), '/');

    const auto allowed = access.authorize(fs::path(text));
    if (!allowed) return status_answer(403, "forbidden", origin);

    utils::UniqueFd file = open_checked(*allowed);
    if (!file) return status_answer(404, "not found", origin);
    const std::uint64_t length = file_length(file);
    const std::string content_type(content_type_for(*allowed));

    if (!request.range || !visible_ascii(*request.range)) {
        return whole_file(std::move(file), length, content_type, origin);
    }

    std::string_view value = *request.range;
    while (value.starts_with("bytes=")) value.remove_prefix(6);
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
        const std::size_t dash = value.find('-', from);
        pieces.push_back(value.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
        if (dash == std::string_view::npos) break;
        from = dash + 1;
    }
    const std::uint64_t last_byte = length == 0 ? 0 : length - 1;
    std::uint64_t start = 0;
    std::uint64_t requested_end = last_byte;
    std::optional<std::uint64_t> suffix;
    if (pieces.size() >= 2 && pieces[0].empty()) suffix = parse_unsigned<std::uint64_t>(pieces[1]);
    if (suffix) {
        // A suffix range names the last N bytes.
        if (*suffix == 0 || length == 0) return unsatisfiable(length, origin);
        start = length - std::min(*suffix, length);
    } else {
        start = parse_unsigned<std::uint64_t>(pieces[0]).value_or(0);
        if (pieces.size() >= 2) requested_end = parse_unsigned<std::uint64_t>(pieces[1]).value_or(last_byte);
    }
    if (start >= length) return unsatisfiable(length, origin);

    const std::uint64_t floor_end =
        start > UINT64_MAX - (MIN_RANGE_BYTES - 1) ? UINT64_MAX : start + (MIN_RANGE_BYTES - 1);
    const std::uint64_t last = std::min(std::max(requested_end, floor_end), last_byte);
    const std::uint64_t count = std::min(last - start + 1, MAX_RANGE_BYTES);

    std::string body(count, '\0');
    const ssize_t n = ::pread(file.get(), body.data(), count, static_cast<off_t>(start));
    if (n < 0) return status_answer(500, "read error", origin);
    if (n == 0) return unsatisfiable(length, origin);
    body.resize(static_cast<std::size_t>(n));

    StreamResponse response;
    response.status = 206;
    response.headers = {{"Content-Type", content_type},
                        {"Accept-Ranges", "bytes"},
                        {"Content-Range", "bytes " + std::to_string(start) + "-" +
                                              std::to_string(start + static_cast<std::uint64_t>(n) - 1) + "/" +
                                              std::to_string(length)},
                        {"Content-Length", std::to_string(n)}};
    if (origin) response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    response.body = std::move(body);
    return response;
}

}  // namespace tavik::app_protocol
