#include "utils/png_write.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstdio>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

namespace tavik::utils::png {

namespace {

// libpng's state for one picture; destroyed on every path.
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t>* memory = nullptr;
    std::string error;
    ~PngWrite() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

void on_error(png_structp png, png_const_charp message) {
    auto* write = static_cast<PngWrite*>(png_get_error_ptr(png));
    write->error = message != nullptr ? message : "PNG encoding failed";
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void to_memory(png_structp png, png_bytep data, png_size_t length) {
    auto* write = static_cast<PngWrite*>(png_get_io_ptr(png));
    write->memory->insert(write->memory->end(), data, data + length);
}

void no_flush(png_structp) {}

// Kept apart so that no object with a destructor lives in the frame that
// longjmp leaves. `file` null: into the write's memory.
bool encode(PngWrite& write, std::FILE* file, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
            const Encoding& encoding) {
    if (setjmp(png_jmpbuf(write.png))) return false;
    if (file != nullptr) {
        png_init_io(write.png, file);
    } else {
        png_set_write_fn(write.png, &write, to_memory, no_flush);
    }
    if (encoding.compression_level >= 0) png_set_compression_level(write.png, encoding.compression_level);
    if (encoding.filters >= 0) png_set_filter(write.png, PNG_FILTER_TYPE_BASE, encoding.filters);
    png_set_IHDR(write.png, write.info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(write.png, write.info);
    const std::size_t stride = std::size_t(width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(write.png, const_cast<png_bytep>(rgba + stride * y));
    png_write_end(write.png, write.info);
    return true;
}

std::expected<void, PngError> checked_size(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height) {
    if (width == 0 || height == 0 || rgba.size() < std::size_t(width) * height * 4) {
        return std::unexpected(PngError{0, std::to_string(rgba.size()) + " bytes do not hold a " +
                                               std::to_string(width) + "x" + std::to_string(height) + " picture"});
    }
    return {};
}

// Runs the encoder on a fresh libpng state.
std::expected<void, PngError> run(PngWrite& write, std::FILE* file, std::span<const std::uint8_t> rgba,
                                  std::uint32_t width, std::uint32_t height, const Encoding& encoding) {
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &write, on_error, on_warning);
    if (write.png != nullptr) write.info = png_create_info_struct(write.png);
    if (write.png == nullptr || write.info == nullptr) return std::unexpected(PngError{0, "out of memory"});
    if (!encode(write, file, rgba.data(), width, height, encoding)) return std::unexpected(PngError{0, write.error});
    return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, PngError> encode_rgba(std::span<const std::uint8_t> rgba,
                                                               std::uint32_t width, std::uint32_t height,
                                                               Encoding encoding) {
    if (auto sized = checked_size(rgba, width, height); !sized) return std::unexpected(std::move(sized.error()));
    std::vector<std::uint8_t> out;
    PngWrite write;
    write.memory = &out;
    if (auto encoded = run(write, nullptr, rgba, width, height, encoding); !encoded) {
        return std::unexpected(std::move(encoded.error()));
    }
    return out;
}

std::expected<void, PngError> write_rgba_file(const std::filesystem::path& path, std::span<const std::uint8_t> rgba,
                                              std::uint32_t width, std::uint32_t height, Encoding encoding) {
    if (auto sized = checked_size(rgba, width, height); !sized) return std::unexpected(std::move(sized.error()));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(PngError{errno, {}});
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(PngError{error, {}});
    }
    static_cast<void>(std::setvbuf(file, nullptr, _IOFBF, 8192));
    PngWrite write;
    auto encoded = run(write, file, rgba, width, height, encoding);
    // Flushed and closed whatever happened; the first failure is the answer.
    const int flushed = std::fflush(file) == 0 ? 0 : errno;
    const int closed = std::fclose(file) == 0 ? 0 : errno;
    if (!encoded) return encoded;
    if (flushed != 0) return std::unexpected(PngError{flushed, {}});
    if (closed != 0) return std::unexpected(PngError{closed, {}});
    return {};
}

}  // namespace tavik::utils::png
