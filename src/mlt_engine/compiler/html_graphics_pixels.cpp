// The pixel side of graphic bakes: premultiplied BGRA to straight RGBA, and
// PNG files.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include "mlt_engine/compiler/html_graphics.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

void write_straight_rgba(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
    const std::size_t pixels = std::min(source.size(), destination.size()) / 4;
    const std::uint8_t* s = source.data();
    std::uint8_t* d = destination.data();
    for (std::size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
        const unsigned a = s[3];
        if (a == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            continue;
        }
        if (a == 255) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
            continue;
        }
        const auto unpremultiply = [a](unsigned c) { return static_cast<std::uint8_t>(std::min(c * 255u / a, 255u)); };
        d[0] = unpremultiply(s[2]);
        d[1] = unpremultiply(s[1]);
        d[2] = unpremultiply(s[0]);
        d[3] = static_cast<std::uint8_t>(a);
    }
}

namespace {

struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;
    ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* write = static_cast<PngWrite*>(png_get_error_ptr(png));
    write->error = message ? message : "PNG encoding failed";
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The encoding, kept apart so that no C++ object with a destructor lives in
// the frame that longjmp leaves.
bool encode(PngWrite& write, std::FILE* file, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    if (setjmp(png_jmpbuf(write.png))) return false;
    png_init_io(write.png, file);
    png_set_IHDR(write.png, write.info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(write.png, write.info);
    const std::size_t stride = std::size_t(width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        png_write_row(write.png, const_cast<png_bytep>(rgba + stride * y));
    }
    png_write_end(write.png, write.info);
    return true;
}

}  // namespace

Result<void> write_png(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                       std::uint32_t height) {
    if (width == 0 || height == 0 || rgba.size() < std::size_t(width) * height * 4) {
        return std::unexpected(TavikError::io("could not write " + path.string() + ": the picture is incomplete"));
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(TavikError::io("could not write " + path.string() + ": " + std::strerror(errno)));
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        return std::unexpected(TavikError::io("could not write " + path.string() + ": " + std::strerror(errno)));
    }
    static_cast<void>(std::setvbuf(file, nullptr, _IOFBF, 8192));
    PngWrite write;
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &write, on_png_error, on_png_warning);
    if (write.png) write.info = png_create_info_struct(write.png);
    bool ok = write.png && write.info && encode(write, file, rgba.data(), width, height);
    if (!write.png || !write.info) write.error = "out of memory";
    if (std::fflush(file) != 0 && ok) {
        ok = false;
        write.error = std::strerror(errno);
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        write.error = std::strerror(errno);
    }
    if (!ok) return std::unexpected(TavikError::io("could not write " + path.string() + ": " + write.error));
    return {};
}

}  // namespace tavik::mlt_engine::compiler::html_graphics
