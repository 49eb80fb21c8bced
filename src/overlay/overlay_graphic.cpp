#include "overlay_graphic.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_graphics.hpp"
#include "persistence/active_root.hpp"
#include "graphics/graphic_document_elements.hpp"
#include "graphics/graphic_document_json.hpp"
#include "graphics/track/graphic_edit.hpp"
#include "html_composition/engine.hpp"
#include "overlay_graphic_files.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::overlay_graphic {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPathForm = "HTML layer path must be Graphics/<name>.html";
constexpr std::string_view kLeavesGraphics = "HTML layer path leaves this project's Graphics folder";

// One component of a path split as a path library splits it: separators
// collapse, a trailing one is dropped, "." is kept only in front.
enum class Part { Root, Current, Parent, Normal };
struct Component {
    Part part;
    std::string_view text;
};

std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    std::size_t at = 0;
    if (path.starts_with('/')) {
        out.push_back({Part::Root, "/"});
        at = 1;
    }
    bool first = true;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view piece = path.substr(at, end - at);
        if (!piece.empty()) {
            if (piece == ".") {
                // Only a path's very first component can be ".".
                if (first && out.empty()) out.push_back({Part::Current, piece});
            } else if (piece == "..") {
                out.push_back({Part::Parent, piece});
            } else {
                out.push_back({Part::Normal, piece});
            }
        }
        first = false;
        at = end + 1;
    }
    return out;
}

// The text after the last dot of a file name; none for a name whose only
// dot is its first character, or without a dot.
std::optional<std::string_view> extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Whether `path` begins, component by component, with `prefix`.
bool begins_with(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

struct MediaFile {
    utils::Uuid id;
    std::string file_path;
};

// What state_for reads from the file, on the blocking pool.
struct DocumentFacts {
    fs::path canonical;
    fs::path relative;  // canonical path below the canonical project folder
    std::string html;
    graphic_document::GraphicStructure structure;
    std::vector<graphic_document::motion::GraphicMotionLayer> motions;
    double fps = 30;
};

Result<DocumentFacts> read_document(const fs::path& project, const fs::path& path) {
    auto canonical_root = files::canonical(project);
    if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));
    auto canonical = files::canonical(path);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    auto html = graphic_edit::read_graphic_text(*canonical);
    if (!html) return std::unexpected(std::move(html.error()));
    auto structure = graphic_document::structure(*html);
    if (!structure) return std::unexpected(TavikError::edit_rejected(std::move(structure.error())));
    auto motions = graphic_document::motion::motion_layers(*html);
    if (!motions) return std::unexpected(TavikError::edit_rejected(std::move(motions.error())));
    const auto composition = html_composition::parse(*html);
    if (!composition) return std::unexpected(TavikError::edit_rejected("HTML layer is not a composition"));
    if (!begins_with(*canonical, *canonical_root)) {
        return std::unexpected(TavikError::edit_rejected("HTML layer is outside the project"));
    }
    DocumentFacts facts;
    facts.relative = canonical->lexically_relative(*canonical_root);
    facts.canonical = std::move(*canonical);
    facts.html = std::move(*html);
    facts.structure = std::move(*structure);
    facts.motions = std::move(*motions);
    facts.fps = composition->fps;
    return facts;
}

// The first media item whose file, made canonical, is `document`. Items
// whose file cannot be made canonical are skipped.
std::optional<utils::Uuid> owner_of(const std::vector<MediaFile>& items, const fs::path& document) {
    for (const auto& item : items) {
        std::error_code ec;
        const fs::path canonical = fs::canonical(item.file_path, ec);
        if (!ec && canonical == document) return item.id;
    }
    return std::nullopt;
}

}  // namespace

std::string revision(std::string_view text) { return utils::sha256_hex(text); }

