#include "agent/tools/footage_search.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "state/app/app_state.hpp"
#include "types/timecode.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::footage_search::SearchFootageArgs);

namespace tavik::commands::agent_tools::footage_search {

namespace {

constexpr std::array<std::string_view, 25> kFootageStopWords = {
    "the", "and", "with", "that", "this", "from", "into", "onto", "for", "are", "was", "were", "a",
    "an",  "of",  "in",   "on",   "to",   "is",   "it",   "at",   "by",  "or",  "as",  "be"};

constexpr std::string_view kFootageNote =
    "Read-only. Present hits with show_candidates; visual-only hits are capped at 0.7 because a description "
    "cannot confirm identity.";

constexpr std::size_t kDescriptionPreview = 160;

bool footage_word_character(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool footage_stop_word(std::string_view token) {
    return std::find(kFootageStopWords.begin(), kFootageStopWords.end(), token) != kFootageStopWords.end();
}

// Byte offset of character `n` of UTF-8 text (its size when past the end).
std::size_t footage_char_offset(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t counted = 0; at < text.size() && counted < n; ++counted) {
        UChar32 c = 0;
        std::int32_t i = static_cast<std::int32_t>(at);
        U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
        at = static_cast<std::size_t>(i);
    }
    return at;
}

std::size_t footage_char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
        ++count;
    }
    return count;
}

bool footage_is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The character index in `stored` of the character whose lowered form
// holds byte `at` of `lowered` (the whole transcript lowered). Lowering can
// change a character's length in bytes, so the stored text is walked with
// each character lowered alone; where that walk does not add up to the
// lowered text (context rules), the index is counted in the lowered text.
std::size_t footage_stored_index(std::string_view stored, std::string_view lowered, std::size_t at) {
    if (footage_is_ascii(stored)) return at;
    const auto size = static_cast<std::int32_t>(stored.size());
    std::size_t lowered_at = 0;
    std::size_t index = 0;
    std::optional<std::size_t> found;
    for (std::int32_t i = 0; i < size; ++index) {
        UChar32 c = 0;
        const std::int32_t start = i;
        U8_NEXT(stored.data(), i, size, c);
        std::size_t width = static_cast<std::size_t>(i - start);
        if (c >= 0x80) {
            icu::UnicodeString one(c);
            std::string lowered_one;
            one.toLower(icu::Locale::getRoot()).toUTF8String(lowered_one);
            width = lowered_one.size();
        }
        if (!found && at < lowered_at + width) found = index;
        lowered_at += width;
    }
    if (found && lowered_at == lowered.size()) return *found;
    return footage_char_count(lowered.substr(0, std::min(at, lowered.size())));
}

// The transcript as stored around a match found at byte `at` of its lowered
// form: from 61 characters before the match to the token's length in bytes
// plus 60 characters after the match's first character, trimmed, with "…"
// at each end that cuts the transcript.
std::string footage_excerpt(std::string_view stored, std::string_view lowered, std::size_t at,
                            std::size_t token_bytes) {
    const std::size_t index = footage_stored_index(stored, lowered, at);
    const std::size_t first = index > 61 ? index - 61 : 0;
    const std::size_t begin = footage_char_offset(stored, first);
    const std::size_t end = footage_char_offset(stored, index + token_bytes + 60);
    std::string out;
    if (begin > 0) out += "\u2026";
    out += utils::trim_unicode_space(stored.substr(begin, end - begin));
    if (end < stored.size()) out += "\u2026";
    return out;
}

// The confidence in hundredths, rounded with halves away from zero in
// integers: 1/2 x 0.65 + 0.35 is 0.675 exactly, which a double holds
// a hair below and would round down.
std::size_t footage_confidence_hundredths(std::size_t best, std::size_t tokens) {
    const std::size_t n = std::max<std::size_t>(tokens, 1);
    const std::size_t numerator = 65 * best + 35 * n;
    return (2 * numerator + n) / (2 * n);
}

nlohmann::json footage_optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::string footage_compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TavikError footage_refusal(std::string message) {
    return TavikError(error_kind::AgentToolRejected{std::move(message)});
}

