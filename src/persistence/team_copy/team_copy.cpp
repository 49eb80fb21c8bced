#include "persistence/team_copy/team_copy.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/app_handle.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "runtime/sync.hpp"
#include "server/client.hpp"
#include "server/http_client.hpp"
#include "server/path_segment.hpp"
#include "server/projects.hpp"
#include "server/server_error.hpp"
#include "server/transfer.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "state/recent_projects.hpp"
#include "types/project_path.hpp"
#include "utils/atomic_write.hpp"
#include "utils/form_urlencoded.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::project::team_copy {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::team_copy";
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

std::string trimmed_copy_name(std::string_view text) { return std::string(utils::trim_unicode_space(text)); }

std::string without_trailing_slashes(std::string_view origin) {
    while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
    return std::string(origin);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kU64Max - a ? kU64Max : a + b; }

std::optional<std::uint64_t> declared_size(const FrozenCopyFile& file) {
    if (!file.metadata.is_object()) return std::nullopt;
    const auto it = file.metadata.find("size_bytes");
    if (it == file.metadata.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::string> metadata_text(const FrozenCopyFile& file, std::string_view key) {
    if (!file.metadata.is_object()) return std::nullopt;
    const auto it = file.metadata.find(key);
    if (it == file.metadata.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The one copy allowed at a time in this process.
runtime::AsyncMutex& team_copy_lock() {
    static runtime::AsyncMutex lock;
    return lock;
}

// The file handed to the HTTP client as a raw body: at most 1 MiB a read,
// the running count told to `progress` after each. It yields exactly the
// declared length: a file cut short fails the request at once (the server
// would otherwise wait for the missing bytes until the time-out), and bytes
// beyond the declared length are never handed over.
struct CopyUploadBody {
    utils::UniqueFd fd;
    std::uint64_t remaining = 0;
    std::uint64_t sent = 0;
    std::function<void(std::uint64_t)> progress;

    std::size_t read(char* buffer, std::size_t capacity) {
        if (remaining == 0) return 0;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::min(capacity, kFreezeReadBytes), remaining));
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer, want);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return server::Request::kStreamFailed;
            remaining -= static_cast<std::uint64_t>(got);
            sent = saturating_add(sent, static_cast<std::uint64_t>(got));
            if (progress) progress(sent);
            return static_cast<std::size_t>(got);
        }
    }
};

}  // namespace

std::string_view copy_source_status_text(CopySourceStatus status) {
    switch (status) {
        case CopySourceStatus::Ready:
            return "ready";
        case CopySourceStatus::LocalSnapshot:
            return "local_snapshot";
        case CopySourceStatus::DifferentAccount:
            return "different_account";
        case CopySourceStatus::DifferentServer:
            return "different_server";
        case CopySourceStatus::TeamProject:
            return "team_project";
    }
    return "ready";
}

Result<void> validate_intent(const CopyIntent& stored, const CopyIntent& requested) {
    if (stored.source_project_id == requested.source_project_id && stored.project_id == requested.project_id &&
        stored.team_id == requested.team_id && stored.name == requested.name &&
        stored.account_id == requested.account_id && stored.server_origin == requested.server_origin) {
        return {};
    }
    return std::unexpected(copy_error(std::string("Project copy Retry belongs to another request, account or server")));
}

TavikError copy_error(std::string text) { return TavikError(error_kind::ProjectRepository{std::move(text)}); }
TavikError copy_error(const server::ServerError& error) { return copy_error(error.to_string()); }
TavikError copy_error(const repo::RepositoryError& error) { return copy_error(error.to_string()); }
TavikError copy_error(const utils::AtomicWriteError& error) {
    if (const auto* json = error.as<utils::AtomicWriteError::Json>()) return copy_error("serde: " + json->message);
    return copy_error(error.to_string());
}

CopyProgressReporter::CopyProgressReporter(platform::AppHandle* app, std::string project_id, std::string user,
                                           std::string server_origin)
    : app_(app),
      project_id_(std::move(project_id)),
      user_(std::move(user)),
      server_origin_(without_trailing_slashes(server_origin)) {}

void CopyProgressReporter::report(std::string_view phase, std::uint64_t bytes_sent, std::uint64_t total_bytes,
                                  std::uint64_t completed_files, std::uint64_t total_files) const {
    if (app_ == nullptr) return;
    const nlohmann::json payload = {{"bytesSent", bytes_sent},     {"completedFiles", completed_files},
                                    {"phase", phase},              {"projectId", project_id_},
                                    {"serverOrigin", server_origin_}, {"totalBytes", total_bytes},
                                    {"totalFiles", total_files},   {"user", user_}};
    app_->emit_all(kCopyProgressEvent, payload);
}

