#include "agent/tools/tools_connector.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/tool_result.hpp"
#include "agent/tools/web_address.hpp"
#include "agent/tools/workspace_path.hpp"
#include "mcp_connector/connector_id.hpp"
#include "mcp_connector/sessions.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools::tools_connector {

namespace {

namespace mc = mcp_connector;

constexpr std::string_view kLandingLog = "mcp_connector";

// Links landed since the process started: a link lands once, whatever
// project asks again.
struct Seen {
    std::mutex lock;
    std::set<std::string, std::less<>> links;  // guarded by `lock`
};

Seen& seen() {
    static Seen* const set = new Seen();
    return *set;
}

bool was_landed(const std::string& link) {
    std::lock_guard guard(seen().lock);
    return seen().links.contains(link);
}

void mark_landed(const std::string& link) {
    std::lock_guard guard(seen().lock);
    seen().links.insert(link);
}

std::mutex& services_lock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

std::optional<LandingServices>& test_services() {
    static std::optional<LandingServices>* const services = new std::optional<LandingServices>();
    return *services;
}

LandingServices current_services() {
    std::lock_guard guard(services_lock());
    return test_services().value_or(LandingServices{});
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view before_query(std::string_view link) {
    const std::size_t cut = link.find_first_of("?#");
    return cut == std::string_view::npos ? link : link.substr(0, cut);
}

void add_link(std::string_view piece, std::vector<std::string>& links) {
    while (!piece.empty()) {
        const char last = piece.back();
        if (last != ',' && last != '.' && last != '"' && last != '\'' && last != ')' && last != '>' && last != ']') {
            break;
        }
        piece.remove_suffix(1);
    }
    if (!piece.starts_with("http://") && !piece.starts_with("https://")) return;
    const std::string path = lower(before_query(piece));
    if (path.find("_min.") != std::string::npos || path.find("thumb") != std::string::npos ||
        path.find("preview") != std::string::npos) {
        return;
    }
    for (const std::string& known : links) {
        if (known == piece) return;
    }
    links.emplace_back(piece);
}

void add_pieces(std::string_view text, std::vector<std::string>& links) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !is_space(text[end])) ++end;
        if (end > at) add_link(text.substr(at, end - at), links);
        at = end;
    }
}

// Iterative, so a deeply nested reply cannot exhaust the stack. Objects are
// walked in sorted key order (nlohmann's object map is ordered).
void walk_strings(const nlohmann::json& root, std::vector<std::string>& links) {
    std::vector<const nlohmann::json*> pending{&root};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            add_pieces(value->get_ref<const std::string&>(), links);
        } else if (value->is_array()) {
            for (auto it = value->rbegin(); it != value->rend(); ++it) pending.push_back(&*it);
        } else if (value->is_object()) {
            std::vector<const nlohmann::json*> members;
            for (auto it = value->begin(); it != value->end(); ++it) {
                const std::string key = lower(it.key());
                if (key.find("thumb") != std::string::npos || key.find("preview") != std::string::npos) continue;
                members.push_back(&it.value());
            }
            for (auto it = members.rbegin(); it != members.rend(); ++it) pending.push_back(*it);
        }
    }
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    return stamp;
}

std::string system_error(int error) { return std::strerror(error); }

// One link: fetched through the guard (the cap holds while the body
// arrives), written beside its target and linked in under a free name.
// None: the link names no medium that lands (skipped silently).
using Landed = std::expected<std::optional<nlohmann::json>, std::string>;

// The state one streamed landing shares with the transfer's callbacks
// (which run on the blocking pool while the coroutine waits).
struct StreamedLanding {
    std::string link;
    std::filesystem::path folder;
    std::string stem;
    std::optional<std::string> extension;
    std::optional<LandingFile> file;
    std::string failure;  // why the file could not be made
    bool skipped = false;  // no medium that lands: nothing read, nothing logged
};

