#include "types/caption/ass_meta.hpp"
#include "utils/json/value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <ostream>

#include "types/caption/text_scan.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::caption {

namespace {

struct KeySpelling {
    std::string_view ass;
    // What a key reads as once trimmed, lower-cased and its blanks collapsed.
    std::string_view normalized;
    std::string_view alternative;  // empty when there is none
};

constexpr std::array<KeySpelling, 17> kKeys{{
    {"Title", "title", ""},
    {"Original Script", "original script", ""},
    {"Original Translation", "original translation", ""},
    {"Original Editing", "original editing", ""},
    {"Original Timing", "original timing", ""},
    {"Synch Point", "synch point", ""},
    {"Script Updated By", "script updated by", ""},
    {"Update Details", "update details", ""},
    {"ScriptType", "scripttype", "script type"},
    {"Collisions", "collisions", ""},
    {"PlayResX", "playresx", ""},
    {"PlayResY", "playresy", ""},
    {"PlayDepth", "playdepth", ""},
    {"Timer", "timer", ""},
    {"WrapStyle", "wrapstyle", "wrap style"},
    {"ScaledBorderAndShadow", "scaledborderandshadow", "scaled border and shadow"},
    {"YCbCr Matrix", "ycbcr matrix", ""},
}};

std::string normalize_key(std::string_view key) {
    key = trim_unicode_space(key);
    std::string out;
    out.reserve(key.size());
    bool in_space = false;
    for (std::size_t i = 0; i < key.size();) {
        if (const std::size_t n = unicode_space_at(key, i); n > 0) {
            in_space = true;
            i += n;
            continue;
        }
        if (in_space) out += ' ';
        in_space = false;
        const char c = key[i++];
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::optional<double> usable_side(const AssScriptInfo& info, AssScriptInfoKey key) {
    const auto it = info.known.find(key);
    if (it == info.known.end()) return std::nullopt;
    const auto v = parse_decimal(trim_unicode_space(it->second));
    if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
    return v;
}

std::string debug_text_map(const std::map<std::string, std::string>& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) out += ", ";
        first = false;
        out += debug_quoted(k) + ": " + debug_quoted(v);
    }
    return out + "}";
}

}  // namespace

std::optional<AssScriptInfoKey> from_ass_key(std::string_view key) {
    const std::string n = normalize_key(key);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (n == kKeys[i].normalized || (!kKeys[i].alternative.empty() && n == kKeys[i].alternative)) {
            return static_cast<AssScriptInfoKey>(i);
        }
    }
    return std::nullopt;
}

std::string_view ass_spelling(AssScriptInfoKey key) {
    return kKeys[static_cast<std::size_t>(key)].ass;
}

std::uint8_t AssScriptInfo::wrap_style() const {
    const auto it = known.find(AssScriptInfoKey::WrapStyle);
    if (it == known.end()) return 0;
    std::string_view text = trim_unicode_space(it->second);
    // from_chars takes "-" but not "+"; a second sign stays and fails.
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return 0;
    return value >= 0 && value <= 3 ? static_cast<std::uint8_t>(value) : 0;
}

std::pair<double, double> AssScriptInfo::play_resolution() const {
    const auto x = usable_side(*this, AssScriptInfoKey::PlayResX);
    const auto y = usable_side(*this, AssScriptInfoKey::PlayResY);
    if (x && y) return {*x, *y};
    if (x) return {*x, *x * 3 * 0.25};
    if (y) return {*y * 4 / 3, *y};
    return {384, 288};
}

std::string to_debug_string(const AssScriptInfo& info) {
    std::string known = "{";
    bool first = true;
    for (const auto& [k, v] : info.known) {
        if (!first) known += ", ";
        first = false;
        known += debug_enum(k) + ": " + debug_quoted(v);
    }
    known += "}";
    return DebugStruct("AssScriptInfo")
        .field("known", known)
        .field("other", debug_text_map(info.other))
        .finish();
}

std::string to_debug_string(const EmbeddedAssBlob& blob) {
    return DebugStruct("EmbeddedAssBlob")
        .field("filename", debug_quoted(blob.filename))
        .field("uu_data", debug_quoted(blob.uu_data))
        .finish();
}

std::string to_debug_string(const AssAuxSections& aux) {
    const auto blobs = [](const std::vector<EmbeddedAssBlob>& list) {
        std::string out = "[";
        for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + to_debug_string(list[i]);
        return out + "]";
    };
    std::string extradata = "[";
    for (std::size_t i = 0; i < aux.aegisub_extradata.size(); ++i) {
        extradata += (i ? ", " : "") + debug_quoted(aux.aegisub_extradata[i]);
    }
    extradata += "]";
    return DebugStruct("AssAuxSections")
        .field("fonts", blobs(aux.fonts))
        .field("graphics", blobs(aux.graphics))
        .field("aegisub_garbage", debug_text_map(aux.aegisub_garbage))
        .field("aegisub_extradata", extradata)
        .finish();
}

std::ostream& operator<<(std::ostream& os, const AssScriptInfo& info) {
    return os << to_debug_string(info);
}
std::ostream& operator<<(std::ostream& os, const AssAuxSections& aux) {
    return os << to_debug_string(aux);
}

}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::AssScriptInfo);
TAVIK_JSON_INSTANTIATE(tavik::types::caption::EmbeddedAssBlob);
TAVIK_JSON_INSTANTIATE(tavik::types::caption::AssAuxSections);
