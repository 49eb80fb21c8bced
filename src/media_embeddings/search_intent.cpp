#include "media_embeddings/search_intent.hpp"

#include <array>
#include <span>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "types/media.hpp"
#include "types/media_kind.hpp"
#include "utils/text.hpp"

namespace tavik::media_embeddings::search_intent {

namespace {

using M = RequestedMediumValue;

// Matched on the text with its blanks removed, so "사진 또는" counts too.
constexpr std::array<std::string_view, 10> kKoreanAlternatives = {
    "사진또는", "사진이나", "사진혹은", "영상또는", "영상이나", "영상혹은", "동영상또는", "동영상이나", "음성또는", "소리나"};
constexpr std::array<std::string_view, 7> kEnglishAlternatives = {"photo or", "image or", "video or", "audio or",
                                                                   "sound or", "not ",     "without "};
constexpr std::array<std::string_view, 11> kKoreanEndings = {"찾아주세요", "검색해주세요", "보여주세요", "찾아줘요",
                                                             "찾아줘",     "검색해줘",     "보여줘",     "찾기",
                                                             "검색",       "필요해",       "주세요"};
constexpr std::array<std::string_view, 2> kKoreanParticles = {"을", "를"};
// In the order the media are tried at the end of the Korean text.
constexpr std::array<std::pair<std::string_view, M>, 8> kKoreanNouns = {{
    {"사진", M::Image}, {"이미지", M::Image}, {"정지화면", M::Image},
    {"영상", M::Video}, {"비디오", M::Video},
    {"소리", M::Audio}, {"음성", M::Audio}, {"오디오", M::Audio},
}};
constexpr std::array<std::pair<std::string_view, M>, 9> kEnglishWords = {{
    {"photo", M::Image}, {"image", M::Image}, {"photograph", M::Image}, {"picture", M::Image},
    {"video", M::Video}, {"footage", M::Video},
    {"audio", M::Audio}, {"sound", M::Audio}, {"voice", M::Audio},
}};

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
    for (auto needle : needles) {
        if (text.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

std::string without_white_space(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t n = utils::unicode_space_at(text, at)) {
            at += n;
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

std::optional<M> korean_reading(std::string_view compact) {
    std::size_t longest = 0;
    for (auto ending : kKoreanEndings) {
        if (compact.ends_with(ending) && ending.size() > longest) longest = ending.size();
    }
    compact.remove_suffix(longest);
    for (auto particle : kKoreanParticles) {
        if (compact.ends_with(particle)) {
            compact.remove_suffix(particle.size());
            break;
        }
    }
    for (auto [noun, medium] : kKoreanNouns) {
        if (compact.ends_with(noun)) return medium;
    }
    return std::nullopt;
}

std::optional<M> english_reading(std::string_view text) {
    if (text.starts_with("a ")) {
        text.remove_prefix(2);
    } else if (text.starts_with("an ")) {
        text.remove_prefix(3);
    }
    for (auto [word, medium] : kEnglishWords) {
        if (text == word || (text.starts_with(word) && text.substr(word.size()).starts_with(' '))) return medium;
    }
    for (auto [word, medium] : kEnglishWords) {
        if (text.size() > word.size() && text.ends_with(word) && text[text.size() - word.size() - 1] == ' ') {
            return medium;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string lowered(std::string_view query) {
    const std::string_view trimmed = utils::trim_unicode_space(query);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::optional<RequestedMediumValue> RequestedMedium::from_query(std::string_view query) {
    const std::string text = lowered(query);
    const std::string compact = without_white_space(text);
    if (contains_any(compact, kKoreanAlternatives) || contains_any(text, kEnglishAlternatives)) return std::nullopt;
    if (auto medium = korean_reading(compact)) return medium;
    return english_reading(text);
}

bool satisfies(std::optional<RequestedMediumValue> medium, const types::MediaItem& item) {
    if (!medium) return true;
    using K = types::MediaKindValue;
    const K kind = types::MediaKind::from_path(item.file_path);
    const bool picture = item.media_info.width != 0 && item.media_info.height != 0;
    const bool not_media = kind == K::Text || kind == K::Document || kind == K::NonMedia;
    switch (*medium) {
        case M::Image:
            return kind == K::Image;
        case M::Video:
            return (kind == K::Video || kind == K::Audio || kind == K::Other) && picture;
        case M::Audio:
            return !not_media && (item.media_info.has_audio || (kind == K::Audio && !picture));
    }
    return false;
}

}  // namespace tavik::media_embeddings::search_intent