runtime::Task<Landed> download_media(std::string link, std::filesystem::path folder, std::string stem,
                                     web::RequestOptions request) {
    auto address = web::validate_public_http_url(link);
    if (!address) co_return std::unexpected(std::move(address.error()));
    auto landing = std::make_shared<StreamedLanding>();
    landing->link = link;
    landing->folder = std::move(folder);
    landing->stem = std::move(stem);
    StreamedLanding* at = landing.get();
    web::BodySink sink;
    // The answer's type decides the extension, the link's ending only when
    // the type names no medium; the folder and the temporary file beside
    // the target are made only for an answer that lands.
    sink.start = [at](const std::optional<std::string>& content_type) {
        std::optional<std::string_view> type;
        if (content_type) type = *content_type;
        at->extension = media_extension(type, at->link);
        if (!at->extension) {
            at->skipped = true;
            return false;
        }
        std::error_code made;
        std::filesystem::create_directories(at->folder, made);
        if (made) {
            at->failure = fmt::format("create {}: {}", at->folder.string(), made.message());
            return false;
        }
        auto file = LandingFile::open(at->folder, at->stem, *at->extension);
        if (!file) {
            at->failure = std::move(file.error());
            return false;
        }
        at->file.emplace(std::move(*file));
        return true;
    };
    sink.write = [at](std::string_view bytes) { return at->file && at->file->write(bytes); };
    request.body_sink = std::move(sink);
    auto fetching = web::request_public(std::move(*address), std::move(request));
    auto response = co_await std::move(fetching);
    if (!response) {
        std::string why = std::move(response.error());
        if (landing->file) {
            if (auto failed = landing->file->write_failure()) why = std::move(*failed);
        }
        landing->file.reset();  // the temporary goes, with whatever was written
        if (landing->skipped) co_return std::optional<nlohmann::json>{};
        if (!landing->failure.empty()) co_return std::unexpected(std::move(landing->failure));
        if (why.starts_with("web response exceeds")) {
            co_return std::unexpected(std::string("too large to land automatically"));
        }
        co_return std::unexpected(std::move(why));
    }
    if (!landing->file) co_return std::unexpected(std::string("no body to land"));
    auto finish = [landing] { return landing->file->finish(); };
    auto finishing = runtime::spawn_blocking(std::move(finish));
    auto written = co_await std::move(finishing);
    if (!written) co_return std::unexpected(std::move(written.error()));
    nlohmann::json record = nlohmann::json::object();
    record["kind"] = std::string(media_kind(*landing->extension));
    record["path"] = written->string();
    record["source_url"] = link;
    co_return std::optional<nlohmann::json>(std::move(record));
}

std::string landed(std::string reply, const std::vector<nlohmann::json>& files) {
    if (files.empty()) return reply;
    nlohmann::json note = nlohmann::json::object();
    note["files"] = files;
    note["shown_to_user"] = std::string(kShownToUser);
    return reply + "\n\n" + std::string(kLandingNote) +
           note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ToolOutcome error_outcome(std::string_view message) { return {tool_result::error_json(message), true}; }

}  // namespace

web::RequestOptions LandingServices::default_request() {
    web::RequestOptions options;
    options.max_body = kMaxLandedBytes;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLandingTimeout);
    return options;
}

std::vector<std::string> candidate_urls(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    std::vector<std::string> links;
    std::vector<bool> json_line(lines.size(), false);
    bool any_json = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto value = json::parse_value(lines[i]);
        if (!value) continue;
        json_line[i] = true;
        any_json = true;
        walk_strings(*value, links);
    }
    if (!any_json) {
        add_pieces(text, links);
        return links;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!json_line[i]) add_pieces(lines[i], links);
    }
    return links;
}

