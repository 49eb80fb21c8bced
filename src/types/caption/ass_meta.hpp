#pragma once
// What an ASS script carries that the editor keeps without modelling: the
// "[Script Info]" section and the auxiliary sections (embedded fonts and
// graphics, Aegisub project data), so an ASS export gives them back.
//
//   AssScriptInfo info;
//   info.known[AssScriptInfoKey::PlayResX] = "1280";
//   info.play_resolution();   // {1280, 960}: the missing height keeps 4:3

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::types::caption {

// The recognised "[Script Info]" keys; declaration order is the order they
// are kept and written in.
enum class AssScriptInfoKey : std::uint8_t {
    Title,
    OriginalScript,
    OriginalTranslation,
    OriginalEditing,
    OriginalTiming,
    SynchPoint,
    ScriptUpdatedBy,
    UpdateDetails,
    ScriptType,
    Collisions,
    PlayResX,
    PlayResY,
    PlayDepth,
    Timer,
    WrapStyle,
    ScaledBorderAndShadow,
    YCbCrMatrix,
};

// The key a line's text before its colon names: case of A-Z and runs of
// white space do not matter ("wrap   style" is WrapStyle); punctuation does.
std::optional<AssScriptInfoKey> from_ass_key(std::string_view key);
// "Original Script", "PlayResX", "YCbCr Matrix", …
std::string_view ass_spelling(AssScriptInfoKey key);

struct AssScriptInfo {
    // Values exactly as read (trimmed), never interpreted when stored.
    std::map<AssScriptInfoKey, std::string> known;
    // Unrecognised keys as written (trimmed), case-sensitive, in byte order.
    std::map<std::string, std::string> other;

    // The WrapStyle value 0 to 3; 0 when absent, unreadable or out of range.
    [[nodiscard]] std::uint8_t wrap_style() const;
    // (PlayResX, PlayResY); one missing side follows 4:3 from the other,
    // both missing give 384 x 288. Zero, negative and non-finite values
    // count as missing.
    [[nodiscard]] std::pair<double, double> play_resolution() const;

    friend bool operator==(const AssScriptInfo&, const AssScriptInfo&) = default;
};

// One uuencoded file of "[Fonts]" or "[Graphics]", kept as text and never
// decoded.
struct EmbeddedAssBlob {
    std::string filename;
    std::string uu_data;  // data lines joined by "\n"
    friend bool operator==(const EmbeddedAssBlob&, const EmbeddedAssBlob&) = default;
};

struct AssAuxSections {
    std::vector<EmbeddedAssBlob> fonts;
    std::vector<EmbeddedAssBlob> graphics;
    std::map<std::string, std::string> aegisub_garbage;
    std::vector<std::string> aegisub_extradata;

    [[nodiscard]] bool empty() const {
        return fonts.empty() && graphics.empty() && aegisub_garbage.empty() &&
               aegisub_extradata.empty();
    }
    friend bool operator==(const AssAuxSections&, const AssAuxSections&) = default;
};

std::string to_debug_string(const AssScriptInfo& info);
std::string to_debug_string(const EmbeddedAssBlob& blob);
std::string to_debug_string(const AssAuxSections& aux);
std::ostream& operator<<(std::ostream& os, const AssScriptInfo& info);
std::ostream& operator<<(std::ostream& os, const AssAuxSections& aux);

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::AssScriptInfoKey>
    : tavik::json::Enum<tavik::types::caption::AssScriptInfoKey, "AssScriptInfoKey"> {
    using K = tavik::types::caption::AssScriptInfoKey;
    static constexpr auto variants = names<K>({
        {K::Title, "title"},
        {K::OriginalScript, "originalScript"},
        {K::OriginalTranslation, "originalTranslation"},
        {K::OriginalEditing, "originalEditing"},
        {K::OriginalTiming, "originalTiming"},
        {K::SynchPoint, "synchPoint"},
        {K::ScriptUpdatedBy, "scriptUpdatedBy"},
        {K::UpdateDetails, "updateDetails"},
        {K::ScriptType, "scriptType"},
        {K::Collisions, "collisions"},
        {K::PlayResX, "playResX"},
        {K::PlayResY, "playResY"},
        {K::PlayDepth, "playDepth"},
        {K::Timer, "timer"},
        {K::WrapStyle, "wrapStyle"},
        {K::ScaledBorderAndShadow, "scaledBorderAndShadow"},
        {K::YCbCrMatrix, "yCbCrMatrix"},
    });
};

// The known values as an object keyed by the JSON names, in key order; an
// unknown name fails the read, a repeated one keeps its last value.
template <>
struct tavik::json::Codec<std::map<tavik::types::caption::AssScriptInfoKey, std::string>> {
    using K = tavik::types::caption::AssScriptInfoKey;
    template <class R>
    static bool read(R& r, std::map<K, std::string>& out) {
        using Tables = detail::EnumTables<K>;
        out.clear();
        return r.read_map("a map", [&](auto& map) {
            std::string_view name;
            for (;;) {
                const int s = map.next(name);
                if (s < 0) return false;
                if (s == 0) return true;
                std::size_t found = Tables::count;
                for (std::size_t i = 0; i < Tables::count; ++i) {
                    if (Tables::variants[i].name == name) found = i;
                }
                if (found == Tables::count) {
                    return r.fail(Error::unknown_variant(name, Tables::all_names));
                }
                std::string value;
                if (!map.value() || !Codec<std::string>::read(r, value)) return false;
                out.insert_or_assign(Tables::variants[found].value, std::move(value));
            }
        });
    }
    template <class W>
    static bool write(W& w, const std::map<K, std::string>& v) {
        w.begin_object();
        for (const auto& [key, value] : v) {
            const auto& names = Codec<K>::variants;
            if (!w.key(names[static_cast<std::size_t>(key)].name) ||
                !Codec<std::string>::write(w, value)) {
                return false;
            }
        }
        w.end_object();
        return true;
    }
};

template <>
struct tavik::json::Codec<tavik::types::caption::AssScriptInfo>
    : tavik::json::Record<tavik::types::caption::AssScriptInfo, "AssScriptInfo"> {
    using I = tavik::types::caption::AssScriptInfo;
    static constexpr auto fields = std::tuple{
        field<"known">(&I::known).with_default(),
        field<"other">(&I::other).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::types::caption::EmbeddedAssBlob>
    : tavik::json::Record<tavik::types::caption::EmbeddedAssBlob, "EmbeddedAssBlob"> {
    using B = tavik::types::caption::EmbeddedAssBlob;
    static constexpr auto fields = std::tuple{
        field<"filename">(&B::filename),
        field<"uu_data">(&B::uu_data),
    };
};

template <>
struct tavik::json::Codec<tavik::types::caption::AssAuxSections>
    : tavik::json::Record<tavik::types::caption::AssAuxSections, "AssAuxSections"> {
    using A = tavik::types::caption::AssAuxSections;
    static constexpr auto fields = std::tuple{
        field<"fonts">(&A::fonts).with_default(),
        field<"graphics">(&A::graphics).with_default(),
        field<"aegisub_garbage">(&A::aegisub_garbage).with_default(),
        field<"aegisub_extradata">(&A::aegisub_extradata).with_default(),
    };
};

// Compiled once, in ass_meta.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::AssScriptInfo);
TAVIK_JSON_EXTERN(tavik::types::caption::EmbeddedAssBlob);
TAVIK_JSON_EXTERN(tavik::types::caption::AssAuxSections);
