#include "media_embeddings/search.hpp"

#include "media_embeddings/background.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_media.hpp"
#include "commands/media_embeddings/lookup.hpp"
#include "media_embeddings/checkpoint.hpp"
#include "media_embeddings/refinement.hpp"
#include "media_embeddings/refinement_activity.hpp"
#include "media_embeddings/refinement_membership.hpp"
#include "media_embeddings/refinement_wait.hpp"
#include "media_embeddings/runtime.hpp"
#include "media_embeddings/search_intent.hpp"
#include "media_embeddings/timing.hpp"
#include "state/app/app_state.hpp"
#include "types/media.hpp"
#include "types/media_bin.hpp"
#include "types/project.hpp"
#include "utils/file_identity.hpp"
#include "utils/json/value.hpp"
#include "utils/path_components.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace tavik::media_embeddings::search {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Medium = std::optional<search_intent::RequestedMediumValue>;

namespace {

constexpr std::size_t kTextCut = 300;
constexpr std::string_view kProgressStage = "Analyzing speech";
constexpr std::string_view kSemanticNote =
    "Similarity ranks candidates; it is not confidence. Generated transcripts are unverified ASR and can be wrong. "
    "Partial indexes search only committed windows. source_in/source_out are up-to-thirty-second source windows, "
    "not exact event boundaries. Video uses at most eight sampled frames and accompanying audio. "
    "get_media/look_at_media to inspect before editing.";
constexpr std::string_view kKeywordNote =
    "Local semantic search is not indexed yet. Analyze media in the Media Bin. Legacy description matches only.";

TavikError rejected(std::string text) { return error_kind::AgentToolRejected{std::move(text)}; }
TavikError message_error(std::string text) { return EmbeddingError::invalid(std::move(text)).to_tavik(); }
TavikError project_changed() { return message_error("Active project changed during search"); }

// The keyword search's answer; the parser's message when it is not a JSON
// object.
std::expected<json, std::string> parse_object(const std::string& text) {
    try {
        json value = json::parse(text);
        if (!value.is_object()) return std::unexpected("keyword search answer is not a JSON object");
        return value;
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The first `count` characters of UTF-8 text, and whether any were left
// out.
std::pair<std::string, bool> cut(std::string_view text, std::size_t count) {
    std::string shown = commands::agent_tools::tools_media::first_characters(text, count);
    const bool truncated = shown.size() < text.size();
    return {std::move(shown), truncated};
}

// A single-precision score as the decimal it prints as, so 0.9f is written
// 0.9 and not 0.8999999761581421.
double decimal_of(float value) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
}

// Highest first in the IEEE 754 total order; stable.
template <class T, class Key>
void sort_descending(std::vector<T>& entries, Key key) {
    std::stable_sort(entries.begin(), entries.end(), [&](const T& a, const T& b) {
        return std::strong_order(key(a), key(b)) == std::strong_ordering::greater;
    });
}

// Which project the window shows, read as the background indexer reads it.
using Identity = background::Scope;

tavik::runtime::Task<bool> same_project(state::app::AppState& state, Identity identity) {
    co_return co_await background::scope(state) == identity;
}

tavik::runtime::Task<std::vector<types::MediaItem>> media_bin(state::app::AppState& state) {
    auto items = co_await commands::media_embeddings::current_media(state);
    std::erase_if(items, [](const types::MediaItem& item) { return !types::media::is_media_bin_item(item); });
    co_return items;
}

struct Indexed {
    types::MediaItem item;
    std::string key;
    checkpoint::Progress progress;
};

struct Matched {
    types::MediaItem item;
    std::string key;
    checkpoint::Match match;
};

bool complete(const checkpoint::Progress& p) { return p.completed == p.total && p.segments != 0; }

json result_item(const Matched& m) {
    const auto& match = m.match;
    json windows = json::array();
    for (const auto& w : match.windows) {
        windows.push_back({{"modality", w.modality},
                           {"score", decimal_of(w.score)},
                           {"source_in", w.source_in},
                           {"source_out", w.source_out}});
    }
    json item = {{"media_id", m.item.id.to_string()},
                 {"file_name", m.item.file_name},
                 {"duration_sec", m.item.media_info.duration},
                 {"description", cut(m.item.description.value_or(""), kTextCut).first},
                 {"source_in", match.segment.source_in},
                 {"source_out", match.segment.source_out},
                 {"modality", match.segment.modality},
                 {"score", decimal_of(match.score)},
                 {"candidate_windows", std::move(windows)},
                 {"index_complete", complete(match.progress)},
                 {"speech_index_complete", match.progress.speech_ready},
                 {"indexed_windows", match.progress.completed},
                 {"total_windows", match.progress.total}};
    if (match.transcript) {
        auto [text, truncated] = cut(match.transcript->text, kTextCut);
        item["generated_transcript"] = {{"text", std::move(text)},
                                        {"truncated", truncated},
                                        {"language", match.transcript->language},
                                        {"verified", false},
                                        {"origin", "local-asr"}};
    }
    return item;
}

const Matched* matched_by_id(const std::vector<Matched>& matched, const json& media_id) {
    if (!media_id.is_string()) return nullptr;
    auto id = utils::Uuid::parse(media_id.get<std::string>());
    if (!id) return nullptr;
    for (const auto& m : matched) {
        if (m.item.id == *id) return &m;
    }
    return nullptr;
}

// The first three results whose media has a transcript in its best window.
std::vector<refinement_contract::Candidate> candidates_of(const json& results, const std::vector<Matched>& matched) {
    std::vector<refinement_contract::Candidate> out;
    for (std::size_t slot = 0; slot < kRefinementSlots && slot < results.size(); ++slot) {
        const Matched* m = matched_by_id(matched, results[slot].value("media_id", json()));
        if (m == nullptr || !m->match.transcript) continue;
        out.push_back({slot, m->item.id.to_string(), m->key, m->match.generation, m->match.segment.source_in,
                       m->match.segment.source_out, m->match.transcript->text});
    }
    return out;
}

json semantic_answer(json results, json refinement, std::size_t indexed, std::size_t total_media, std::size_t partial,
                     std::size_t total_matches) {
    const std::size_t count = results.size();
    return {{"results", std::move(results)},
            {"count", count},
            {"retrieval", "local-semantic"},
            {"refinement", std::move(refinement)},
            {"indexed_media", indexed},
            {"total_media", total_media},
            {"partial_indexed_media", partial},
            {"total_matches", total_matches},
            {"omitted", total_matches > count ? total_matches - count : 0},
            {"note", kSemanticNote}};
}

json query_request(const std::string& query) { return {{"query", query}}; }

}  // namespace

std::vector<Fused> fuse(std::vector<json> semantic, const json& keyword,
                        const std::function<bool(const std::string& media_id)>& usable) {
    std::vector<Fused> fused;
    fused.reserve(semantic.size());
    for (std::size_t r = 0; r < semantic.size(); ++r) {
        fused.push_back({1.0 / (static_cast<double>(r) + kReciprocalRank + 1), std::move(semantic[r])});
    }
    if (keyword.is_object() && keyword.contains("results") && keyword["results"].is_array()) {
        std::size_t k = 0;
        for (const auto& element : keyword["results"]) {
            // Every element takes its keyword position, used or not.
            const double c = 1.0 / (static_cast<double>(k++) + kReciprocalRank + 1);
            const json* media_id = element.is_object() && element.contains("media_id") ? &element["media_id"] : nullptr;
            if (media_id == nullptr || !media_id->is_string()) continue;
            auto id = utils::Uuid::parse(media_id->get<std::string>());
            if (!id || !usable(id->to_string())) continue;
            auto same = std::find_if(fused.begin(), fused.end(), [&](const Fused& f) {
                return f.item.contains("media_id") && f.item["media_id"] == *media_id;
            });
            if (same != fused.end()) {
                same->score += c;
                same->item["match"] = "semantic-and-keyword";
            } else {
                json copy = element;
                copy["match"] = "legacy-keyword";
                fused.push_back({c, std::move(copy)});
            }
        }
    }
    sort_descending(fused, [](const Fused& f) { return f.score; });
    return fused;
}

void apply_refinement(json& results, const refinement_contract::Receipt& receipt) {
    if (!results.is_array()) return;
    const json former = results;
    std::vector<refinement_contract::Score> sorted = receipt.scores;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const auto order = std::strong_order(a.score, b.score);
        if (order != std::strong_ordering::equal) return order == std::strong_ordering::greater;
        return a.slot < b.slot;
    });
    for (std::size_t k = 0; k < receipt.scores.size() && k < sorted.size(); ++k) {
        const std::uint64_t target = receipt.scores[k].slot;
        const std::uint64_t source = sorted[k].slot;
        if (target >= results.size() || source >= former.size()) continue;
        json entry = former[source];
        entry["refinement"] = {{"evidence", "asr-pair"}, {"rank_score", sorted[k].score}, {"verified", false}};
        results[target] = std::move(entry);
    }
}