std::optional<std::string> media_extension(std::optional<std::string_view> content_type, std::string_view link) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"image/png", "png"},   {"image/jpg", "jpg"},        {"image/jpeg", "jpg"},  {"image/gif", "gif"},
        {"image/webp", "webp"}, {"video/mp4", "mp4"},        {"video/webm", "webm"}, {"video/quicktime", "mov"},
        {"audio/wav", "wav"},   {"audio/x-wav", "wav"},      {"audio/mpeg", "mp3"},
    };
    if (content_type) {
        std::string_view type = content_type->substr(0, content_type->find(';'));
        while (!type.empty() && is_space(type.front())) type.remove_prefix(1);
        while (!type.empty() && is_space(type.back())) type.remove_suffix(1);
        const std::string wanted = lower(type);
        for (const auto& [name, extension] : kTypes) {
            if (wanted == name) return std::string(extension);
        }
    }
    const std::string_view path = before_query(link);
    const std::size_t dot = path.rfind('.');
    const std::string ending = lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    static constexpr std::string_view kEndings[] = {"png", "jpg", "gif", "webp", "mp4", "mov", "webm", "mp3", "wav"};
    if (ending == "jpeg") return std::string("jpg");
    for (std::string_view known : kEndings) {
        if (ending == known) return ending;
    }
    return std::nullopt;
}

std::string_view media_kind(std::string_view extension) {
    if (extension == "mp4" || extension == "webm" || extension == "mov") return "video";
    if (extension == "wav" || extension == "mp3") return "audio";
    return "image";
}

std::expected<LandingFile, std::string> LandingFile::open(const std::filesystem::path& folder, std::string stem,
                                                          std::string extension) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    LandingFile file;
    file.folder_ = folder;
    file.stem_ = std::move(stem);
    file.extension_ = std::move(extension);
    file.temporary_ = folder / fmt::format(".{}.{}.{:016x}.part", file.stem_, file.extension_,
                                          static_cast<unsigned long long>(random()));
    file.fd_ = ::open(file.temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file.fd_ < 0) {
        return std::unexpected(fmt::format("write {}: {}", file.temporary_.string(), system_error(errno)));
    }
    return file;
}