Result<ipc::JsonText> to_json(const OverlayGraphicDocument& document) {
    std::string out = "{\"path\":";
    Result<void> written;
    auto add = [&](const auto& value) {
        if (!written) return;
        if (auto r = json::append_text(out, value); !r) {
            written = std::unexpected(TavikError::serialization(r.error().to_string()));
        }
    };
    add(document.path);
    out += ",\"revision\":";
    add(document.revision);
    out += ",\"mediaId\":";
    add(document.media_id);
    out += ",\"fps\":";
    add(document.fps);
    out += ",\"html\":";
    add(document.html);
    out += ",\"structure\":";
    add(document.structure);
    if (!written) return std::unexpected(std::move(written.error()));
    out += ",\"motions\":";
    out += graphic_document::motion::to_json(document.motions);
    out += '}';
    return ipc::JsonText{std::move(out)};
}

std::optional<std::string> session_id_of_name(const fs::path& path) {
    if (!path.has_stem()) return std::nullopt;
    const std::string stem = path.stem().string();
    if (stem.empty() || utils::lossy_utf8(stem) != stem) return std::nullopt;
    if (stem.size() < kSessionPrefix.size() || !stem.starts_with(kSessionPrefix)) return std::nullopt;
    const std::string_view rest = std::string_view(stem).substr(kSessionPrefix.size());
    if (!utils::Uuid::parse(rest)) return std::nullopt;
    return std::string(kSessionIdPrefix) + std::string(rest);
}

std::optional<std::string> session_id(const fs::path& path, std::string_view text) {
    auto id = session_id_of_name(path);
    if (!id || text.find(kSessionMark) == std::string_view::npos) return std::nullopt;
    return id;
}

runtime::Task<Result<fs::path>> root(std::shared_ptr<state::ProjectSession> session) {
    auto reading = commands::project::media_actions::active_project_root(session->state());
    const std::optional<std::string> folder = co_await std::move(reading);
    if (!folder) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    co_return fs::path(*folder);
}

bool is_document_path(std::string_view relative) {
    if (relative.find('\\') != std::string_view::npos) return false;
    const auto parts = components(relative);
    if (parts.size() != 2) return false;
    if (parts[0].part != Part::Normal || parts[0].text != kGraphicsFolder) return false;
    if (parts[1].part != Part::Normal) return false;
    const auto ext = extension(parts[1].text);
    return ext && equals_ignoring_case(*ext, "html");
}

Result<fs::path> resolve(const fs::path& project, std::string_view relative) {
    if (!is_document_path(relative)) return std::unexpected(TavikError::edit_rejected(std::string(kPathForm)));
    auto canonical_root = files::canonical(project);
    if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));
    auto canonical = files::canonical(project / fs::path(relative));
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    const fs::path graphics = *canonical_root / kGraphicsFolder;
    // The folder itself (a link to it named like a document) is not a
    // document either.
    if (!begins_with(*canonical, graphics) || *canonical == graphics) {
        return std::unexpected(TavikError::edit_rejected(std::string(kLeavesGraphics)));
    }
    return std::move(*canonical);
}

