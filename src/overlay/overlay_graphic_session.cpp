#include "overlay_graphic_session.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "graphics/graphic_document_elements.hpp"
#include "graphics/track/graphic_edit.hpp"
#include "overlay_graphic_files.hpp"
#include "overlay_layer_document.hpp"
#include "utils/uuid.hpp"

namespace tavik::overlay_graphic {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeadEnd = "</head>";

// `mark` put in front of the first "</head>"; a text without one stays.
void mark_head(std::string& text, std::string_view mark) {
    const std::size_t at = text.find(kHeadEnd);
    if (at != std::string::npos) text.insert(at, mark);
}

}  // namespace

Result<std::string> session_document(const overlay_layer::OverlayTextSpec& spec, std::uint32_t width,
                                     std::uint32_t height, double duration_secs) {
    const overlay_layer_document::OverlayCanvas canvas{duration_secs, width, height};
    auto text = overlay_layer_document::document(spec, canvas);
    if (!text) return std::unexpected(std::move(text.error()));
    mark_head(*text, kEditableMark);
    auto addressed = graphic_document::elements::ensure_editable_ids(*text);
    if (!addressed) return std::unexpected(TavikError::edit_rejected(std::move(addressed.error())));
    mark_head(*addressed, kSessionMark);
    return std::move(*addressed);
}

runtime::Task<Result<OverlayGraphicDocument>> materialize_overlay_spec(std::shared_ptr<state::ProjectSession> session,
                                                                       overlay_layer::OverlayTextSpec spec,
                                                                       std::uint32_t width, std::uint32_t height,
                                                                       double duration_secs) {
    // A bad specification is reported before the project is looked at.
    auto text = session_document(spec, width, height, duration_secs);
    if (!text) co_return std::unexpected(std::move(text.error()));

    auto rooting = root(session);
    auto project = co_await std::move(rooting);
    if (!project) co_return std::unexpected(std::move(project.error()));

    const fs::path copy = *project / kGraphicsFolder /
                          (std::string(kSessionPrefix) + utils::Uuid::v4().to_string() + ".html");
    auto writing = [copy, text = std::move(*text)]() -> Result<void> {
        std::error_code ec;
        fs::create_directories(copy.parent_path(), ec);
        if (ec) return std::unexpected(files::io_error(ec));
        return files::write_new(copy, text);
    };
    auto written = co_await runtime::spawn_blocking(std::move(writing));
    if (!written) co_return std::unexpected(std::move(written.error()));

    auto reading = state_for(session, copy);
    auto state = co_await std::move(reading);
    if (!state) {
        auto removing = [copy] { (void)files::remove_file(copy); };
        co_await runtime::spawn_blocking(std::move(removing));
    }
    co_return state;
}

runtime::Task<Result<void>> discard_materialized_overlay_spec(std::shared_ptr<state::ProjectSession> session,
                                                              std::string path, std::string media_id,
                                                              std::string revision_seen) {
    auto rooting = root(session);
    auto project = co_await std::move(rooting);
    if (!project) co_return std::unexpected(std::move(project.error()));

    const fs::path joined = *project / fs::path(path);
    const auto named = session_id_of_name(joined);
    if (!named || *named != media_id) co_return std::unexpected(TavikError::edit_rejected("not an HTML edit session"));

    auto work = [project = std::move(*project), joined, path = std::move(path), media_id = std::move(media_id),
                 revision_seen = std::move(revision_seen)]() -> Result<void> {
        auto found = files::exists(joined);
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) return {};  // already gone: nothing to discard
        auto resolved = resolve(project, path);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        auto text = graphic_edit::read_graphic_text(*resolved);
        if (!text) return std::unexpected(std::move(text.error()));
        const auto id = session_id(*resolved, *text);
        if (!id || *id != media_id || revision(*text) != revision_seen) {
            return std::unexpected(TavikError::edit_rejected("HTML edit session changed after opening"));
        }
        return files::remove_file(*resolved);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::overlay_graphic
