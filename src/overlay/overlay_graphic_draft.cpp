#include "overlay_graphic_draft.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "graphics/graphic_document.hpp"
#include "graphics/graphic_document_patch.hpp"
#include "graphics/track/graphic_edit.hpp"
#include "html_composition/frames.hpp"
#include "overlay_composite_plan.hpp"
#include "overlay_graphic.hpp"
#include "overlay_graphic_files.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::overlay_graphic {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;
using overlay_composite::OverlayCompositeRequest;
using overlay_composite::OverlayCompositeResult;
using overlay_composite::OverlayStill;

namespace {

// A draft describes one still of an HTML document.
bool one_html_still(const OverlayCompositeRequest& request) {
    return !request.spec && request.still && !request.editor_mask;
}

// The document and the still's time in seconds.
struct Moment {
    fs::path document;
    double secs = 0;
};

runtime::Task<Result<Moment>> moment(std::shared_ptr<state::ProjectSession> session, std::string path,
                                     const OverlayStill& still) {
    auto resolving = resolved(std::move(session), std::move(path));
    auto document = co_await std::move(resolving);
    if (!document) co_return std::unexpected(std::move(document.error()));
    auto secs = overlay_composite_plan::still_secs(still.tc, still.fps);
    if (!secs) co_return std::unexpected(std::move(secs.error()));
    co_return Moment{std::move(*document), *secs};
}

// The inspector's answer, or the error `engine_error` makes of its failure;
// anything thrown on the way is the worker's failure.
template <typename EngineError>
Result<std::string> inspect_on_worker(const fs::path& document, double secs, frames::Inspection inspection,
                                      std::string_view worker, EngineError engine_error) {
    try {
        auto answer = frames::inspect(document, secs, inspection);
        if (!answer) return std::unexpected(engine_error(answer.error().message()));
        return std::move(*answer);
    } catch (const std::exception& e) {
        return std::unexpected(TavikError::internal(std::string(worker) + e.what()));
    } catch (...) {
        return std::unexpected(TavikError::internal(std::string(worker) + "unknown failure"));
    }
}

}  // namespace

Result<std::string> preview_text_html(std::string_view html, std::string element, std::string value) {
    const std::vector<graphic_document::GraphicPatchOp> ops{
        graphic_document::patch::SetText{std::move(element), std::move(value)}};
    auto patched = graphic_document::apply(html, ops);
    if (!patched) return std::unexpected(TavikError::edit_rejected(std::move(patched.error())));
    return std::move(*patched);
}

runtime::Task<Result<OverlayCompositeResult>> render_draft(platform::AppHandle* app,
                                                           std::shared_ptr<state::ProjectSession> session,
                                                           OverlayCompositeRequest request, std::string page_path,
                                                           fs::path resolved_path, std::string html) {
    const std::string name = std::string(kDraftPrefix) + utils::Uuid::v4().to_string() + ".html";
    const fs::path draft = resolved_path.parent_path() / name;
    const std::string page_draft = utils::lossy_utf8(fs::path(page_path).replace_filename(name).native());

    auto writing = [draft, html = std::move(html)] { return files::write_new(draft, html); };
    auto written = co_await runtime::spawn_blocking(std::move(writing));
    if (!written) co_return std::unexpected(std::move(written.error()));

    request.document_path = page_draft;
    auto rendering = overlay_composite::render_overlay_composite(app, std::move(session), std::move(request));
    auto rendered = co_await std::move(rendering);

    auto removing = [draft] { return files::remove_file(draft); };
    auto removed = co_await runtime::spawn_blocking(std::move(removing));
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    co_return rendered;
}

runtime::Task<Result<OverlayCompositeResult>> render_html_overlay_document_draft(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string path, std::string html,
    OverlayCompositeRequest request) {
    if (!one_html_still(request) || html.size() > kDraftHtmlLimit) {
        co_return std::unexpected(
            TavikError::edit_rejected("a graphic draft needs one HTML still frame and at most 2 MB of HTML"));
    }
    if (auto structure = graphic_document::structure(html); !structure) {
        co_return std::unexpected(TavikError::edit_rejected(std::move(structure.error())));
    }
    auto resolving = resolved(session, path);
    auto document = co_await std::move(resolving);
    if (!document) co_return std::unexpected(std::move(document.error()));
    auto drafting = render_draft(app, std::move(session), std::move(request), std::move(path), std::move(*document),
                                 std::move(html));
    co_return co_await std::move(drafting);
}

runtime::Task<Result<OverlayCompositeResult>> render_html_overlay_text_draft(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string path, std::string element,
    std::string value, OverlayCompositeRequest request) {
    if (!one_html_still(request) || value.size() > kDraftTextLimit) {
        co_return std::unexpected(
            TavikError::edit_rejected("a text draft needs one HTML still frame and at most 16 KB of text"));
    }
    auto resolving = resolved(session, path);
    auto document = co_await std::move(resolving);
    if (!document) co_return std::unexpected(std::move(document.error()));
    auto reading = [file = *document] { return graphic_edit::read_graphic_text(file); };
    auto saved = co_await runtime::spawn_blocking(std::move(reading));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    auto html = preview_text_html(*saved, std::move(element), std::move(value));
    if (!html) co_return std::unexpected(std::move(html.error()));
    auto drafting = render_draft(app, std::move(session), std::move(request), std::move(path), std::move(*document),
                                 std::move(*html));
    co_return co_await std::move(drafting);
}

runtime::Task<Result<HtmlOverlayTextAudit>> read_html_overlay_text(std::shared_ptr<state::ProjectSession> session,
                                                                   std::string path, OverlayStill still) {
    auto locating = moment(std::move(session), std::move(path), still);
    auto at = co_await std::move(locating);
    if (!at) co_return std::unexpected(std::move(at.error()));
    auto work = [at = std::move(*at)] {
        return inspect_on_worker(at.document, at.secs, frames::Inspection::ReadableText,
                                 "HTML text inspection worker: ", [](std::string text) {
                                     return TavikError::edit_rejected("CEF text inspection failed: " + text);
                                 });
    };
    auto answer = co_await runtime::spawn_blocking(std::move(work));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto audit = json::from_text<HtmlOverlayTextAudit>(*answer);
    if (!audit) {
        co_return std::unexpected(
            TavikError::edit_rejected("CEF returned invalid visible text: " + audit.error().to_string()));
    }
    co_return std::move(*audit);
}

runtime::Task<Result<nlohmann::json>> inspect_html_overlay_document(std::shared_ptr<state::ProjectSession> session,
                                                                    std::string path, OverlayStill still) {
    auto locating = moment(std::move(session), std::move(path), still);
    auto at = co_await std::move(locating);
    if (!at) co_return std::unexpected(std::move(at.error()));
    auto work = [at = std::move(*at)] {
        const auto started = std::chrono::steady_clock::now();
        auto answer = inspect_on_worker(at.document, at.secs, frames::Inspection::Elements, "HTML inspection worker: ",
                                        [](std::string text) { return TavikError::edit_rejected(std::move(text)); });
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        log::info(kTarget, "overlay inspected", {{"ms", std::to_string(ms.count())}});
        return answer;
    };
    auto answer = co_await runtime::spawn_blocking(std::move(work));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto value = json::parse_value(*answer);
    if (!value) {
        co_return std::unexpected(
            TavikError::edit_rejected("HTML engine returned invalid element boxes: " + value.error().to_string()));
    }
    co_return std::move(*value);
}

}  // namespace tavik::overlay_graphic

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::overlay_graphic::HtmlOverlayTextAudit);