// The first kMaxQueryTokens tokens, repeats kept as the scoring counts
// them: the scoring runs under the project's read lock, once per token and
// item.
std::vector<std::string> footage_search_tokens(std::vector<std::string> tokens) {
    if (tokens.size() > kMaxQueryTokens) tokens.resize(kMaxQueryTokens);
    return tokens;
}

}  // namespace

std::string lower_text(std::string_view text) {
    if (footage_is_ascii(text)) return utils::ascii_lower(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::vector<std::string_view> word_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    std::size_t piece_end = 0;
    const auto finish = [&] {
        if (piece_end > piece_start) pieces.push_back(text.substr(piece_start, piece_end - piece_start));
    };
    const auto size = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < size;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, size, c);
        if (c >= 0 && footage_word_character(c)) {
            if (piece_end != static_cast<std::size_t>(start)) {
                finish();
                piece_start = static_cast<std::size_t>(start);
            }
            piece_end = static_cast<std::size_t>(i);
        }
    }
    finish();
    return pieces;
}

std::vector<std::string> query_tokens(std::string_view query) {
    const std::string lowered = lower_text(query);
    std::vector<std::string> tokens;
    for (const std::string_view piece : word_pieces(lowered)) {
        if (footage_char_count(piece) >= 2 && !footage_stop_word(piece)) tokens.emplace_back(piece);
    }
    return tokens;
}

std::optional<Hit> score(const types::MediaItem& item, const std::vector<std::string>& tokens, std::string_view kind) {
    const bool visual_only = kind == "visual";
    const bool dialogue_only = kind == "dialogue";
    std::string visual;
    if (!dialogue_only) {
        std::string joined = item.file_name;
        joined += ' ';
        joined += item.clip_name.value_or("");
        joined += ' ';
        joined += item.description.value_or("");
        joined += ' ';
        joined += utils::join(item.tags, " ");
        visual = lower_text(joined);
    }
    const std::string_view transcript_raw = item.transcript ? std::string_view(*item.transcript) : std::string_view{};
    std::string transcript;
    if (!visual_only && !transcript_raw.empty()) transcript = lower_text(transcript_raw);
    Hit hit;
    hit.item = &item;
    for (const std::string& token : tokens) {
        bool matched = false;
        if (!dialogue_only && visual.find(token) != std::string::npos) {
            ++hit.visual_hits;
            matched = true;
        }
        if (!visual_only) {
            if (const std::size_t at = transcript.find(token); at != std::string::npos) {
                ++hit.dialogue_hits;
                matched = true;
                if (!hit.excerpt) hit.excerpt = footage_excerpt(transcript_raw, transcript, at, token.size());
            }
        }
        if (matched) hit.matched_tokens.push_back(token);
    }
    if (hit.visual_hits == 0 && hit.dialogue_hits == 0) return std::nullopt;
    return hit;
}

nlohmann::json occurrences(const utils::Uuid& media_id, const std::vector<const types::clip::Clip*>& clips,
                           std::optional<double> playhead, double fps) {
    nlohmann::json list = nlohmann::json::array();
    for (const types::clip::Clip* clip : clips) {
        if (clip->media_ref != media_id) continue;
        const double in = clip->timeline_in.to_seconds();
        const double out = clip->timeline_out.to_seconds();
        std::string relation = "on_timeline";
        if (playhead) {
            if (in > *playhead) {
                relation = "after_playhead";
            } else if (out <= *playhead) {
                relation = "before_playhead";
            } else {
                relation = "under_playhead";
            }
        }
        // The timecode rounds the rate itself: to whole frames a second,
        // one frame a second when it is not finite or below one.
        list.push_back({{"clip_id", clip->id.to_string()},
                        {"track_id", clip->track_id.to_string()},
                        {"timeline_sec", in},
                        {"timecode", types::timecode::format(in, fps)},
                        {"duration_sec", clip->duration().to_seconds()},
                        {"relation", std::move(relation)}});
    }
    return list;
}

