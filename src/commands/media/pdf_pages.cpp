#include "commands/media/pdf_pages.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "media/pdf_pages_poppler.hpp"
#include "thumbnails/thumbnail_png.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media {

namespace fs = std::filesystem;

namespace {

void ignore_poppler_message(const std::string&, void*) {}

}  // namespace

// ---- poppler access shared with the document text ---------------------------

std::string pdf_display_path(const fs::path& path) { return utils::lossy_utf8(path.native()); }

void quiet_poppler() {
    // Malformed documents make poppler complain on stderr; the failures that
    // matter reach the caller as errors.
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(&ignore_poppler_message, nullptr); });
}

Result<std::unique_ptr<poppler::document>> open_pdf(const fs::path& path) {
    quiet_poppler();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
    if (!document || document->is_locked()) {
        return std::unexpected(TavikError::io("cannot open " + pdf_display_path(path) + " as a PDF"));
    }
    return document;
}

std::string ustring_utf8(const poppler::ustring& text) {
    const poppler::byte_array bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

namespace pdf_pages {

namespace {

bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

double at_least_one(double value) { return std::isnan(value) ? 1.0 : std::max(value, 1.0); }

Result<std::unique_ptr<poppler::page>> page_of(const poppler::document& document, const fs::path& path,
                                               std::uint64_t index) {
    const int count = document.pages();
    std::unique_ptr<poppler::page> page;
    if (index < static_cast<std::uint64_t>(std::max(count, 0))) page.reset(document.create_page(static_cast<int>(index)));
    if (!page) {
        return std::unexpected(TavikError::io(pdf_display_path(path) + " has no page " + std::to_string(index + 1)));
    }
    return page;
}

// The crop box as displayed: a page turned a quarter shows its box on end.
std::pair<double, double> displayed_size(const poppler::page& page) {
    const poppler::rectf crop = page.page_rect(poppler::crop_box);
    const double w = at_least_one(crop.width());
    const double h = at_least_one(crop.height());
    const auto turn = page.orientation();
    if (turn == poppler::page::landscape || turn == poppler::page::seascape) return {h, w};
    return {w, h};
}

// Poppler's word boxes are the runs; reading_order makes rows of them.
std::vector<TextLine> runs_of(std::vector<poppler::text_box> words) {
    std::vector<TextLine> kept;
    for (poppler::text_box& word : words) {
        std::string text = ustring_utf8(word.text());
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        const bool blank = std::ranges::all_of(text, [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        });
        if (blank) continue;
        const poppler::rectf box = word.bbox();
        kept.push_back({std::move(text), {box.x(), box.y(), box.width(), box.height()}});
    }
    return kept;
}

template <class F>
auto guarded(F work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& error) {
        return std::unexpected(TavikError::io(error.what()));
    } catch (...) {
        return std::unexpected(TavikError::io("the PDF task failed"));
    }
}

std::uint32_t clamp_width(std::uint32_t width) { return std::clamp(width, kMinDrawWidth, kMaxDrawSide); }

}  // namespace

Rows reading_order(std::vector<TextLine> lines) {
    auto centre = [](const TextLine& line) { return line.box[1] + line.box[3] * 0.5; };
    std::ranges::stable_sort(lines, [&](const TextLine& a, const TextLine& b) { return total_less(centre(a), centre(b)); });
    Rows rows;
    for (TextLine& line : lines) {
        if (!rows.empty()) {
            const TextLine& first = rows.back().front();
            if (std::abs(centre(line) - centre(first)) < first.box[3] * 0.5) {
                rows.back().push_back(std::move(line));
                continue;
            }
        }
        rows.emplace_back().push_back(std::move(line));
    }
    for (auto& row : rows) {
        std::ranges::stable_sort(row, [](const TextLine& a, const TextLine& b) { return total_less(a.box[0], b.box[0]); });
    }
    return rows;
}

namespace imp {

Result<std::vector<PageSize>> page_sizes(const fs::path& path) {
    auto document = open_pdf(path);
    if (!document) return std::unexpected(std::move(document.error()));
    std::vector<PageSize> sizes;
    const int count = (*document)->pages();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page((*document)->create_page(i));
        if (!page) continue;
        const poppler::rectf crop = page->page_rect(poppler::crop_box);
        sizes.push_back({at_least_one(crop.width()), at_least_one(crop.height())});
    }
    return sizes;
}

Result<std::vector<TextLine>> text(const fs::path& path, std::uint64_t index) {
    auto document = open_pdf(path);
    if (!document) return std::unexpected(std::move(document.error()));
    auto page = page_of(**document, path, index);
    if (!page) return std::unexpected(std::move(page.error()));
    return runs_of((*page)->text_list());
}

Result<std::vector<std::uint8_t>> render(const fs::path& path, std::uint64_t index, std::uint32_t width) {
    auto document = open_pdf(path);
    if (!document) return std::unexpected(std::move(document.error()));
    auto page = page_of(**document, path, index);
    if (!page) return std::unexpected(std::move(page.error()));
    const auto could_not_draw = [&] {
        return std::unexpected(TavikError::io("could not draw page " + std::to_string(index + 1)));
    };
    if (width == 0) return could_not_draw();
    const auto [w, h] = displayed_size(**page);
    // Bounded both ways: an extreme page must not make an unbounded bitmap.
    const double wide = static_cast<double>(width) / w;
    const double scale = std::min(wide, static_cast<double>(kMaxDrawSide) / h);
    const int pixels_wide =
        scale == wide ? static_cast<int>(width) : std::max(1, static_cast<int>(std::lround(w * scale)));
    const int pixels_high = std::clamp(static_cast<int>(std::lround(h * scale)), 1, static_cast<int>(kMaxDrawSide));

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(poppler::image::format_argb32);
    const double dpi = 72.0 * scale;
    poppler::image picture = renderer.render_page(page->get(), dpi, dpi, 0, 0, pixels_wide, pixels_high);
    if (!picture.is_valid() || picture.width() != pixels_wide || picture.height() != pixels_high) {
        return could_not_draw();
    }
    const auto stride = static_cast<std::size_t>(picture.bytes_per_row());
    const auto* data = reinterpret_cast<const std::uint8_t*>(picture.const_data());
    // argb32 is one native-endian word per pixel: B, G, R, A in memory here.
    thumbnail::BgraView view{std::span(data, stride * static_cast<std::size_t>(pixels_high)),
                             static_cast<std::uint32_t>(pixels_wide), static_cast<std::uint32_t>(pixels_high), stride};
    auto png = thumbnail::encode_bgra_frame_to_png(view);
    if (!png) return could_not_draw();
    return std::move(*png);
}

}  // namespace imp