Result<PersonalCopySnapshot> saved_personal_copy_snapshot(const state::LocalProjectCatalog& catalog,
                                                          const ProjectId& source, const fs::path& files_dir,
                                                          bool local_only) {
    auto repository = catalog.repository();
    if (!repository) return std::unexpected(copy_error(std::string("Local project catalog unavailable")));
    auto entries = (*repository)->list_project_entries();
    if (!entries) return std::unexpected(copy_error(entries.error()));
    const auto entry = std::find_if(entries->begin(), entries->end(),
                                    [&](const repo::ProjectCatalogEntry& e) { return e.record.id == source; });
    if (entry == entries->end()) return PersonalCopySnapshot{};
    if (entry->ownership.team() != nullptr) {
        return std::unexpected(copy_error(std::string("Only a Personal Project can be copied to a Team")));
    }
    auto settings = repo::load_project_document_by_key(**repository, source, DocumentKind::ProjectSettings, "");
    if (!settings) return std::unexpected(copy_error(settings.error()));
    if (!*settings) return std::unexpected(copy_error(std::string("Save the Personal Project before copying it")));
    // A personal project hides no workspace: every keyed workspace is visible.
    auto workspaces = repo::list_project_documents(**repository, source, DocumentKind::CanvasWorkspace);
    if (!workspaces) return std::unexpected(copy_error(workspaces.error()));
    const auto root = types::resolve_workspace_root(entry->path);
    if (!root) return std::unexpected(copy_error(std::string("Original Project folder is unavailable")));

    std::map<std::string, FrozenCopyFile> frozen;
    nlohmann::json listed = nlohmann::json::array();
    for (const repo::KeyedDocumentSnapshot& workspace : *workspaces) {
        nlohmann::json state = workspace.snapshot.state;
        auto done = freeze_generated_outputs(state, *root, files_dir, local_only, frozen);
        if (!done) return std::unexpected(copy_error(std::move(done.error())));
        auto synced = project_workspaces_projection::project_sync_workspace_document(state);
        if (!synced) return std::unexpected(copy_error(std::move(synced.error())));
        listed.push_back({{"document_id", workspace.snapshot.document_id.to_string()},
                          {"kind", "canvas-workspace"},
                          {"logical_key", workspace.logical_key},
                          {"schema_version", 4},
                          {"state", std::move(*synced)}});
    }
    PersonalCopySnapshot out;
    nlohmann::json snapshot = {{"settings",
                                {{"document_id", (*settings)->document_id.to_string()},
                                 {"kind", "project-settings"},
                                 {"logical_key", "canonical"},
                                 {"schema_version", 1},
                                 {"state", (*settings)->state}}},
                               {"workspaces", std::move(listed)}};
    if (!frozen.empty()) {
        nlohmann::json files = nlohmann::json::array();
        for (auto& [id, file] : frozen) {
            // The server gets the record's shape but only the stored file's
            // name: where the user's data folder lies is not its business.
            // The full path stays in the intent's local_files.
            FrozenCopyFile sent{fs::path(file.path).filename().string(), file.metadata};
            auto value = json::to_value(sent);
            if (!value) return std::unexpected(copy_error(value.error().to_string()));
            files.push_back(std::move(*value));
            out.files.push_back(std::move(file));
        }
        snapshot["files"] = std::move(files);
    }
    out.snapshot = std::move(snapshot);
    return out;
}

runtime::Task<Result<void>> require_current_account(const server::TavikServerClient& client,
                                                    const server::AccountBearer& bearer) {
    const bool current = co_await client.account_bearer_is_current(bearer);
    if (current) co_return Result<void>{};
    co_return std::unexpected(copy_error(std::string("Account or server changed during Project copy")));
}

