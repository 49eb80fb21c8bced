#include "types/caption/vtt_meta.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::caption {

namespace {

std::string debug_texts(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + debug_quoted(list[i]);
    return out + "]";
}

}  // namespace

std::string to_debug_string(const VttRegion& region) {
    std::string settings = "{";
    bool first = true;
    for (const auto& [k, v] : region.settings) {
        settings += (first ? "" : ", ") + debug_quoted(k) + ": " + debug_quoted(v);
        first = false;
    }
    settings += "}";
    return DebugStruct("VttRegion")
        .field("id", debug_quoted(region.id))
        .field("settings", settings)
        .finish();
}

std::string to_debug_string(const VttHeader& header) {
    std::string regions = "[";
    for (std::size_t i = 0; i < header.regions.size(); ++i) {
        regions += (i ? ", " : "") + to_debug_string(header.regions[i]);
    }
    regions += "]";
    return DebugStruct("VttHeader")
        .field("header_suffix",
               debug_option(header.header_suffix, [](const std::string& s) { return debug_quoted(s); }))
        .field("styles", debug_texts(header.styles))
        .field("regions", regions)
        .field("notes", debug_texts(header.notes))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const VttRegion& region) {
    return os << to_debug_string(region);
}
std::ostream& operator<<(std::ostream& os, const VttHeader& header) {
    return os << to_debug_string(header);
}

}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::VttRegion);
TAVIK_JSON_INSTANTIATE(tavik::types::caption::VttHeader);
