#include "mosaic_pixels.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

struct tavik_mosaic_context {
    tavik_mosaic_node* head = nullptr;
};

namespace tavik::module {

int mosaic_clamp_blocks(int blocks) { return std::clamp(blocks, 1, kMosaicMaxBlocks); }

} // namespace tavik::module

namespace {

struct Axis {
    std::vector<uint32_t> map;
    std::vector<tavik_mosaic_block> blocks;
    // The used blocks in order, and each block's position among them.
    std::vector<uint32_t> used;
    std::vector<uint32_t> slot;
};

bool build_axis(int length, int blocks, Axis& axis) {
    try {
        axis.map.resize(static_cast<size_t>(length));
        axis.blocks.resize(static_cast<size_t>(blocks));
        axis.slot.assign(static_cast<size_t>(blocks), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (tavik_mosaic_axis(length, blocks, axis.map.data(), axis.blocks.data()) != 0) {
        return false;
    }
    for (int j = 0; j < blocks; ++j) {
        if (axis.blocks[j].end != 0) {
            axis.slot[j] = static_cast<uint32_t>(axis.used.size());
            axis.used.push_back(static_cast<uint32_t>(j));
        }
    }
    return true;
}

template <typename T>
int mosaic(tavik_mosaic_node* node, T* pixels, int width, int height, int stride, int horizontal, int vertical,
           int sharp, int64_t width_limit) {
    constexpr int pixel_bytes = static_cast<int>(sizeof(T)) * 4;
    if (node == nullptr || pixels == nullptr || width < 1 || width > width_limit || height < 1 ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * pixel_bytes ||
        (sizeof(T) == 2 && stride % 2 != 0)) {
        return 1;
    }
    horizontal = tavik::module::mosaic_clamp_blocks(horizontal);
    vertical = tavik::module::mosaic_clamp_blocks(vertical);
    Axis columns;
    Axis rows;
    if (!build_axis(width, horizontal, columns) || !build_axis(height, vertical, rows)) {
        return 1;
    }
    const size_t cells_across = columns.used.size();
    auto row_at = [&](int y) {
        return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * stride);
    };
    std::vector<T> colours;
    try {
        colours.resize(cells_across * rows.used.size() * 4);
        if (sharp != 0) {
            for (size_t r = 0; r < rows.used.size(); ++r) {
                const T* row = row_at(static_cast<int>(rows.blocks[rows.used[r]].sample));
                for (size_t c = 0; c < cells_across; ++c) {
                    const T* px = row + static_cast<ptrdiff_t>(columns.blocks[columns.used[c]].sample) * 4;
                    std::copy_n(px, 4, &colours[(r * cells_across + c) * 4]);
                }
            }
        } else {
            std::vector<uint64_t> sums(colours.size(), 0);
            for (int y = 0; y < height; ++y) {
                const T* row = row_at(y);
                uint64_t* cell_row = &sums[rows.slot[rows.map[y]] * cells_across * 4];
                for (int x = 0; x < width; ++x) {
                    uint64_t* cell = cell_row + columns.slot[columns.map[x]] * 4;
                    for (int k = 0; k < 4; ++k) {
                        cell[k] += row[static_cast<ptrdiff_t>(x) * 4 + k];
                    }
                }
            }
            for (size_t r = 0; r < rows.used.size(); ++r) {
                const tavik_mosaic_block& rb = rows.blocks[rows.used[r]];
                for (size_t c = 0; c < cells_across; ++c) {
                    const tavik_mosaic_block& cb = columns.blocks[columns.used[c]];
                    const uint64_t n = static_cast<uint64_t>(rb.end - rb.start) * (cb.end - cb.start);
                    const size_t at = (r * cells_across + c) * 4;
                    for (int k = 0; k < 4; ++k) {
                        colours[at + k] = static_cast<T>((sums[at + k] + n / 2) / n);
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }
    for (int y = 0; y < height; ++y) {
        T* row = row_at(y);
        const T* cell_row = &colours[rows.slot[rows.map[y]] * cells_across * 4];
        for (int x = 0; x < width; ++x) {
            std::copy_n(cell_row + columns.slot[columns.map[x]] * 4, 4, row + static_cast<ptrdiff_t>(x) * 4);
        }
    }
    return 0;
}

} // namespace

extern "C" {

tavik_mosaic_context* tavik_mosaic_context_new() { return new (std::nothrow) tavik_mosaic_context{}; }

void tavik_mosaic_context_free(tavik_mosaic_context* context) {
    if (context == nullptr) {
        return;
    }
    for (tavik_mosaic_node* node = context->head; node != nullptr;) {
        tavik_mosaic_node* next = node->next;
        delete node;
        node = next;
    }
    delete context;
}

tavik_mosaic_node* tavik_mosaic_context_acquire(tavik_mosaic_context* context) {
    if (context == nullptr) {
        return nullptr;
    }
    tavik_mosaic_node* node = context->head;
    while (node != nullptr && node->in_use != 0) {
        node = node->next;
    }
    if (node == nullptr) {
        node = new (std::nothrow) tavik_mosaic_node{0, context->head};
        if (node == nullptr) {
            return nullptr;
        }
        context->head = node;
    }
    node->in_use = 1;
    return node;
}

void tavik_mosaic_context_release(tavik_mosaic_node* node) {
    if (node != nullptr) {
        node->in_use = 0;
    }
}

uint64_t tavik_mosaic_context_retained_bytes(const tavik_mosaic_context*) { return 0; }

int tavik_mosaic_axis(int length, int blocks, uint32_t* pixel_map, tavik_mosaic_block* blocks_out) {
    if (pixel_map == nullptr || blocks_out == nullptr || length < 1 || blocks < 1 ||
        blocks > tavik::module::kMosaicMaxBlocks) {
        return 1;
    }
    const auto L = static_cast<uint64_t>(length);
    const auto B = static_cast<uint64_t>(blocks);
    const uint64_t step = ((L << 16) + B / 2) / B;
    for (uint64_t j = 0; j < B; ++j) {
        blocks_out[j] = {0, 0, static_cast<uint32_t>(std::min((step / 2 + step * j) >> 16, L - 1)), 0};
    }
    const uint64_t inverse = ((B << 16) + L / 2) / L;
    for (uint64_t i = 0; i < L; ++i) {
        const auto block = static_cast<uint32_t>(std::min((inverse / 2 + inverse * i) >> 16, B - 1));
        pixel_map[i] = block;
        if (blocks_out[block].end == 0) {
            blocks_out[block].start = static_cast<uint32_t>(i);
        }
        blocks_out[block].end = static_cast<uint32_t>(i + 1);
    }
    return 0;
}

int tavik_mosaic_worker_rgba(tavik_mosaic_node* node, uint8_t* pixels, int width, int height, int stride,
                             int horizontal_blocks, int vertical_blocks, int sharp) {
    return mosaic(node, pixels, width, height, stride, horizontal_blocks, vertical_blocks, sharp, (1 << 29) - 1);
}

int tavik_mosaic_worker_rgba64(tavik_mosaic_node* node, uint16_t* pixels, int width, int height, int stride,
                               int horizontal_blocks, int vertical_blocks, int sharp) {
    return mosaic(node, pixels, width, height, stride, horizontal_blocks, vertical_blocks, sharp, (1 << 28) - 1);
}

} // extern "C"