runtime::Task<Result<CopySourceStatus>> source_copy_status(const state::LocalProjectCatalog& catalog,
                                                           const server::TavikServerClient& client, ProjectId source,
                                                           const server::AccountBearer& bearer) {
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(copy_error(std::string("Local project catalog unavailable")));
    auto entries = (*repository)->list_project_entries();
    if (!entries) co_return std::unexpected(copy_error(entries.error()));
    const auto entry = std::find_if(entries->begin(), entries->end(),
                                    [&](const repo::ProjectCatalogEntry& e) { return e.record.id == source; });
    if (entry == entries->end()) co_return CopySourceStatus::Ready;
    if (entry->ownership.team() != nullptr) co_return CopySourceStatus::TeamProject;
    repo::SqliteProjectSync sync_records(*repository);
    auto sync = sync_records.project_sync_state(source);
    if (!sync) co_return std::unexpected(copy_error(sync.error()));
    if (const auto* synced = sync->mode.synced()) {
        if (synced->account_id != bearer.user_id) co_return CopySourceStatus::DifferentAccount;
        if (!sync->server_origin ||
            without_trailing_slashes(*sync->server_origin) != without_trailing_slashes(bearer.base_url)) {
            co_return CopySourceStatus::DifferentServer;
        }
        co_return CopySourceStatus::Ready;
    }
    auto known = co_await client.get_project_with_account(bearer, source.to_string());
    if (known) co_return CopySourceStatus::Ready;
    if (known.error().is_status(404)) co_return CopySourceStatus::LocalSnapshot;
    co_return std::unexpected(copy_error(known.error()));
}

runtime::Task<Result<void>> upload_project_copy_file_with_account(const server::TavikServerClient& client,
                                                                  const server::AccountBearer& bearer,
                                                                  const CopyIntent& intent,
                                                                  const FrozenCopyFile& file,
                                                                  std::function<void(std::uint64_t)> progress) {
    const auto sha256 = metadata_text(file, "sha256");
    if (!sha256) co_return std::unexpected(copy_error(std::string("Copy file checksum missing")));
    const auto content_type = metadata_text(file, "content_type");
    if (!content_type) co_return std::unexpected(copy_error(std::string("Copy file type missing")));
    const auto size = declared_size(file);
    if (!size) co_return std::unexpected(copy_error(std::string("Copy file size missing")));

    auto project_segment = server::path_segment(intent.project_id, "project id");
    if (!project_segment) co_return std::unexpected(copy_error(project_segment.error()));
    auto file_segment = server::path_segment(*sha256, "file checksum");
    if (!file_segment) co_return std::unexpected(copy_error(file_segment.error()));
    auto transfer = client.transfer_http();
    if (!transfer) co_return std::unexpected(copy_error(transfer.error()));
    std::shared_ptr<const server::TransferHttp> held = std::move(*transfer);

    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        co_return std::unexpected(copy_error(server::ServerError::from_io(std::error_code(errno, std::generic_category()))));
    }
    auto body = std::make_shared<CopyUploadBody>();
    body->fd = utils::UniqueFd(fd);
    struct stat stored {};
    if (::fstat(fd, &stored) != 0) {
        co_return std::unexpected(copy_error(server::ServerError::from_io(std::error_code(errno, std::generic_category()))));
    }
    // A resumed copy streams what was frozen earlier; a file changed since
    // then no longer matches the Content-Length or the recorded digest.
    if (!S_ISREG(stored.st_mode) || static_cast<std::uint64_t>(stored.st_size) != *size) {
        co_return std::unexpected(copy_error(std::string("Copy file changed since it was prepared; start the copy again")));
    }
    body->remaining = *size;
    body->progress = std::move(progress);

    server::Request request;
    request.method = "PUT";
    request.url = fmt::format("{}/v0/projects/{}/team-copy-files/{}?{}", without_trailing_slashes(bearer.base_url),
                              *project_segment, *file_segment,
                              utils::form_urlencode({{"team_id", intent.team_id}}));
    request.bearer = bearer.access_token;
    request.headers.emplace_back("Content-Type", *content_type);
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(server::kUploadTimeout);
    request.body_stream = [body](char* buffer, std::size_t capacity) { return body->read(buffer, capacity); };
    request.body_stream_size = *size;
    auto answer = co_await server::TavikServerClient::send_on(held->upload_client, std::move(request));
    if (!answer) co_return std::unexpected(copy_error(answer.error()));
    if (answer->status == 401 || answer->status == 403) {
        co_return std::unexpected(copy_error(server::ServerError::unauthorized()));
    }
    if (answer->status != 200) co_return std::unexpected(copy_error(server::bad_status(*answer)));
    if (!nlohmann::json::accept(answer->body)) {
        co_return std::unexpected(copy_error(server::ServerError::decoding()));
    }
    co_return Result<void>{};
}

fs::path copy_intents_dir(const fs::path& instance_data_dir) { return instance_data_dir / kCopyIntentsFolder; }

