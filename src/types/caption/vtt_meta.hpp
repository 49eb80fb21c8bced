#pragma once
// The header material of a WebVTT file (signature suffix, STYLE, REGION and
// NOTE blocks), kept uninterpreted so a WebVTT export gives it back.

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::types::caption {

struct VttRegion {
    std::string id;  // empty when the block gave none
    // Every other setting, keys in ASCII lower case, never "id".
    std::map<std::string, std::string> settings;
    friend bool operator==(const VttRegion&, const VttRegion&) = default;
};

struct VttHeader {
    // What followed "WEBVTT" on the signature line, leading blank included.
    std::optional<std::string> header_suffix;
    std::vector<std::string> styles;  // block bodies, lines joined by "\n"
    std::vector<VttRegion> regions;
    std::vector<std::string> notes;

    // Nothing worth keeping: a file with this header stores none.
    [[nodiscard]] bool empty() const {
        return !header_suffix && styles.empty() && regions.empty() && notes.empty();
    }
    friend bool operator==(const VttHeader&, const VttHeader&) = default;
};

std::string to_debug_string(const VttRegion& region);
std::string to_debug_string(const VttHeader& header);
std::ostream& operator<<(std::ostream& os, const VttRegion& region);
std::ostream& operator<<(std::ostream& os, const VttHeader& header);

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::VttRegion>
    : tavik::json::Record<tavik::types::caption::VttRegion, "VttRegion"> {
    using R = tavik::types::caption::VttRegion;
    static constexpr auto fields = std::tuple{
        field<"id">(&R::id),
        field<"settings">(&R::settings).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::types::caption::VttHeader>
    : tavik::json::Record<tavik::types::caption::VttHeader, "VttHeader"> {
    using H = tavik::types::caption::VttHeader;
    static constexpr auto fields = std::tuple{
        field<"header_suffix">(&H::header_suffix).with_default().skip_if_absent(),
        field<"styles">(&H::styles).with_default(),
        field<"regions">(&H::regions).with_default(),
        field<"notes">(&H::notes).with_default(),
    };
};

// Compiled once, in vtt_meta.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::VttRegion);
TAVIK_JSON_EXTERN(tavik::types::caption::VttHeader);
