#include "commands/media/generated_name.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <nlohmann/json.hpp>

#include "persistence/active_root.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::media::generated_name {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManagedFolder = ".tavik";

bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Whether the components of `path` start with those of `head`.
bool starts_with_components(const fs::path& path, std::initializer_list<std::string_view> head) {
    auto it = path.begin();
    for (std::string_view part : head) {
        if (it == path.end() || it->native() != part) return false;
        ++it;
    }
    return true;
}

bool same_file_path(const std::string& text, const fs::path& canonical_path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(text, error);
    return !error && resolved == canonical_path;
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<fs::path> generated_project_root(const fs::path& file) {
    for (fs::path ancestor = file.parent_path(); !ancestor.empty(); ancestor = ancestor.parent_path()) {
        if (ancestor.filename() == kManagedFolder) {
            const fs::path below = file.lexically_relative(ancestor);
            if (starts_with_components(below, {"agent", "chat-media"}) ||
                starts_with_components(below, {"ai-studio", "media"})) {
                return ancestor.parent_path();
            }
        }
        if (ancestor == ancestor.parent_path()) break;  // the root
    }
    return std::nullopt;
}

std::optional<std::string> find_name(const nlohmann::json& value, const fs::path& canonical_path) {
    if (value.is_array()) {
        for (const auto& element : value) {
            if (auto found = find_name(element, canonical_path)) return found;
        }
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    if (const auto* data = member(value, "data")) {
        const auto* source = member(*data, "source");
        const auto* file_path = source ? member(*source, "filePath") : nullptr;
        if (file_path && file_path->is_string() && same_file_path(file_path->get<std::string>(), canonical_path)) {
            const auto* title = member(value, "title");
            if (title && title->is_string() && !blank(title->get_ref<const std::string&>())) {
                return title->get<std::string>();
            }
            const auto* file_name = member(*source, "fileName");
            if (file_name && file_name->is_string()) return file_name->get<std::string>();
            return std::nullopt;
        }
    }
    for (const auto& [key, inner] : value.items()) {
        if (auto found = find_name(inner, canonical_path)) return found;
    }
    return std::nullopt;
}

runtime::Task<Result<void>> set_generated_media_names(std::shared_ptr<state::ProjectSession> session,
                                                      std::vector<SourceName> names) {
    const bool over = names.size() > kMaxEntries || std::any_of(names.begin(), names.end(), [](const SourceName& n) {
                          return n.path.size() > kMaxPathBytes || n.title.size() > kMaxTitleBytes;
                      });
    if (over) co_return std::unexpected(TavikError::edit_rejected("generated media name metadata exceeds its limit"));

    state::app::AppState& app = session->state();
    auto locking = app.project.lifecycle->lock();
    auto lifecycle = co_await std::move(locking);
    auto table = co_await app.project.generated_names.write();
    table->clear();
    const auto root = co_await project::media_actions::active_project_root(app);
    if (!root) co_return Result<void>{};
    for (const SourceName& name : names) {
        std::error_code error;
        const fs::path canonical = fs::canonical(name.path, error);
        if (error || !fs::is_regular_file(canonical, error) || error) continue;
        if (!generated_project_root(canonical) || blank(name.title)) continue;
        (*table)[canonical] = name.title;
    }
    co_return Result<void>{};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "set_generated_media_names", &set_generated_media_names,
                             ipc::arg::session("state"), ipc::arg::json<std::vector<SourceName>>("names"));
}

}  // namespace tavik::commands::media::generated_name

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::media::generated_name::SourceName);
