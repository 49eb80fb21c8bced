#include "utils/png_decode.hpp"

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

namespace tavik::utils {

namespace {

// Everything the decoder's callbacks touch lives here, outside the frame
// that setjmp marks, so a longjmp out of libpng skips no destructor.
struct Decode {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    char message[256] = {};
    png_bytep row = nullptr;
    // Set when the caller wants the picture: every row lands here.
    bool want_pixels = false;
    std::uint64_t max_pixels = 0;
    png_bytep pixels = nullptr;
};

void on_error(png_structp png, png_const_charp text) {
    auto* d = static_cast<Decode*>(png_get_error_ptr(png));
    std::snprintf(d->message, sizeof d->message, "%s", text != nullptr ? text : "PNG error");
    std::longjmp(png_jmpbuf(png), 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t n) {
    auto* d = static_cast<Decode*>(png_get_io_ptr(png));
    if (d->size - d->pos < n) png_error(png, "unexpected end of PNG data");
    std::memcpy(out, d->data + d->pos, n);
    d->pos += n;
}

// Plain C control flow only: no object with a destructor is made between
// setjmp and the end of the function.
bool run(Decode& d, png_structp png, png_infop info, PngSize& size) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_read_fn(png, &d, on_read);
    png_read_info(png, info);
    size.width = png_get_image_width(png, info);
    size.height = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_size_t row_bytes = png_get_rowbytes(png, info);
    if (d.want_pixels) {
        if (std::uint64_t{size.width} * size.height > d.max_pixels) png_error(png, "PNG picture is too large");
        d.pixels = static_cast<png_bytep>(png_malloc(png, row_bytes * size.height));
    } else {
        d.row = static_cast<png_bytep>(png_malloc(png, row_bytes));
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < size.height; ++y) {
            png_read_row(png, d.pixels != nullptr ? d.pixels + row_bytes * y : d.row, nullptr);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

namespace {

// Runs the decoder over `bytes`; `d` says whether the rows are kept.
std::expected<PngSize, std::string> decode(std::span<const std::uint8_t> bytes, Decode& d,
                                           std::vector<std::uint8_t>* pixels) {
    d.data = bytes.data();
    d.size = bytes.size();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, on_error, on_warning);
    if (png == nullptr) return std::unexpected(std::string("cannot start the PNG decoder"));
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::unexpected(std::string("cannot start the PNG decoder"));
    }
    PngSize size;
    const bool ok = run(d, png, info, size);
    if (ok && pixels != nullptr && d.pixels != nullptr) {
        pixels->assign(d.pixels, d.pixels + std::size_t(size.width) * size.height * 4);
    }
    if (d.row != nullptr) png_free(png, d.row);
    if (d.pixels != nullptr) png_free(png, d.pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return std::unexpected(std::string(d.message));
    return size;
}

}  // namespace

std::expected<PngSize, std::string> decode_png_size(std::span<const std::uint8_t> bytes) {
    Decode d;
    return decode(bytes, d, nullptr);
}

std::expected<PngPicture, std::string> decode_png_rgba(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t max_pixels) {
    Decode d;
    d.want_pixels = true;
    d.max_pixels = max_pixels;
    PngPicture picture;
    auto size = decode(bytes, d, &picture.rgba);
    if (!size) return std::unexpected(std::move(size.error()));
    picture.width = size->width;
    picture.height = size->height;
    return picture;
}

}  // namespace tavik::utils
