#include "persistence/onboarding_sample_install.hpp"
#include "utils/json/value.hpp"

#include <system_error>
#include <utility>

#include "ai_studio/media_dir.hpp"
#include "persistence/open/new_managed.hpp"
#include "persistence/project_id.hpp"
#include "persistence/project_support.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/onboarding_sample.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "taviklang/printer/printer.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log_span.hpp"
#include "utils/read_file.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSampleRootPlaceholder = "${SAMPLE_ROOT}";

std::string text_of(const fs::path& path) { return utils::lossy_utf8(path.native()); }

// A sample's timeline, meta and workspace files are small texts; the bound is
// the one the timeline loader reads with.
constexpr std::uintmax_t kMaxSampleFileBytes = std::uintmax_t{64} << 20;

std::expected<std::string, std::string> read_bytes(const fs::path& path) {
    auto bytes = utils::read_file_bytes(path, kMaxSampleFileBytes);
    if (!bytes) return std::unexpected(bytes.error().brief_reason());
    return std::move(*bytes);
}

// Step 1: every manifest file copied from the cache to its place.
std::expected<void, std::string> root_sample_media(const std::vector<server::SampleFile>& files,
                                                   const fs::path& cache_dir, const fs::path& root) {
    for (const server::SampleFile& file : files) {
        auto parts = sample_path_components(file.path);
        if (!parts) {
            return std::unexpected(
                TavikError(error_kind::ProjectRepository{"sample manifest path escapes the project: " + file.path})
                    .to_string());
        }
        fs::path destination = root;
        for (const std::string& part : *parts) destination /= part;
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
        auto source = cached_sample_file(cache_dir, file.blake3);
        if (!source) return std::unexpected(std::move(source.error()));
        fs::copy_file(*source, destination, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(ec.message());
    }
    return {};
}

// Reads a file that must be UTF-8 text.
std::expected<std::string, std::string> read_sample_text(const fs::path& path) {
    auto text = utils::read_text_file(path, kMaxSampleFileBytes);
    if (!text) return std::unexpected(text.error().brief_reason());
    return std::move(*text);
}

// Pretty JSON with sorted keys and a final line feed, as meta.json is kept.
std::expected<std::string, std::string> meta_text(const nlohmann::json& value) {
    auto text = json::to_pretty_text(value);
    if (!text) return std::unexpected(text.error().to_string());
    text->push_back('\n');
    return std::move(*text);
}

}  // namespace

std::string tavik_string_escape(std::string_view text) {
    // The timeline language's own string escaping, as its printer writes it.
    return taviklang::printer::escape_str(text);
}

std::optional<std::vector<std::string>> sample_path_components(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    bool first = true;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty()) continue;
        if (part == ".") {
            if (first) return std::nullopt;
            continue;
        }
        if (part == "..") return std::nullopt;
        first = false;
        parts.emplace_back(part);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

runtime::Task<Result<fs::path>> claim_sample_root(platform::AppHandle& app, std::string name) {
    auto repository = state::LocalProjectCatalog::for_app(app).repository();
    if (!repository) co_return std::unexpected(TavikError(error_kind::ProjectRepository{repository.error()}));
    auto videos = managed_videos_dir::resolve();
    if (!videos) co_return std::unexpected(std::move(videos.error()));
    std::shared_ptr<state::LocalProjectCatalog::Repository> catalog = *repository;
    auto claim = [catalog, videos = std::move(*videos), name = std::move(name)] {
        return claim_managed_project_root(videos, name, registered_in_catalog(*catalog));
    };
    co_return co_await runtime::spawn_blocking(std::move(claim));
}