tavik::runtime::Task<Result<std::string>> search_with_progress(platform::AppHandle& app, state::app::AppState& state,
                                                               std::string query, std::optional<ToolCtx> tool) {
    const auto cancelled = [&] { return tool && tool->is_cancelled(); };
    if (cancelled()) co_return std::unexpected(rejected("cancelled by user"));
    auto activity = refinement_activity::enter();
    const auto total_phase = timing::Phase::start("search", "search_total");

    const std::string trimmed(utils::trim_unicode_space(query));
    if (trimmed.empty()) co_return std::unexpected(message_error("Search query is empty"));
    const Medium medium = search_intent::RequestedMedium::from_query(trimmed);

    const Identity identity = co_await background::scope(state);
    const std::vector<types::MediaItem> list_a = co_await media_bin(state);
    auto where = commands::media_embeddings::locations(app);
    if (!where) co_return std::unexpected(std::move(where.error()));
    const fs::path runtime_root = where->runtime;
    const fs::path checkpoints = where->checkpoints;

    std::vector<Indexed> indexed;
    bool ready = false;
    {
        const auto phase = timing::Phase::start("search", "search_candidates");
        auto work = [items = list_a, checkpoints] {
            std::vector<Indexed> out;
            for (const auto& item : items) {
                if (item.is_offline) continue;
                auto key = utils::file_identity::file_key(item.file_path);
                if (!key) continue;
                auto progress = checkpoint::status(checkpoints, *key);
                if (progress && progress->searchable) out.push_back({item, *key, *progress});
            }
            return out;
        };
        indexed = co_await tavik::runtime::spawn_blocking(std::move(work));
        // The readiness check reads the runtime's receipt from disk.
        auto check = [runtime_root] { return runtime::ready(runtime_root); };
        ready = co_await tavik::runtime::spawn_blocking(std::move(check));
    }

    if (!ready || indexed.empty()) {
        auto keyword = co_await commands::agent_tools::tools_media::search_media_filtered(state, trimmed, medium);
        if (!keyword) co_return std::unexpected(std::move(keyword.error()));
        if (!co_await same_project(state, identity)) co_return std::unexpected(project_changed());
        auto parsed = parse_object(*keyword);
        if (!parsed) co_return std::unexpected(TavikError::internal(std::move(parsed.error())));
        json answer = std::move(*parsed);
        if (cancelled()) co_return std::unexpected(rejected("cancelled by user"));
        answer["retrieval"] = "legacy-keyword";
        answer["indexed_media"] = indexed.size();
        answer["total_media"] = list_a.size();
        answer["note"] = kKeywordNote;
        co_return compact(answer);
    }

    auto embedded = co_await runtime::embed_window(runtime_root, query_request(trimmed));
    if (!embedded) co_return std::unexpected(embedded.error().to_tavik());
    const std::vector<float> vector = std::move(embedded->vector);

    json keyword;
    if (auto text = co_await commands::agent_tools::tools_media::search_media_filtered(state, trimmed, medium)) {
        if (auto parsed = parse_object(*text)) keyword = std::move(*parsed);
    }

    if (!co_await same_project(state, identity)) co_return std::unexpected(project_changed());
    std::vector<Matched> found;
    {
        const auto phase = timing::Phase::start("search", "search_vectors");
        auto work = [entries = indexed, checkpoints, vector] {
            std::vector<Matched> out;
            for (const auto& entry : entries) {
                if (auto match = checkpoint::best_with_speech(checkpoints, entry.key, vector)) {
                    out.push_back({entry.item, entry.key, std::move(*match)});
                }
            }
            return out;
        };
        found = co_await tavik::runtime::spawn_blocking(std::move(work));
    }
    const std::vector<types::MediaItem> list_b = co_await media_bin(state);
    if (!co_await same_project(state, identity)) co_return std::unexpected(project_changed());

    // Only media still listed, online and at the same path were ranked.
    std::vector<Matched> matched;
    for (auto& m : found) {
        const bool current = std::any_of(list_b.begin(), list_b.end(), [&](const types::MediaItem& b) {
            return b.id == m.item.id && !b.is_offline && utils::same_path_components(b.file_path, m.item.file_path);
        });
        if (current) matched.push_back(std::move(m));
    }
    const std::size_t partial = static_cast<std::size_t>(std::count_if(
        matched.begin(), matched.end(), [](const Matched& m) { return !complete(m.match.progress); }));

    struct Scored {
        float score;
        json item;
    };
    std::vector<Scored> ranked;
    for (const auto& m : matched) {
        if (search_intent::satisfies(medium, m.item)) ranked.push_back({m.match.score, result_item(m)});
    }
    sort_descending(ranked, [](const Scored& s) { return s.score; });
    const std::size_t semantic_count = ranked.size();
    std::vector<json> semantic;
    semantic.reserve(ranked.size());
    for (auto& s : ranked) semantic.push_back(std::move(s.item));

    auto fused = fuse(std::move(semantic), keyword, [&](const std::string& id) {
        return std::any_of(list_b.begin(), list_b.end(), [&](const types::MediaItem& b) {
            return b.id.to_string() == id && search_intent::satisfies(medium, b);
        });
    });
    const std::size_t total_matches = std::max(semantic_count, fused.size());
    json results = json::array();
    for (std::size_t i = 0; i < fused.size() && i < kResultsKept; ++i) results.push_back(std::move(fused[i].item));

    refinement::Status status{"not-applicable", std::nullopt};
    std::optional<refinement_contract::Request> waiting_for;
    auto candidates = candidates_of(results, matched);
    if (!candidates.empty()) {
        refinement_contract::Request request;
        request.query = trimmed;
        request.scope = co_await refinement_membership::scope(state);
        request.candidates = std::move(candidates);
        std::function<bool()> is_cancelled;
        if (tool) is_cancelled = [t = *tool] { return t.is_cancelled(); };
        auto requested = co_await refinement::request(app, std::move(is_cancelled), state, runtime_root, checkpoints,
                                                      request);
        status = std::move(requested.status);
        if (requested.receipt) apply_refinement(results, *requested.receipt);
        if (status.phase == "requested") waiting_for = std::move(request);
    }

    activity.release();
    if (cancelled()) co_return std::unexpected(rejected("cancelled by user"));
    if (!co_await same_project(state, identity)) co_return std::unexpected(project_changed());

    json answer = semantic_answer(std::move(results), status.to_json(), matched.size(), list_b.size(), partial,
                                  total_matches);
    if (!tool || !waiting_for) co_return compact(answer);

    const std::size_t asked = waiting_for->candidates.size();
    tool->preview(app, kProgressStage, asked, answer);
    auto waited = co_await refinement_wait::wait(app, *tool, state, checkpoints, *waiting_for);
    if (!waited) co_return std::unexpected(std::move(waited.error()));
    if (waited->receipt) apply_refinement(answer["results"], *waited->receipt);
    answer["refinement"]["phase"] = waited->outcome;

    // The wait may have outlasted a deletion, a move out of the bin or a
    // change on disk: such results are dropped.
    const std::vector<types::MediaItem> list_c = co_await commands::media_embeddings::current_media(state);
    if (!co_await same_project(state, identity)) co_return std::unexpected(project_changed());
    struct Check {
        std::string path;
        std::string key;  // empty: the result was not ranked by meaning
    };
    std::vector<std::optional<Check>> checks;
    for (const auto& result : answer["results"]) {
        const json media_id = result.value("media_id", json());
        const auto item = !media_id.is_string() ? list_c.end()
                                                : std::find_if(list_c.begin(), list_c.end(), [&](const types::MediaItem& c) {
                                                      return types::media::is_media_bin_item(c) && !c.is_offline &&
                                                             c.id.to_string() == media_id.get<std::string>();
                                                  });
        if (item == list_c.end()) {
            checks.push_back(std::nullopt);
            continue;
        }
        const Matched* m = matched_by_id(matched, media_id);
        checks.push_back(Check{item->file_path, m != nullptr ? m->key : std::string()});
    }
    auto check_files = [checks] {
        std::vector<bool> keep;
        for (const auto& check : checks) {
            if (!check) {
                keep.push_back(false);
                continue;
            }
            if (check->key.empty()) {
                keep.push_back(true);
                continue;
            }
            auto key = utils::file_identity::file_key(check->path);
            keep.push_back(key && *key == check->key);
        }
        return keep;
    };
    const std::vector<bool> keep = co_await tavik::runtime::spawn_blocking(std::move(check_files));
    json kept = json::array();
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (keep[i]) kept.push_back(std::move(answer["results"][i]));
    }
    answer["count"] = kept.size();
    answer["results"] = std::move(kept);
    co_return compact(answer);
}

tavik::runtime::Task<Result<std::string>> find(platform::AppHandle& app, state::app::AppState& state,
                                               std::string query, ToolCtx tool) {
    co_return co_await search_with_progress(app, state, std::move(query), std::optional<ToolCtx>(std::move(tool)));
}

}  // namespace tavik::media_embeddings::search
