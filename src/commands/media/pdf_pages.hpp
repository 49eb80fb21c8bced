#pragma once
// PDF documents page by page for the page: the sizes of all pages, one page
// drawn as a PNG of a requested width, and the text of one page as rows of
// text runs with their boxes, in reading order. Each call opens the document
// anew on the blocking pool; nothing is cached and no project is needed.
//
// Measures come from each page's crop box, in points. Boxes are
// [x, top, width, height] from the crop box's top-left corner, y downwards.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::media::pdf_pages {

inline constexpr std::uint32_t kMinDrawWidth = 16;
inline constexpr std::uint32_t kMaxDrawSide = 8192;

using PageSize = std::array<double, 2>;  // width, height, each at least 1

struct TextLine {
    std::string text;
    std::array<double, 4> box{};  // x, top, width, height
};
using Rows = std::vector<std::vector<TextLine>>;

// Lines grouped into rows: sorted by vertical centre; a line joins the
// current row while its centre lies less than half the height of the row's
// first line from that line's centre; each row sorted by x. NaN never
// breaks a sort and always starts a new row.
Rows reading_order(std::vector<TextLine> lines);

namespace imp {

// Io "cannot open {} as a PDF" for a file that is missing or no PDF (or
// needs a password), "{} has no page {}" for a page index past the end
// (shown one-based), "could not draw page {}" when drawing or encoding
// fails.
Result<std::vector<PageSize>> page_sizes(const std::filesystem::path& path);
// The page's words with their boxes in the text layout's order, not yet
// grouped into rows.
Result<std::vector<TextLine>> text(const std::filesystem::path& path, std::uint64_t page);
// The page drawn `width` pixels wide on white, as PNG bytes. The height
// follows the page's aspect; a page so tall that the height would pass
// 8192 pixels is drawn at the scale that makes it 8192 high, and
// correspondingly narrower.
Result<std::vector<std::uint8_t>> render(const std::filesystem::path& path, std::uint64_t page, std::uint32_t width);

}  // namespace imp

// The IPC bodies; `render_pdf_page` clamps the width to 16 … 8192 first.
runtime::Task<Result<std::vector<PageSize>>> pdf_page_sizes(std::string path);
runtime::Task<Result<std::vector<std::uint8_t>>> render_pdf_page(std::string path, std::uint64_t page,
                                                                 std::uint32_t width);
runtime::Task<Result<Rows>> pdf_page_text(std::string path, std::uint64_t page);

// `pdf_page_sizes`, `render_pdf_page`, `pdf_page_text`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::pdf_pages