nlohmann::json footage_hit_row(const Hit& hit, const std::vector<const types::clip::Clip*>& clips,
                               std::optional<double> playhead, double fps, const std::vector<std::string>& tokens) {
    const types::MediaItem& item = *hit.item;
    // Only something heard confirms what an item is: a description can
    // only say what it looks like.
    const std::size_t cap = hit.dialogue_hits > 0 ? 100 : 70;
    const std::size_t hundredths =
        std::min(cap, footage_confidence_hundredths(std::max(hit.visual_hits, hit.dialogue_hits), tokens.size()));
    const double confidence = static_cast<double>(hundredths) / 100.0;
    std::string evidence = hit.excerpt ? "transcript: \"" + *hit.excerpt + "\""
                                       : fmt::format("matched {} in name/description/tags",
                                                     utils::join(hit.matched_tokens, ", "));
    nlohmann::json found = occurrences(item.id, clips, playhead, fps);
    nlohmann::json next = nullptr;
    for (const auto& occurrence : found) {
        if (occurrence["relation"] == "after_playhead") {
            next = occurrence["timeline_sec"];
            break;
        }
    }
    nlohmann::json preview = nullptr;
    if (item.description) {
        const std::string_view text = *item.description;
        preview = std::string(text.substr(0, footage_char_offset(text, kDescriptionPreview)));
    }
    return {{"media_id", item.id.to_string()},
            {"file_name", item.file_name},
            {"clip_name", footage_optional_text(item.clip_name)},
            {"duration_sec", std::isfinite(item.media_info.duration) ? nlohmann::json(item.media_info.duration)
                                                                     : nlohmann::json(nullptr)},
            {"matched_tokens", hit.matched_tokens},
            {"visual_hits", hit.visual_hits},
            {"dialogue_hits", hit.dialogue_hits},
            {"evidence", std::move(evidence)},
            {"confidence", confidence},
            {"identity_is_a_guess", hit.dialogue_hits == 0},
            {"description_preview", std::move(preview)},
            {"tags", item.tags},
            {"transcript_has_timestamps", false},
            {"timeline_occurrences", std::move(found)},
            {"next_occurrence_after_playhead_sec", std::move(next)}};
}

Result<std::size_t> cursor_offset(const std::optional<std::string>& cursor) {
    if (!cursor) return 0;
    constexpr std::string_view prefix = "offset:";
    const std::string_view text = *cursor;
    const std::string_view digits = text.starts_with(prefix) ? text.substr(prefix.size()) : std::string_view{};
    // What `next_cursor` writes: a plain decimal, no sign, no leading zero.
    bool handed_out = !digits.empty() && digits.size() <= 19 && (digits == "0" || digits.front() != '0') &&
                      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::size_t value = 0;
    if (handed_out) {
        for (char c : digits) value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!handed_out) {
        const std::size_t shown = footage_char_offset(text, 40);
        return std::unexpected(footage_refusal(
            fmt::format("cursor \"{}{}\" was not handed out by this tool; pass the next_cursor of an earlier "
                        "answer, or no cursor for the first page",
                        text.substr(0, shown), shown < text.size() ? "\u2026" : "")));
    }
    return value;
}