runtime::Task<std::expected<nlohmann::json, std::string>> fill_sample_root(const server::SampleBundle& manifest,
                                                                          fs::path cache_dir, fs::path root,
                                                                          std::string name) {
    const fs::path managed = root / ".tavik";
    // 1. The files.
    auto copy = [files = manifest.files, cache_dir, root] { return root_sample_media(files, cache_dir, root); };
    if (auto copied = co_await runtime::spawn_blocking(std::move(copy)); !copied) {
        co_return std::unexpected(copied.error());
    }

    // 2. The project text, pointed at its new folder.
    const fs::path entry = managed / "project.tavik";
    auto read_entry = [entry] { return read_sample_text(entry); };
    auto project_text = co_await runtime::spawn_blocking(std::move(read_entry));
    if (!project_text) co_return std::unexpected(std::move(project_text.error()));
    const std::string escaped_root = tavik_string_escape(text_of(root));
    std::string rewritten;
    for (std::size_t at = 0;;) {
        const std::size_t found = project_text->find(kSampleRootPlaceholder, at);
        rewritten.append(*project_text, at, found == std::string::npos ? std::string::npos : found - at);
        if (found == std::string::npos) break;
        rewritten += escaped_root;
        at = found + kSampleRootPlaceholder.size();
    }
    if (auto written = co_await utils::write_bytes_atomic(entry, std::move(rewritten)); !written) {
        co_return std::unexpected(written.error().to_string());
    }

    // 3. The name the user gave.
    const fs::path meta = managed / "meta.json";
    auto read_meta = [meta] { return read_bytes(meta); };
    auto meta_bytes = co_await runtime::spawn_blocking(std::move(read_meta));
    if (!meta_bytes) co_return std::unexpected(std::move(meta_bytes.error()));
    auto meta_value = json::parse_value(*meta_bytes);
    if (!meta_value) co_return std::unexpected(meta_value.error().to_string());
    if (!meta_value->is_object()) co_return std::unexpected(std::string("sample meta.json is not an object"));
    (*meta_value)["name"] = name;
    auto named = meta_text(*meta_value);
    if (!named) co_return std::unexpected(std::move(named.error()));
    if (auto written = co_await utils::write_bytes_atomic(meta, std::move(*named)); !written) {
        co_return std::unexpected(written.error().to_string());
    }

    // 4–5. An identity of its own.
    auto read_id = [root] { return read_project_id_blocking(root); };
    std::optional<std::string> sample_id = co_await runtime::spawn_blocking(std::move(read_id));
    if (!sample_id) co_return std::unexpected(std::string("sample project has no project_id"));
    auto forked = co_await fork_project_id(root, std::move(*sample_id));
    if (!forked) co_return std::unexpected(forked.error().to_string());

    // 6–7. The workspaces document, handed to the page and not kept.
    const fs::path workspaces_path = managed / "onboarding-sample.json";
    auto read_workspaces = [workspaces_path]() -> std::expected<std::optional<std::string>, std::string> {
        std::error_code ec;
        if (!fs::exists(workspaces_path, ec) && !ec) return std::optional<std::string>{};
        auto bytes = read_bytes(workspaces_path);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return std::optional<std::string>(std::move(*bytes));
    };
    auto workspaces_bytes = co_await runtime::spawn_blocking(std::move(read_workspaces));
    if (!workspaces_bytes) co_return std::unexpected(std::move(workspaces_bytes.error()));
    nlohmann::json workspaces = nullptr;
    if (*workspaces_bytes) {
        auto parsed = json::parse_value(**workspaces_bytes);
        if (!parsed) co_return std::unexpected(parsed.error().to_string());
        workspaces = std::move(*parsed);
    }
    auto forget = [workspaces_path] {
        std::error_code ignored;
        fs::remove(workspaces_path, ignored);
    };
    co_await runtime::spawn_blocking(std::move(forget));
    co_return workspaces;
}

runtime::Task<std::expected<std::optional<InstalledSample>, std::string>> onboarding_install_sample(
    platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client, std::string name) {
    const log::Span span(log::Level::info, std::string(kOnboardingSampleLogTarget), "onboarding_install_sample",
                         {{"name", name}});
    using Answer = std::expected<std::optional<InstalledSample>, std::string>;
    auto manifest = co_await server::onboarding_sample(*client);
    if (!manifest) co_return std::unexpected(manifest.error().to_string());
    if (!*manifest) co_return Answer{std::nullopt};
    auto cache = sample_cache_dir();
    if (!cache) co_return std::unexpected(std::move(cache.error()));
    std::vector<server::SampleFile> files = (*manifest)->files;
    if (auto cached = co_await cache_sample_files(std::move(files), *cache); !cached) {
        co_return std::unexpected(std::move(cached.error()));
    }
    if (app == nullptr) co_return std::unexpected(std::string("the application is not available"));
    auto root = co_await claim_sample_root(*app, name);
    if (!root) co_return std::unexpected(root.error().to_string());
    auto filled = co_await fill_sample_root(**manifest, *cache, *root, name);
    if (!filled) {
        // The claimed folder either becomes a whole sample project or goes.
        auto discard = [folder = *root] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        };
        co_await runtime::spawn_blocking(std::move(discard));
        span.event(log::Level::warn, "onboarding sample installation failed", {{"error", filled.error()}});
        co_return std::unexpected(std::move(filled.error()));
    }
    co_return Answer{InstalledSample{text_of(*root), std::move(*filled)}};
}

runtime::Task<Result<std::string>> onboarding_land_example(std::shared_ptr<state::ProjectSession> session) {
    const log::Span span(log::Level::info, std::string(kOnboardingSampleLogTarget), "onboarding_land_example", {});
    fs::path project_folder;
    fs::path media_folder;
    {
        auto project = co_await session->state().project.project.read();
        auto folder = workspace_root_for_project(*project);
        if (!folder) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
        auto media = ai_studio::ai_studio_media_dir(*project);
        if (!media) co_return std::unexpected(std::move(media.error()));
        project_folder = std::move(*folder);
        media_folder = std::move(*media);
    }
    // The file work runs without the project lock.
    auto land = [project_folder, media_folder]() -> Result<std::string> {
        const fs::path results = media_folder / "results";
        const fs::path destination = results / "onboarding-example.png";
        std::error_code ec;
        if (fs::exists(destination, ec) && !ec) return text_of(destination);
        fs::create_directories(results, ec);
        if (ec) return std::unexpected(TavikError::io(ec.message()));
        const fs::path still = project_folder / ".tavik" / "onboarding-sample" / "example-still.png";
        fs::copy_file(still, destination, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(TavikError::io(ec.message()));
        return text_of(destination);
    };
    co_return co_await runtime::spawn_blocking(std::move(land));
}

}  // namespace tavik::commands::project

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::InstalledSample);
