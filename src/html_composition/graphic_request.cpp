#include "html_composition/graphic_request.hpp"
#include "utils/json/value.hpp"

#include "utils/utf8.hpp"

namespace tavik::html_composition {

namespace {

std::string decimal(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string digits;
    while (value > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return digits;
}

}  // namespace

std::string stamp_text(const DocumentStamp& stamp) {
    unsigned __int128 nanos = 0;
    if (stamp.modified && stamp.modified->secs >= 0) {
        nanos = static_cast<unsigned __int128>(stamp.modified->secs) * 1'000'000'000u + stamp.modified->nanos;
    }
    return std::to_string(stamp.len) + "-" + decimal(nanos);
}

std::optional<GraphicRequest> GraphicRequest::of(const std::filesystem::path& path) {
    const auto stamp = document_stamp(path);
    if (!stamp) return std::nullopt;
    return GraphicRequest{utils::lossy_utf8(path.native()), stamp_text(*stamp), std::nullopt};
}

std::optional<GraphicRequest> GraphicRequest::placed(const html_engine::GraphicsPlacement& placement) {
    auto request = of(placement.path);
    if (!request) return std::nullopt;
    request->state = placement.state;
    return request;
}

}  // namespace tavik::html_composition

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::html_composition::GraphicRequest);
