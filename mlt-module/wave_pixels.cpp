#include "wave_pixels.hpp"
#include "kernel_args.hpp"
#include "pixel_formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>
#include <vector>

struct tavik_wave_context {
    const uint8_t* source;
    int width;
    int height;
    int stride;
    bool wide;
    std::vector<int32_t> offsets;
    std::vector<uint16_t> fractions;
};

namespace {

struct Pixel {
    uint32_t c[4];
};

Pixel tap(const tavik_wave_context& ctx, int64_t row, int x) {
    if (row < 0 || row >= ctx.height) {
        return {{0, 0, 0, 0}};
    }
    const uint8_t* base = ctx.source + row * ctx.stride;
    Pixel p{};
    for (int k = 0; k < 4; ++k) {
        p.c[k] = ctx.wide ? reinterpret_cast<const uint16_t*>(base)[static_cast<ptrdiff_t>(x) * 4 + k]
                          : tavik::module::widen8(base[static_cast<ptrdiff_t>(x) * 4 + k]);
    }
    return p;
}

Pixel blend(const Pixel& first, const Pixel& second, uint64_t v) {
    const uint64_t u = 65535 - v;
    const uint64_t a1 = first.c[3];
    const uint64_t a2 = second.c[3];
    const uint64_t f = u * a1 + v * a2;
    Pixel out{};
    out.c[3] = static_cast<uint32_t>((f + 32767) / 65535);
    if (f == 0) {
        return out;
    }
    for (int k = 0; k < 3; ++k) {
        if (a1 == 65535 && a2 == 65535) {
            out.c[k] = static_cast<uint32_t>((u * first.c[k] + v * second.c[k] + 32767) / 65535);
        } else {
            const uint64_t weighted = f / 2 + first.c[k] * u * a1 + second.c[k] * v * a2;
            out.c[k] = static_cast<uint32_t>(std::min<uint64_t>(weighted / f, 65535));
        }
    }
    return out;
}

} // namespace

extern "C" {

int tavik_wave_validate(const tavik_wave_parameters* p) {
    if (p == nullptr || !std::isfinite(p->amplitude) || p->amplitude < 0.0 || p->amplitude > 200.0 ||
        !std::isfinite(p->frequency) || p->frequency < 0.1 || p->frequency > 50.0) {
        return 1;
    }
    return 0;
}

int tavik_wave_columns(const tavik_wave_parameters* p, int width, int32_t* offsets, uint16_t* fractions) {
    if (tavik_wave_validate(p) != 0 || width < 1 || offsets == nullptr || fractions == nullptr) {
        return 1;
    }
    for (int j = 0; j < width; ++j) {
        const double f = -p->amplitude * std::sin(2.0 * std::numbers::pi * p->frequency * j / width);
        const double whole = std::floor(f);
        offsets[j] = static_cast<int32_t>(whole);
        fractions[j] = static_cast<uint16_t>(std::floor((f - whole) * 65535.0 + 0.5));
    }
    return 0;
}

tavik_wave_context* tavik_wave_context_new(const void* source, int width, int height, int stride, int is_16bit,
                                           const tavik_wave_parameters* p) {
    if (!tavik::module::packed_args_ok(source, width, height, stride, is_16bit) || tavik_wave_validate(p) != 0) {
        return nullptr;
    }
    auto* ctx = new (std::nothrow) tavik_wave_context{static_cast<const uint8_t*>(source), width, height, stride,
                                                      is_16bit != 0, {}, {}};
    if (ctx == nullptr) {
        return nullptr;
    }
    try {
        ctx->offsets.resize(static_cast<size_t>(width));
        ctx->fractions.resize(static_cast<size_t>(width));
    } catch (const std::bad_alloc&) {
        delete ctx;
        return nullptr;
    }
    tavik_wave_columns(p, width, ctx->offsets.data(), ctx->fractions.data());
    return ctx;
}

void tavik_wave_context_free(tavik_wave_context* context) { delete context; }

uint64_t tavik_wave_context_retained_bytes(const tavik_wave_context* context) {
    return context == nullptr ? 0 : sizeof(tavik_wave_context) + static_cast<uint64_t>(context->width) * 6;
}

int tavik_wave_process_rows(const tavik_wave_context* ctx, void* destination, int destination_stride, int first_row,
                            int row_count) {
    if (ctx == nullptr || destination == nullptr || destination == ctx->source ||
        !tavik::module::packed_args_ok(destination, ctx->width, ctx->height, destination_stride, ctx->wide ? 1 : 0) || first_row < 0 ||
        row_count < 0 || static_cast<int64_t>(first_row) + row_count > ctx->height) {
        return 1;
    }
    for (int y = first_row; y < first_row + row_count; ++y) {
        auto* row = static_cast<uint8_t*>(destination) + static_cast<ptrdiff_t>(y) * destination_stride;
        for (int x = 0; x < ctx->width; ++x) {
            const int64_t source_row = static_cast<int64_t>(y) + ctx->offsets[static_cast<size_t>(x)];
            const uint16_t fraction = ctx->fractions[static_cast<size_t>(x)];
            const Pixel first = tap(*ctx, source_row, x);
            const Pixel out = fraction == 0 ? first : blend(first, tap(*ctx, source_row + 1, x), fraction);
            for (int k = 0; k < 4; ++k) {
                if (ctx->wide) {
                    reinterpret_cast<uint16_t*>(row)[static_cast<ptrdiff_t>(x) * 4 + k] = static_cast<uint16_t>(out.c[k]);
                } else {
                    row[static_cast<ptrdiff_t>(x) * 4 + k] = tavik::module::narrow16(static_cast<uint16_t>(out.c[k]));
                }
            }
        }
    }
    return 0;
}

int tavik_wave_rgba(const uint8_t* source, int width, int height, int source_stride, uint8_t* destination,
                    int destination_stride, const tavik_wave_parameters* p) {
    tavik_wave_context* ctx = tavik_wave_context_new(source, width, height, source_stride, 0, p);
    const int status = ctx != nullptr ? tavik_wave_process_rows(ctx, destination, destination_stride, 0, height) : 1;
    tavik_wave_context_free(ctx);
    return status;
}

int tavik_wave_rgba64(const uint16_t* source, int width, int height, int source_stride, uint16_t* destination,
                      int destination_stride, const tavik_wave_parameters* p) {
    tavik_wave_context* ctx = tavik_wave_context_new(source, width, height, source_stride, 1, p);
    const int status = ctx != nullptr ? tavik_wave_process_rows(ctx, destination, destination_stride, 0, height) : 1;
    tavik_wave_context_free(ctx);
    return status;
}

} // extern "C"
