// An HTML file printed to PDF and the PDF read back.

#include "agent/tools/project_files.hpp"
#include "agent/tools/project_files_io.hpp"
#include "agent/tools/tools_graphics_preview.hpp"
#include "media/document_text.hpp"
#include "media/pdf_sheet.hpp"

namespace tavik::commands::agent_tools::project_files {

nlohmann::json printed_contents(const std::filesystem::path& pdf) {
    nlohmann::json out = nlohmann::json::object();
    if (auto pages = media::document_text::read_pdf_pages(pdf)) {
        auto page = project_files_io::partial(media::document_text::pages_text(*pages), 0,
                                              project_files_io::kPageCharacters);
        if (page) {
            out = std::move(*page);
            out.erase("sha256");
            out["pages"] = pages->size();
        }
    } else {
        out["read_back_failed"] = pages.error().to_string();
    }
    auto sheet = media::pdf_sheet::page_sheet(pdf);
    if (!sheet) {
        out["picture_failed"] = sheet.error();
        return out;
    }
    std::string id = tools_graphics_preview::keep_preview_png(std::move(sheet->first));
    out["frames"] = nlohmann::json::array({{{"label", sheet->second}, {"local_image_id", std::move(id)}}});
    return out;
}

runtime::Task<std::expected<nlohmann::json, html_composition_frames::FrameRenderError>> print_pdf(
    std::filesystem::path source, std::filesystem::path root, std::filesystem::path output) {
    auto work = [source = std::move(source), root = std::move(root),
                 output = std::move(output)]() -> std::expected<nlohmann::json, html_composition_frames::FrameRenderError> {
        auto printed = html_composition_frames::print_pdf(source, root, output);
        if (!printed) return std::unexpected(std::move(printed.error()));
        return printed_contents(output);
    };
    auto done = co_await runtime::spawn_blocking(std::move(work));
    co_return done;
}

}  // namespace tavik::commands::agent_tools::project_files
