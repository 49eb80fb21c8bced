// Printing a page to PDF: A4, backgrounds, the page's own CSS page size;
// the browser's answer is written atomically.
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-html-engine/requests.hpp"
#include "tavik-html-engine/write_file.hpp"
#include "tavik-html-engine/paint.hpp"

namespace tavik::html_engine {

namespace {

Json print_params() {
    return {{"paperWidth", 8.27},
            {"paperHeight", 11.69},
            {"landscape", false},
            {"printBackground", true},
            {"preferCSSPageSize", true},
            {"displayHeaderFooter", false},
            {"generateTaggedPDF", false},
            {"generateDocumentOutline", false},
            {"transferMode", "ReturnAsBase64"}};
}

}  // namespace

std::expected<void, EngineError> Composition::print_pdf(const std::filesystem::path& path, Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (auto fonts = evaluate("document.fonts.ready.then(() => true)", timeout); !fonts) {
        return std::unexpected(fonts.error());
    }
    Shared& shared = *shared_;
    std::lock_guard serial(*serial_);
    {
        std::lock_guard lock(shared.mutex);
        if (shared.state.closed) return std::unexpected(EngineError::closed());
        shared.state.pdf = PdfResult::Pending;
        shared.state.pdf_data.clear();
    }
    auto browser = running_browser();
    std::weak_ptr<Shared> weak = shared_;
    const bool sent = browser && post(*browser, shared, "Page.printToPDF", print_params(), [weak](const Json& answer) {
        auto page = weak.lock();
        if (!page) return;
        {
            std::lock_guard lock(page->mutex);
            if (page->state.pdf != PdfResult::Pending) return;
            const auto result = answer.find("result");
            if (result == answer.end() || !result->contains("data")) {
                page->state.pdf = PdfResult::Failed;
            } else {
                page->state.pdf_data = result->value("data", std::string());
                page->state.pdf = PdfResult::Succeeded;
            }
        }
        page->changed.notify_all();
    });
    if (!sent) {
        std::lock_guard lock(shared.mutex);
        shared.state.pdf = PdfResult::None;
        return std::unexpected(EngineError::closed());
    }
    std::string data;
    {
        std::unique_lock lock(shared.mutex);
        shared.changed.wait_until(lock, deadline,
                                  [&] { return shared.state.pdf != PdfResult::Pending || shared.state.closed; });
        const PdfResult result = shared.state.pdf;
        shared.state.pdf = PdfResult::None;
        if (result == PdfResult::Succeeded) {
            data = std::move(shared.state.pdf_data);
        } else if (shared.state.closed) {
            return std::unexpected(EngineError::closed());
        } else {
            return std::unexpected(EngineError::print_failed());
        }
    }
    auto bytes = decode_capture_base64(data);
    if (!bytes || bytes->empty()) return std::unexpected(EngineError::print_failed());
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!write_file_atomically(path, view)) return std::unexpected(EngineError::print_failed());
    return {};
}

}  // namespace tavik::html_engine
