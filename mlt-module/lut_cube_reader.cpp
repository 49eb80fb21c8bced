// The `.cube` reader: a strict line format, refused as a whole on the first
// line that does not fit, with sizes bounded before anything is allocated.
#include "lut_pixels.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kLineBuffer = 1024; // 1,023 characters and the terminator

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Exactly three finite numbers and nothing but white space after them.
bool three_numbers(const char* text, float* out) {
    const char* cursor = text;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        const float value = std::strtof(cursor, &end);
        if (end == cursor || !std::isfinite(value)) {
            return false;
        }
        out[i] = value;
        cursor = end;
    }
    while (*cursor != '\0') {
        if (!blank(*cursor)) {
            return false;
        }
        ++cursor;
    }
    return true;
}

struct CubeReader {
    int dimension = 0;
    int size = 0;
    size_t expected = 0;
    size_t rows = 0;
    std::unique_ptr<float[]> values;
    float domain_min[3] = {0.0f, 0.0f, 0.0f};
    float domain_max[3] = {1.0f, 1.0f, 1.0f};

    bool line(char* text) {
        if (char* comment = std::strchr(text, '#'); comment != nullptr) {
            *comment = '\0';
        }
        while (*text == ' ' || *text == '\t') {
            ++text;
        }
        if (*text == '\0' || std::strcmp(text, "\n") == 0 || std::strcmp(text, "\r") == 0 ||
            std::strcmp(text, "\r\n") == 0) {
            return true;
        }
        if (std::strncmp(text, "TITLE", 5) == 0) {
            return true;
        }
        if (std::strncmp(text, "LUT_1D_SIZE", 11) == 0 || std::strncmp(text, "LUT_3D_SIZE", 11) == 0) {
            return size_line(text);
        }
        if (std::strncmp(text, "DOMAIN_MIN", 10) == 0) {
            return three_numbers(text + 10, domain_min);
        }
        if (std::strncmp(text, "DOMAIN_MAX", 10) == 0) {
            return three_numbers(text + 10, domain_max);
        }
        if (values == nullptr || rows >= expected) {
            return false;
        }
        if (!three_numbers(text, values.get() + rows * 3)) {
            return false;
        }
        ++rows;
        return true;
    }

    bool size_line(const char* text) {
        if (size != 0) {
            return false;
        }
        dimension = text[4] == '3' ? 3 : 1;
        const int declared = std::atoi(text + 11);
        if (declared < 2 || declared > (dimension == 3 ? 256 : 65536)) {
            return false;
        }
        size = declared;
        expected = dimension == 3 ? static_cast<size_t>(size) * size * size : static_cast<size_t>(size);
        values.reset(new (std::nothrow) float[expected * 3]);
        return values != nullptr;
    }
};

} // namespace

extern "C" {

tavik_lut* tavik_lut_load(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "r"), std::fclose);
    if (!file) {
        return nullptr;
    }
    CubeReader reader;
    char buffer[kLineBuffer];
    // fgets hands a longer line over in pieces; each piece is judged alone.
    while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
        if (!reader.line(buffer)) {
            return nullptr;
        }
    }
    if (std::ferror(file.get()) != 0 || reader.size == 0 || reader.rows != reader.expected) {
        return nullptr;
    }
    return tavik_lut_new(reader.dimension, reader.size, reader.domain_min, reader.domain_max, reader.values.get());
}

} // extern "C"
