// The hashing form of 1,000 caption styles (their compact text streamed into
// BLAKE3) against writing the compact text to a buffer and hashing that.

#include <vector>

#include "hash_form_bench.hpp"
#include "types/caption/style.hpp"

namespace {

using tavik::types::caption::CaptionStyle;

const std::vector<CaptionStyle>& styles() {
    static const std::vector<CaptionStyle> list = [] {
        std::vector<CaptionStyle> out;
        out.reserve(1'000);
        for (int i = 0; i < 1'000; ++i) {
            CaptionStyle s = tavik::types::caption::default_caption("Style " + std::to_string(i));
            s.font_size = 20 + static_cast<std::uint32_t>(i % 40);
            s.outline = 0.5F * static_cast<float>(i % 7);
            if (i % 3 == 0) s.extra_outlines.push_back({.color = "#FF0000FF", .width = 2.5});
            if (i % 5 == 0) s.shadow_angle = 135.0F;
            out.push_back(std::move(s));
        }
        return out;
    }();
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_hash_form_bench<styles>(
        argc, argv, "hashing form / compact text then BLAKE3 (1,000 caption styles)");
}