runtime::Task<Result<nlohmann::json>> personal_project_copy_status(platform::AppHandle& app,
                                                                   const server::TavikServerClient& client,
                                                                   std::string source_project_id) {
    auto source = ProjectId::parse(source_project_id);
    if (!source) co_return std::unexpected(copy_error(std::move(source.error())));
    std::string locale = "en";
    auto bearer = co_await client.capture_account_bearer(std::move(locale));
    if (!bearer) co_return std::unexpected(copy_error(bearer.error()));
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(app);
    auto status = co_await source_copy_status(catalog, client, *source, *bearer);
    if (!status) co_return std::unexpected(std::move(status.error()));
    auto current = co_await require_current_account(client, *bearer);
    if (!current) co_return std::unexpected(std::move(current.error()));
    co_return nlohmann::json{{"status", copy_source_status_text(*status)}};
}

namespace {

// The stored intent, none when there is no file yet.
Result<std::optional<CopyIntent>> read_copy_intent(const fs::path& path) {
    std::error_code ec;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<CopyIntent>();
        ec.assign(errno, std::generic_category());
        return std::unexpected(TavikError::from_io(ec, fmt::format("read {}: {}", path.string(), ec.message())));
    }
    utils::UniqueFd owned(fd);
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ec.assign(errno, std::generic_category());
            return std::unexpected(TavikError::from_io(ec, fmt::format("read {}: {}", path.string(), ec.message())));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    auto intent = json::from_text<CopyIntent>(text);
    if (!intent) return std::unexpected(TavikError::serialization(intent.error().to_string()));
    return std::optional<CopyIntent>(std::move(*intent));
}

// Reports "uploading" during one file at most once every 200 ms, the first
// no earlier than 200 ms after the file started.
struct CopyFileProgress {
    const CopyProgressReporter* reporter;
    CopyClock clock;
    std::uint64_t before;
    std::uint64_t total;
    std::uint64_t completed;
    std::uint64_t files;
    std::mutex mutex;
    std::chrono::steady_clock::time_point last;

    void operator()(std::uint64_t sent_of_file) {
        std::lock_guard guard(mutex);
        const auto now = clock();
        if (now - last < kProgressInterval) return;
        last = now;
        reporter->report("uploading", std::min(saturating_add(before, sent_of_file), total), total, completed, files);
    }
};

}  // namespace

