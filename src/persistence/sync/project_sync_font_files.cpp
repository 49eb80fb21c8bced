#include "persistence/sync/project_sync_font_files.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "commands/fonts.hpp"
#include "fonts/html.hpp"
#include "persistence/sync/project_sync_media.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::project_sync_font_files {

namespace fs = std::filesystem;
using server::collab_media::MediaEntry;

namespace {

constexpr std::string_view kFontLog = "tavik_app_lib::commands::project::project_sync_font_files";

std::optional<std::string> local_font_key(const fs::path& path) {
    const std::string name = path.filename().string();
    if (utils::lossy_utf8(name) != name) return std::nullopt;
    std::string key = std::string(kFontPrefix) + project_sync_timeline_document::portable_file_name(name);
    if (!is_font_key(key)) return std::nullopt;
    return key;
}

std::string font_trim(std::string_view text) {
    // Unicode white space at either end; the family names themselves are
    // compared exactly.
    return std::string(utils::trim_unicode_space(text));
}

// The current UTC time as RFC 3339 text, to seconds.
std::string font_utc_now_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

}  // namespace

bool is_font_key(std::string_view key) {
    if (key.size() <= kFontPrefix.size() || !key.starts_with(kFontPrefix)) return false;
    if (key.substr(kFontPrefix.size()).find('/') != std::string_view::npos) return false;
    return project_sync_timeline_document::is_portable_key(key);
}

void visit_families(const nlohmann::json& value, std::set<std::string>& families) {
    if (value.is_array()) {
        for (const auto& item : value) visit_families(item, families);
    } else if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            if (name == "font_family" && member.is_string()) {
                families.insert(font_trim(member.get_ref<const std::string&>()));
            } else {
                visit_families(member, families);
            }
        }
    }
}

NamedFonts files_naming(const nlohmann::json& value) {
    std::set<std::string> families;
    visit_families(value, families);
    if (families.empty()) return {};
    NamedFonts named;
    for (const fs::path& path : tavik::fonts::files_holding(families)) {
        if (auto key = local_font_key(path)) named.emplace_back(std::move(*key), path);
    }
    std::ranges::stable_sort(named, {}, &NamedFonts::value_type::first);
    NamedFonts out;
    for (auto& pair : named) {
        if (!out.empty() && out.back().first == pair.first) {
            out.back() = std::move(pair);
        } else {
            out.push_back(std::move(pair));
        }
    }
    return out;
}

NamedFonts font_files(const types::ProjectState& project) {
    auto sequences = json::to_value(project.sequences);
    if (!sequences) return {};
    return files_naming(*sequences);
}

std::vector<std::string> copied_fonts(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(root / ".tavik" / "fonts", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (utils::lossy_utf8(name) != name) continue;
        std::string key = std::string(kFontPrefix) + name;
        if (is_font_key(key)) out.push_back(std::move(key));
    }
    return out;
}

Retired retired_fonts(const std::vector<MediaEntry>& listing, const std::set<std::string>& replaced,
                      const std::vector<std::string>& copied) {
    std::set<std::string> live;
    for (const auto& entry : listing) {
        if (!entry.trashed_at) live.insert(entry.rel_path);
    }
    std::set<std::string> replaced_names;
    for (const std::string& name : replaced) replaced_names.insert(project_sync_timeline_document::portable_file_name(name));
    Retired out;
    for (const auto& entry : listing) {
        if (entry.trashed_at || !is_font_key(entry.rel_path)) continue;
        const std::string name = entry.rel_path.substr(entry.rel_path.rfind('/') + 1);
        if (replaced_names.contains(name) && out.remove.insert(entry.rel_path).second) {
            out.trash.push_back(entry.rel_path);
        }
    }
    for (const std::string& key : copied) {
        if (!live.contains(key)) out.remove.insert(key);
    }
    return out;
}

runtime::Task<std::set<std::string>> trash_replaced(const server::TavikServerClient& client, std::string project_id,
                                                    std::vector<MediaEntry>& listing, std::set<std::string> replaced,
                                                    std::vector<std::string> copied) {
    Retired retired = retired_fonts(listing, replaced, copied);
    for (const std::string& key : retired.trash) {
        std::string trashed_project = project_id;
        std::string trashed_key = key;
        auto moved = co_await server::collab_media::trash_collab_media(client, std::move(trashed_project),
                                                                      std::move(trashed_key));
        if (!moved) {
            log::warn(kFontLog, "project sync: replaced font not sent to the Trash",
                      {{"error", moved.error().to_string()}, {"key", key}});
            continue;
        }
        const std::string now = font_utc_now_text();
        for (auto& entry : listing) {
            if (entry.rel_path == key) entry.trashed_at = now;
        }
    }
    co_return std::move(retired.remove);
}

std::vector<std::string> fonts_from_elsewhere(const std::vector<MediaEntry>& listing,
                                              const std::set<std::string>& planned) {
    std::vector<std::string> out;
    for (const auto& entry : listing) {
        if (!entry.trashed_at && is_font_key(entry.rel_path) && !planned.contains(entry.rel_path) &&
            std::ranges::find(out, entry.rel_path) == out.end()) {
            out.push_back(entry.rel_path);
        }
    }
    return out;
}

runtime::Task<void> upload_before_timeline(platform::AppHandle* /*app*/, const server::TavikServerClient& client,
                                           nlohmann::json document, std::string project_id) {
    std::set<std::string> replaced = commands::fonts::replaced_imports();
    const NamedFonts named = files_naming(document);
    if (named.empty()) co_return;
    std::optional<std::string> failure;
    std::string listed_project = project_id;
    auto listing = co_await server::collab_media::list_collab_media(client, std::move(listed_project));
    if (!listing) failure = listing.error().to_string();
    for (std::size_t i = 0; listing && !failure && i < named.size(); ++i) {
        const auto& [key, path] = named[i];
        auto examine = [path] { return project_sync_media::local_media(path); };
        auto local = co_await runtime::spawn_blocking(std::move(examine));
        if (!local) {
            failure = local.error().message();
            break;
        }
        const auto step = project_sync_media::plan_media_step(key, *listing, *local, fs::path());
        if (step.kind != project_sync_media::MediaStep::Kind::Upload) continue;
        project_sync_media::SharedFile file{project_sync_media::Role::Font, key, path, key.substr(key.rfind('/') + 1),
                                            std::nullopt};
        std::string upload_project = project_id;
        std::optional<project_sync_media::LocalMedia> sent_local = *local;
        auto sent = co_await project_sync_media::upload(client, std::move(upload_project), std::move(file),
                                                        std::move(sent_local));
        if (!sent) failure = std::move(sent.error());
    }
    if (listing && !failure) {
        std::string trash_project = project_id;
        std::vector<std::string> none;
        (void)co_await trash_replaced(client, std::move(trash_project), *listing, std::move(replaced), std::move(none));
    }
    if (failure) log::warn(kFontLog, "project sync: named fonts will retry in the media pass", {{"error", *failure}});
}

}  // namespace tavik::commands::project::project_sync_font_files
