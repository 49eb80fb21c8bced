#pragma once
// A texture of the software back end: a labelled BGRA image, premultiplied,
// rows top first, no padding. Views are shared, read-only handles; a texture
// is released when its last view goes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavik::preview::gpu {

struct Texture {
    std::string label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;

    static std::shared_ptr<Texture> make(std::string label, std::uint32_t width, std::uint32_t height) {
        auto t = std::make_shared<Texture>();
        t->label = std::move(label);
        t->width = width;
        t->height = height;
        t->bgra.assign(std::size_t{width} * height * 4, 0);
        return t;
    }
};

using TextureView = std::shared_ptr<const Texture>;

}  // namespace tavik::preview::gpu