Result<std::string> search_in(const types::ProjectState& project, const SearchFootageArgs& args) {
    const std::string scope = args.scope.value_or("all");
    const std::string kind = args.kind.value_or("any");
    std::size_t page = args.limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*args.limit, kMaxPage)) : kDefaultPage;
    page = std::max<std::size_t>(page, 1);

    const types::Sequence* sequence = nullptr;
    if (auto active = focus::active_sequence(project)) sequence = *active;
    std::vector<const types::clip::Clip*> clips;
    double fps = 30;
    if (sequence != nullptr) {
        clips = focus::media_clips_in_order(*sequence);
        fps = sequence->fps;
    }
    const std::optional<double> playhead = args.focus ? args.focus->playhead_sec : std::nullopt;
    const Result<std::size_t> offset_read = cursor_offset(args.cursor);
    if (!offset_read) return std::unexpected(offset_read.error());
    if (args.query && args.query->size() > kMaxQueryBytes) {
        return std::unexpected(footage_refusal(
            fmt::format("query is too long: {} bytes, at most {}; pass a few words", args.query->size(), kMaxQueryBytes)));
    }
    std::string working = args.query.value_or("");
    std::set<utils::Uuid> excluded;
    for (const std::string& id : args.exclude_media_ids) {
        if (auto parsed = utils::Uuid::parse(id)) excluded.insert(*parsed);
    }

    nlohmann::json anchor = nullptr;
    if (args.from_playhead_clip) {
        if (sequence == nullptr || !playhead) {
            return std::unexpected(footage_refusal("from_playhead_clip needs an active sequence and a playhead position"));
        }
        const types::clip::Clip* under = nullptr;
        for (const types::clip::Clip* clip : clips) {
            if (clip->timeline_in.to_seconds() <= *playhead && *playhead < clip->timeline_out.to_seconds()) {
                under = clip;
                break;
            }
        }
        if (under == nullptr) return std::unexpected(footage_refusal(fmt::format("no clip under the playhead at {:.3f}s", *playhead)));
        const auto media = std::find_if(project.media_items.begin(), project.media_items.end(),
                                        [&](const types::MediaItem& m) { return m.id == under->media_ref; });
        if (media == project.media_items.end()) {
            return std::unexpected(footage_refusal("the clip under the playhead has no media item"));
        }
        const std::string text = media->description.value_or("") + " " + utils::join(media->tags, " ");
        if (utils::trim_unicode_space(text).empty()) {
            return std::unexpected(footage_refusal(fmt::format(
                "media {} has no description or tags yet; describe it first or pass a query", media->file_name)));
        }
        working += " ";
        working += text;
        excluded.insert(media->id);
        anchor = {{"clip_id", under->id.to_string()},
                  {"media_id", media->id.to_string()},
                  {"file_name", media->file_name},
                  {"description", footage_optional_text(media->description)},
                  {"tags", media->tags}};
    }

    const std::vector<std::string> tokens = footage_search_tokens(query_tokens(working));
    if (tokens.empty()) return std::unexpected(footage_refusal("empty query: pass words to match or from_playhead_clip"));

    std::vector<Hit> hits;
    for (const types::MediaItem& item : project.media_items) {
        if (excluded.contains(item.id)) continue;
        auto hit = score(item, tokens, kind);
        if (!hit) continue;
        if (scope != "media_bin" && scope != "all") {
            const bool after_only = scope == "timeline_after_playhead";
            const bool used = std::any_of(clips.begin(), clips.end(), [&](const types::clip::Clip* clip) {
                if (clip->media_ref != item.id) return false;
                return !after_only || !playhead || clip->timeline_in.to_seconds() > *playhead;
            });
            if (!used) continue;
        }
        hits.push_back(std::move(*hit));
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        const std::size_t left = a.visual_hits + 2 * a.dialogue_hits;
        const std::size_t right = b.visual_hits + 2 * b.dialogue_hits;
        if (left != right) return left > right;
        return a.item->file_name < b.item->file_name;
    });

    const std::size_t total = hits.size();
    const std::size_t offset = *offset_read;
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = offset; i < total && rows.size() < page; ++i) {
        rows.push_back(footage_hit_row(hits[i], clips, playhead, fps, tokens));
    }
    const std::size_t returned = rows.size();
    nlohmann::json next = nullptr;
    if (offset < total && offset + returned < total) next = fmt::format("offset:{}", offset + returned);
    const nlohmann::json answer = {{"anchor", std::move(anchor)},
                                   {"hits", std::move(rows)},
                                   {"kind", kind},
                                   {"next_cursor", std::move(next)},
                                   {"note", kFootageNote},
                                   {"query_tokens", tokens},
                                   {"returned", returned},
                                   {"scope", scope},
                                   {"total_matches", total}};
    return footage_compact(answer);
}

runtime::Task<Result<std::string>> search_footage(SearchFootageArgs args, std::shared_ptr<state::app::AppState> state) {
    if (!state) co_return std::unexpected(footage_refusal("no project open"));
    auto project = co_await state->project.project.read();
    co_return search_in(*project, args);
}

}  // namespace tavik::commands::agent_tools::footage_search