runtime::Task<Result<fs::path>> resolved(std::shared_ptr<state::ProjectSession> session, std::string path) {
    auto rooting = root(std::move(session));
    auto project = co_await std::move(rooting);
    if (!project) co_return std::unexpected(std::move(project.error()));
    auto work = [project = std::move(*project), path = std::move(path)] { return resolve(project, path); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Result<OverlayGraphicDocument>> state_for(std::shared_ptr<state::ProjectSession> session,
                                                        fs::path path) {
    auto rooting = root(session);
    auto project = co_await std::move(rooting);
    if (!project) co_return std::unexpected(std::move(project.error()));

    auto reading = [project = *project, path] { return read_document(project, path); };
    auto facts = co_await runtime::spawn_blocking(std::move(reading));
    if (!facts) co_return std::unexpected(std::move(facts.error()));

    // The bin is copied under the lock; its files are looked at after.
    std::vector<MediaFile> items;
    {
        auto state = co_await session->state().project.project.read();
        items.reserve(state->media_items.size());
        for (const auto& item : state->media_items) items.push_back({item.id, item.file_path});
    }
    auto matching = [items = std::move(items), document = facts->canonical] { return owner_of(items, document); };
    const std::optional<utils::Uuid> owner = co_await runtime::spawn_blocking(std::move(matching));

    OverlayGraphicDocument document;
    if (owner) {
        document.media_id = owner->to_string();
    } else if (auto id = session_id(facts->canonical, facts->html)) {
        document.media_id = std::move(*id);
    } else {
        co_return std::unexpected(TavikError::edit_rejected("HTML layer is not in the Media Bin"));
    }
    document.path = utils::lossy_utf8(facts->relative.native());
    std::ranges::replace(document.path, '\\', '/');
    document.revision = revision(facts->html);
    document.fps = facts->fps;
    document.html = std::move(facts->html);
    document.structure = std::move(facts->structure);
    document.motions = std::move(facts->motions);
    co_return document;
}

runtime::Task<Result<void>> prepare_editable_file(fs::path path) {
    // The new text, or none when every element already has its address.
    auto work = [path]() -> Result<std::optional<std::string>> {
        auto text = graphic_edit::read_graphic_text(path);
        if (!text) return std::unexpected(std::move(text.error()));
        auto prepared = graphic_document::elements::ensure_editable_ids(*text);
        if (!prepared) return std::unexpected(TavikError::edit_rejected(std::move(prepared.error())));
        if (*prepared == *text) return std::optional<std::string>{};
        return std::optional<std::string>(std::move(*prepared));
    };
    auto prepared = co_await runtime::spawn_blocking(std::move(work));
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    if (!*prepared) co_return Result<void>{};
    auto writing = utils::write_bytes_atomic(std::move(path), std::move(**prepared));
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(written.error().to_tavik_error());
    co_return Result<void>{};
}

runtime::Task<Result<OverlayGraphicDocument>> create_html_overlay_document(platform::AppHandle* app,
                                                                           std::shared_ptr<state::ProjectSession> session,
                                                                           std::string name, std::string html) {
    auto addressed = graphic_document::elements::ensure_editable_ids(html);
    if (!addressed) co_return std::unexpected(TavikError::edit_rejected(std::move(addressed.error())));
    if (app == nullptr) co_return std::unexpected(TavikError::internal("no application handle"));

    // Written to Graphics and imported into the bin, not placed on a timeline.
    auto creating = commands::agent_tools::tools_graphics::create_graphic(*app, session->shared_state(), std::move(name),
                                                                          std::move(*addressed), std::nullopt, false);
    auto reply = co_await std::move(creating);
    if (!reply) co_return std::unexpected(std::move(reply.error()));

    utils::Uuid media_id;
    {
        const auto parsed = json::parse_value(*reply);
        if (!parsed) co_return std::unexpected(TavikError::serialization(parsed.error().to_string()));
        const auto member = parsed->is_object() ? parsed->find("media_id") : parsed->end();
        if (!parsed->is_object() || member == parsed->end() || !member->is_string()) {
            co_return std::unexpected(TavikError::edit_rejected("graphic was not imported"));
        }
        const auto id = utils::Uuid::parse(member->get<std::string>());
        if (!id) co_return std::unexpected(TavikError::edit_rejected("graphic returned an invalid media id"));
        media_id = *id;
    }

    std::optional<std::string> file;
    {
        auto state = co_await session->state().project.project.read();
        for (const auto& item : state->media_items) {
            if (item.id == media_id) {
                file = item.file_path;
                break;
            }
        }
    }
    if (!file) co_return std::unexpected(TavikError::edit_rejected("graphic is missing from the Media Bin"));
    auto reading = state_for(session, fs::path(*file));
    co_return co_await std::move(reading);
}

}  // namespace tavik::overlay_graphic
