#include "media/pdf_sheet.hpp"

#include <algorithm>
#include <cmath>

#include "commands/media/pdf_pages.hpp"
#include "thumbnails/thumbnail_png.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::media::pdf_sheet {

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kBackground[4] = {200, 200, 200, 255};

// Source over, clipped to the sheet.
void composite(thumbnail::RgbaImage& sheet, const utils::PngPicture& page, std::int64_t left, std::int64_t top) {
    for (std::uint32_t y = 0; y < page.height; ++y) {
        const std::int64_t sy = top + y;
        if (sy < 0 || sy >= sheet.height) continue;
        for (std::uint32_t x = 0; x < page.width; ++x) {
            const std::int64_t sx = left + x;
            if (sx < 0 || sx >= sheet.width) continue;
            const std::uint8_t* src = &page.rgba[(std::size_t(y) * page.width + x) * 4];
            std::uint8_t* dst = &sheet.pixels[(std::size_t(sy) * sheet.width + std::size_t(sx)) * 4];
            const unsigned a = src[3];
            if (a == 255) {
                std::copy_n(src, 4, dst);
                continue;
            }
            const unsigned out_a = a + dst[3] * (255 - a) / 255;
            for (int c = 0; c < 3; ++c) {
                const unsigned blended = out_a == 0 ? 0 : (src[c] * a + dst[c] * dst[3] * (255 - a) / 255) / out_a;
                dst[c] = static_cast<std::uint8_t>(std::min(blended, 255u));
            }
            dst[3] = static_cast<std::uint8_t>(out_a);
        }
    }
}

double largest(double current, double value) { return value > current ? value : current; }  // NaN never wins

}  // namespace

std::expected<std::pair<std::vector<std::uint8_t>, std::string>, std::string> page_sheet(const fs::path& path) {
    auto sizes = pdf_pages::imp::page_sizes(path);
    if (!sizes) return std::unexpected(sizes.error().to_string());
    const std::size_t m = sizes->size();
    if (m == 0) return std::unexpected(std::string("the PDF has no pages"));
    const std::size_t n = std::min(m, kMaxPages);
    const auto columns = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    const auto rows = static_cast<std::uint32_t>((n + columns - 1) / columns);
    double widest = 1;
    double tallest = 1;
    for (std::size_t i = 0; i < n; ++i) {
        widest = largest(widest, (*sizes)[i][0]);
        tallest = largest(tallest, (*sizes)[i][1]);
    }
    const double scale = std::min({(kSheetSide - (kGap * columns + kGap)) / (widest * columns),
                                   (kSheetSide - (kGap * rows + kGap)) / (tallest * rows), 2.0});
    const auto cell_w = static_cast<std::uint32_t>(widest * scale);
    const auto cell_h = static_cast<std::uint32_t>(tallest * scale);

    thumbnail::RgbaImage sheet;
    sheet.width = columns * (cell_w + kGap) + kGap;
    sheet.height = rows * (cell_h + kGap) + kGap;
    sheet.pixels.resize(std::size_t(sheet.width) * sheet.height * 4);
    for (std::size_t i = 0; i < sheet.pixels.size(); i += 4) std::copy_n(kBackground, 4, &sheet.pixels[i]);

    for (std::size_t i = 0; i < n; ++i) {
        const double drawn = (*sizes)[i][0] * scale;
        const auto width = static_cast<std::uint32_t>(
            std::clamp(std::isnan(drawn) ? 0.0 : drawn, double(pdf_pages::kMinDrawWidth), double(pdf_pages::kMaxDrawSide)));
        auto png = pdf_pages::imp::render(path, i, width);
        if (!png) return std::unexpected(png.error().to_string());
        auto picture = utils::decode_png_rgba(*png, std::uint64_t(pdf_pages::kMaxDrawSide) * pdf_pages::kMaxDrawSide);
        if (!picture) return std::unexpected("page " + std::to_string(i + 1) + " could not be read back: " + picture.error());
        const std::int64_t column = std::int64_t(i % columns);
        const std::int64_t row = std::int64_t(i / columns);
        const std::int64_t left =
            column * (cell_w + kGap) + kGap + std::max<std::int64_t>(0, std::int64_t(cell_w) - picture->width) / 2;
        const std::int64_t top =
            row * (cell_h + kGap) + kGap + std::max<std::int64_t>(0, std::int64_t(cell_h) - picture->height) / 2;
        composite(sheet, *picture, left, top);
    }
    auto encoded = thumbnail::encode_rgba_image_to_png(sheet);
    if (!encoded) return std::unexpected("the page picture could not be encoded: " + encoded.error().to_string());
    std::string caption = m == 1    ? std::string("the printed page")
                          : m <= 12 ? "pages 1-" + std::to_string(m) + " side by side, in reading order"
                                    : "pages 1-12 of " + std::to_string(m) + " side by side, in reading order";
    return std::pair{std::move(*encoded), std::move(caption)};
}

}  // namespace tavik::commands::media::pdf_sheet