runtime::Task<Result<nlohmann::json>> copy_personal_project(platform::AppHandle& app,
                                                            const server::TavikServerClient& client,
                                                            TeamCopyRequest request, CopyClock clock) {
    if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
    // The arguments first: a malformed request never waits behind a copy.
    auto source = ProjectId::parse(request.source_project_id);
    if (!source) co_return std::unexpected(copy_error(std::move(source.error())));
    auto target = ProjectId::parse(request.project_id);
    if (!target) co_return std::unexpected(copy_error(std::move(target.error())));
    if (request.source_project_id == request.project_id) {
        co_return std::unexpected(copy_error(std::string("Copy requires a fresh Project identity")));
    }
    const std::string name = trimmed_copy_name(request.name);
    if (trimmed_copy_name(request.team_id).empty() || name.empty()) {
        co_return std::unexpected(copy_error(std::string("Destination team and name are required")));
    }

    runtime::AsyncMutex::Guard one_copy = co_await team_copy_lock().lock();

    std::string locale = "en";
    auto captured = co_await client.capture_account_bearer(std::move(locale));
    if (!captured) co_return std::unexpected(copy_error(captured.error()));
    const server::AccountBearer bearer = std::move(*captured);
    const std::string origin = without_trailing_slashes(bearer.base_url);
    if ((request.expected_account_id && *request.expected_account_id != bearer.user_id) ||
        (request.expected_server_origin && *request.expected_server_origin != origin)) {
        co_return std::unexpected(copy_error(std::string("Background copy belongs to another account or server")));
    }

    const CopyProgressReporter reporter(&app, request.project_id, bearer.user_id, origin);
    reporter.report("preparing", 0, 0, 0, 0);

    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(app);
    auto status = co_await source_copy_status(catalog, client, *source, bearer);
    if (!status) co_return std::unexpected(std::move(status.error()));
    if (*status == CopySourceStatus::TeamProject) {
        co_return std::unexpected(TavikError(error_kind::ProjectCopySourceUnavailable{"team_project"}));
    }
    const bool local_only = *status != CopySourceStatus::Ready;

    auto data_dir = state::recent_projects::instance_data_dir(&app);
    if (!data_dir) co_return std::unexpected(copy_error(std::move(data_dir.error())));
    const fs::path area = copy_intents_dir(*data_dir);
    if (auto made = utils::ensure_private_dir(area); !made) co_return std::unexpected(std::move(made.error()));
    const fs::path intent_path = area / (request.project_id + ".json");
    const fs::path files_dir = area / (request.project_id + "-files");

    CopyIntent requested{request.source_project_id, request.project_id, request.team_id, name, bearer.user_id, origin,
                         nlohmann::json(), {}};
    auto stored = read_copy_intent(intent_path);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    CopyIntent intent;
    if (*stored) {
        if (auto same = validate_intent(**stored, requested); !same) co_return std::unexpected(std::move(same.error()));
        intent = std::move(**stored);
        log::info(kLogTarget, "resuming a project copy from its stored intent", {{"project_id", intent.project_id}});
    } else {
        const ProjectId source_id = *source;
        auto freeze = [&catalog, source_id, files_dir, local_only]() {
            return saved_personal_copy_snapshot(catalog, source_id, files_dir, local_only);
        };
        Result<PersonalCopySnapshot> snapshot = std::unexpected(copy_error(std::string("snapshot did not run")));
        try {
            snapshot = co_await runtime::spawn_blocking(std::move(freeze));
        } catch (const std::exception& failure) {
            snapshot = std::unexpected(copy_error(std::string(failure.what())));
        }
        if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
        if (local_only && !snapshot->snapshot) {
            co_return std::unexpected(copy_error(std::string("A local copy requires the saved local snapshot")));
        }
        auto current = co_await require_current_account(client, bearer);
        if (!current) co_return std::unexpected(std::move(current.error()));
        intent = std::move(requested);
        intent.payload = {{"local_only", local_only},
                          {"local_snapshot", snapshot->snapshot ? *snapshot->snapshot : nlohmann::json()},
                          {"name", intent.name},
                          {"project_id", intent.project_id},
                          {"team_id", intent.team_id}};
        intent.local_files = std::move(snapshot->files);
        auto text = json::to_text(intent);
        if (!text) co_return std::unexpected(copy_error(text.error().to_string()));
        auto written = co_await utils::write_bytes_atomic_with_mode(intent_path, std::move(*text), 0600);
        if (!written) co_return std::unexpected(copy_error(written.error()));
    }

    auto current = co_await require_current_account(client, bearer);
    if (!current) co_return std::unexpected(std::move(current.error()));
    std::uint64_t total = 0;
    for (const FrozenCopyFile& file : intent.local_files) total = saturating_add(total, declared_size(file).value_or(0));
    const auto n = static_cast<std::uint64_t>(intent.local_files.size());
    std::uint64_t sent = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const FrozenCopyFile& file = intent.local_files[i];
        auto still = co_await require_current_account(client, bearer);
        if (!still) co_return std::unexpected(std::move(still.error()));
        reporter.report("uploading", sent, total, i, n);
        auto pacing = std::make_shared<CopyFileProgress>();
        pacing->reporter = &reporter;
        pacing->clock = clock;
        pacing->before = sent;
        pacing->total = total;
        pacing->completed = i;
        pacing->files = n;
        pacing->last = clock();
        std::function<void(std::uint64_t)> on_progress = [pacing](std::uint64_t of_file) { (*pacing)(of_file); };
        auto uploaded = co_await upload_project_copy_file_with_account(client, bearer, intent, file,
                                                                       std::move(on_progress));
        if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
        sent = saturating_add(sent, declared_size(file).value_or(0));
        reporter.report("uploading", sent, total, i + 1, n);
    }
    reporter.report("finalizing", sent, total, n, n);

    auto before_request = co_await require_current_account(client, bearer);
    if (!before_request) co_return std::unexpected(std::move(before_request.error()));
    auto source_segment = server::path_segment(intent.source_project_id, "project id");
    if (!source_segment) co_return std::unexpected(copy_error(source_segment.error()));
    std::string method = "POST";
    std::string path = fmt::format("/v0/projects/{}/team-copy", *source_segment);
    std::optional<nlohmann::json> payload = intent.payload;
    auto answer = co_await client.team_api_with_account(bearer, std::move(method), std::move(path), std::move(payload));
    if (!answer) co_return std::unexpected(copy_error(answer.error()));
    auto after_request = co_await require_current_account(client, bearer);
    if (!after_request) co_return std::unexpected(std::move(after_request.error()));
    const nlohmann::json& ack = *answer;
    const auto text_is = [&ack](const char* key, std::string_view expected) {
        if (!ack.is_object()) return false;
        const auto it = ack.find(key);
        return it != ack.end() && it->is_string() && it->get<std::string>() == expected;
    };
    if (!text_is("project_id", intent.project_id) || !text_is("team_id", intent.team_id) ||
        !text_is("sync_state", "ready")) {
        co_return std::unexpected(
            copy_error(std::string("Team copy did not acknowledge the requested completed Project")));
    }
    co_return std::move(*answer);
}

}  // namespace tavik::commands::project::team_copy

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::team_copy::CopyIntent);