runtime::Task<Result<std::vector<PageSize>>> pdf_page_sizes(std::string path) {
    auto work = [path = std::move(path)] { return guarded([&] { return imp::page_sizes(path); }); };
    auto sizes = co_await runtime::spawn_blocking(std::move(work));
    co_return sizes;
}

runtime::Task<Result<std::vector<std::uint8_t>>> render_pdf_page(std::string path, std::uint64_t page,
                                                                 std::uint32_t width) {
    auto work = [path = std::move(path), page, width = clamp_width(width)] {
        return guarded([&] { return imp::render(path, page, width); });
    };
    auto png = co_await runtime::spawn_blocking(std::move(work));
    co_return png;
}

runtime::Task<Result<Rows>> pdf_page_text(std::string path, std::uint64_t page) {
    auto work = [path = std::move(path), page]() -> Result<Rows> {
        return guarded([&]() -> Result<Rows> {
            auto lines = imp::text(path, page);
            if (!lines) return std::unexpected(std::move(lines.error()));
            return reading_order(std::move(*lines));
        });
    };
    auto rows = co_await runtime::spawn_blocking(std::move(work));
    co_return rows;
}

namespace {

nlohmann::json rows_json(const Rows& rows) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& row : rows) {
        nlohmann::json line_list = nlohmann::json::array();
        for (const TextLine& line : row) {
            line_list.push_back(nlohmann::json::array(
                {line.text, nlohmann::json::array({line.box[0], line.box[1], line.box[2], line.box[3]})}));
        }
        out.push_back(std::move(line_list));
    }
    return out;
}

runtime::Task<ipc::Answer> pdf_page_sizes_call(const ipc::IpcCall& call) {
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto reading = pdf_page_sizes(std::move(*path));
    auto sizes = co_await std::move(reading);
    if (!sizes) co_return ipc::error_failure(sizes.error());
    nlohmann::json out = nlohmann::json::array();
    for (const PageSize& size : *sizes) out.push_back(nlohmann::json::array({size[0], size[1]}));
    co_return ipc::json_answer(out);
}

runtime::Task<ipc::Answer> render_pdf_page_call(const ipc::IpcCall& call) {
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto page = ipc::json_arg<std::uint64_t>(call, "page");
    if (!page) co_return ipc::message_failure(page.error().message);
    auto width = ipc::json_arg<std::uint32_t>(call, "width");
    if (!width) co_return ipc::message_failure(width.error().message);
    auto drawing = render_pdf_page(std::move(*path), *page, *width);
    auto png = co_await std::move(drawing);
    if (!png) co_return ipc::error_failure(png.error());
    co_return ipc::bytes_answer(std::move(*png));
}

runtime::Task<ipc::Answer> pdf_page_text_call(const ipc::IpcCall& call) {
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto page = ipc::json_arg<std::uint64_t>(call, "page");
    if (!page) co_return ipc::message_failure(page.error().message);
    auto reading = pdf_page_text(std::move(*path), *page);
    auto rows = co_await std::move(reading);
    if (!rows) co_return ipc::error_failure(rows.error());
    co_return ipc::json_answer(rows_json(*rows));
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    constexpr std::pair<std::string_view, runtime::Task<ipc::Answer> (*)(const ipc::IpcCall&)> commands[] = {
        {"pdf_page_sizes", &pdf_page_sizes_call},
        {"render_pdf_page", &render_pdf_page_call},
        {"pdf_page_text", &pdf_page_text_call},
    };
    for (const auto& [name, body] : commands) {
        if (auto done = ipc::register_async_handler(dispatcher, name, body); !done) return done;
    }
    return {};
}

}  // namespace pdf_pages

}  // namespace tavik::commands::media