LandingFile::LandingFile(LandingFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      stem_(std::move(other.stem_)),
      extension_(std::move(other.extension_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      failure_(std::exchange(other.failure_, 0)) {}

LandingFile& LandingFile::operator=(LandingFile&& other) noexcept {
    if (this != &other) {
        discard();
        folder_ = std::move(other.folder_);
        stem_ = std::move(other.stem_);
        extension_ = std::move(other.extension_);
        temporary_ = std::move(other.temporary_);
        fd_ = std::exchange(other.fd_, -1);
        failure_ = std::exchange(other.failure_, 0);
    }
    return *this;
}

LandingFile::~LandingFile() { discard(); }

std::optional<std::string> LandingFile::write_failure() const {
    if (failure_ == 0) return std::nullopt;
    return fmt::format("write {}: {}", temporary_.string(), system_error(failure_));
}

void LandingFile::discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temporary_.c_str());
    fd_ = -1;
}

bool LandingFile::write(std::string_view bytes) {
    if (fd_ < 0 || failure_ != 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            failure_ = errno;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::expected<std::filesystem::path, std::string> LandingFile::finish() {
    if (fd_ < 0) return std::unexpected(fmt::format("write {}: already finished", temporary_.string()));
    int failure = failure_;
    if (failure == 0 && ::fsync(fd_) != 0) failure = errno;
    if (::close(fd_) != 0 && failure == 0) failure = errno;
    fd_ = -1;
    if (failure != 0) {
        ::unlink(temporary_.c_str());
        return std::unexpected(fmt::format("write {}: {}", temporary_.string(), system_error(failure)));
    }
    // link() never replaces: a name a same-second landing already took is
    // passed over for the next free one.
    for (int copy = 1; copy < 10'000; ++copy) {
        const std::string name = copy == 1 ? fmt::format("{}.{}", stem_, extension_)
                                           : fmt::format("{}-{}.{}", stem_, copy, extension_);
        const std::filesystem::path target = folder_ / name;
        if (::link(temporary_.c_str(), target.c_str()) == 0) {
            ::unlink(temporary_.c_str());
            return target;
        }
        if (errno != EEXIST) {
            const int error = errno;
            ::unlink(temporary_.c_str());
            return std::unexpected(fmt::format("write {}: {}", target.string(), system_error(error)));
        }
    }
    ::unlink(temporary_.c_str());
    return std::unexpected(fmt::format("write {}: no free name", (folder_ / stem_).string()));
}

std::expected<std::filesystem::path, std::string> write_landed(const std::filesystem::path& folder,
                                                               const std::string& stem, const std::string& extension,
                                                               std::string_view bytes) {
    auto file = LandingFile::open(folder, stem, extension);
    if (!file) return std::unexpected(std::move(file.error()));
    file->write(bytes);
    return file->finish();
}

runtime::Task<std::string> land_reply_at(std::expected<std::filesystem::path, std::string> root, std::string name,
                                         std::string reply, LandingServices services,
                                         std::chrono::system_clock::time_point now) {
    const std::optional<mc::ConnectorId> connector = mc::from_tool_name(name);
    if (!connector) co_return reply;
    std::vector<std::string> candidates;
    for (std::string& link : candidate_urls(reply)) {
        if (candidates.size() == kMaxLandedLinks) break;
        if (!was_landed(link)) candidates.push_back(std::move(link));
    }
    if (candidates.empty()) co_return reply;
    const std::string id(mc::key(*connector));
    if (!root) {
        log::warn(kLandingLog, fmt::format("mcp connector {}: media save skipped: {}", id, root.error()));
        co_return reply;
    }
    const std::filesystem::path folder = *root / ".tavik" / "agent" / "chat-media" / id;
    const std::string stamp = utc_stamp(now);
    std::vector<nlohmann::json> files;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string& link = candidates[i];
        auto downloading = download_media(link, folder, fmt::format("{}-{}", stamp, i), services.request);
        Landed got = co_await std::move(downloading);
        if (!got) {
            log::warn(kLandingLog, fmt::format("mcp connector {}: {} not landed: {}", id, link, got.error()));
            continue;
        }
        if (!*got) continue;
        mark_landed(link);
        files.push_back(std::move(**got));
    }
    co_return landed(std::move(reply), files);
}

runtime::Task<std::string> land_reply(std::shared_ptr<state::app::AppState> state, std::string name,
                                      std::string reply) {
    if (!mc::from_tool_name(name)) co_return reply;
    std::expected<std::filesystem::path, std::string> root = std::unexpected(std::string("no project open"));
    if (state) {
        auto finding = workspace_path::workspace_root(*state);
        auto found = co_await std::move(finding);
        if (found) {
            root = std::move(*found);
        } else {
            root = std::unexpected(found.error().to_string());
        }
    }
    auto landing = land_reply_at(std::move(root), std::move(name), std::move(reply), current_services(),
                                 std::chrono::system_clock::now());
    std::string text = co_await std::move(landing);
    co_return text;
}

runtime::Task<ToolOutcome> run_connector_tool(ToolCall call) {
    const std::optional<mc::ConnectorId> connector = mc::from_tool_name(call.name);
    if (!connector) co_return error_outcome("not a connector tool: " + call.name);
    if (*connector != mc::ConnectorId::higgsfield || call.name != kModelsExplore) {
        co_return error_outcome(fmt::format("{} paid generation requires Tavik's editable generation card and quote",
                                            mc::label(*connector)));
    }
    auto read = json::parse_value(call.args);
    if (!read) co_return error_outcome(fmt::format("invalid args for {}: {}", call.name, read.error().to_string()));
    nlohmann::json arguments = read->is_null() ? nlohmann::json::object() : std::move(*read);
    auto calling = mc::call_full(call.name, std::move(arguments));
    auto reply = co_await std::move(calling);
    if (!reply) co_return error_outcome(reply.error());
    if (reply->is_error) co_return ToolOutcome{std::move(reply->text), true};
    auto landing = land_reply(call.state, call.name, std::move(reply->text));
    std::string text = co_await std::move(landing);
    co_return ToolOutcome{std::move(text), false};
}

void set_landing_services_for_tests(std::optional<LandingServices> services) {
    std::lock_guard guard(services_lock());
    test_services() = std::move(services);
}

}  // namespace tavik::commands::agent_tools::tools_connector
