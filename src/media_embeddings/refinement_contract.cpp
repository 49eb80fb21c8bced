#include "media_embeddings/refinement_contract.hpp"

#include <cmath>

#include "utils/hash.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

namespace rc = tavik::media_embeddings::refinement_contract;

template <>
struct tavik::json::Codec<rc::Scope> : tavik::json::Record<rc::Scope, "Scope", tavik::json::strict> {
    // An absent project id reads as none and is written as null.
    static constexpr auto fields = std::tuple{
        field<"project_id">(&rc::Scope::project_id).with_default(),
        field<"created_at">(&rc::Scope::created_at),
    };
};

template <>
struct tavik::json::Codec<rc::Candidate> : tavik::json::Record<rc::Candidate, "Candidate", tavik::json::strict> {
    using T = rc::Candidate;
    static constexpr auto fields = std::tuple{
        field<"slot">(&T::slot),
        field<"media_id">(&T::media_id),
        field<"fingerprint">(&T::fingerprint),
        field<"generation">(&T::generation),
        field<"source_in">(&T::source_in),
        field<"source_out">(&T::source_out),
        field<"text">(&T::text),
    };
};

template <>
struct tavik::json::Codec<rc::Request> : tavik::json::Record<rc::Request, "Request", tavik::json::strict> {
    using T = rc::Request;
    static constexpr auto fields = std::tuple{
        field<"contract">(&T::contract),
        field<"query">(&T::query),
        field<"scope">(&T::scope),
        field<"candidates">(&T::candidates),
    };
};

template <>
struct tavik::json::Codec<rc::Score> : tavik::json::Record<rc::Score, "Score", tavik::json::strict> {
    using T = rc::Score;
    static constexpr auto fields = std::tuple{
        field<"slot">(&T::slot),
        field<"score">(&T::score),
        field<"yes_logit">(&T::yes_logit),
        field<"no_logit">(&T::no_logit),
    };
};

template <>
struct tavik::json::Codec<rc::Receipt> : tavik::json::Record<rc::Receipt, "Receipt", tavik::json::strict> {
    using T = rc::Receipt;
    static constexpr auto fields = std::tuple{
        field<"input_sha256">(&T::input_sha256),
        field<"scores">(&T::scores),
        field<"generated_tokens">(&T::generated_tokens),
        field<"vision_loaded">(&T::vision_loaded),
        field<"native_close_completed">(&T::native_close_completed),
    };
};

namespace tavik::media_embeddings::refinement_contract {

namespace {

// The contract's text rule: not blank, within its byte limit, and free of
// the reranker's chat-control markers, which would let a transcript speak
// as the prompt.
bool fits_text_rule(std::string_view value, std::size_t limit) {
    if (utils::trim_unicode_space(value).empty() || value.size() > limit) return false;
    return value.find("<|") == std::string_view::npos && value.find("|>") == std::string_view::npos;
}

bool valid(const Request& r) {
    if (r.contract != CONTRACT) return false;
    if (!fits_text_rule(r.query, 4096)) return false;
    if (!fits_text_rule(r.scope.created_at, 128)) return false;
    if (r.scope.project_id && !fits_text_rule(*r.scope.project_id, 128)) return false;
    if (r.candidates.empty() || r.candidates.size() > 3) return false;
    for (std::size_t i = 1; i < r.candidates.size(); ++i) {
        if (r.candidates[i - 1].slot >= r.candidates[i].slot) return false;
    }
    for (const auto& c : r.candidates) {
        if (c.slot > 2) return false;
        if (!fits_text_rule(c.media_id, 128) || !fits_text_rule(c.fingerprint, 256) || !fits_text_rule(c.text, 16384)) {
            return false;
        }
        if (c.generation < 1) return false;
        if (!std::isfinite(c.source_in) || !std::isfinite(c.source_out)) return false;
        if (c.source_out - c.source_in > 30.00000001) return false;
        if (!(c.source_in < c.source_out) || c.source_in < 0) return false;
    }
    return true;
}

template <class T>
Expected<T> read_text(std::string_view text) {
    auto read = json::from_text<T>(text);
    if (!read) return std::unexpected(EmbeddingError::json(read.error().to_string()));
    return std::move(*read);
}

}  // namespace

double relevance(double yes_logit, double no_logit) {
    const double d = yes_logit - no_logit;
    if (d >= 0) return 1.0 / (1.0 + std::exp(-d));
    const double e = std::exp(d);
    return e / (1.0 + e);
}

Expected<std::string> Request::encoded() const {
    if (!valid(*this)) return invalid(std::string(kInvalidRequest));
    auto text = json::to_text(*this);
    if (!text) return std::unexpected(EmbeddingError::json(text.error().to_string()));
    if (text->size() > kRequestLimit) return invalid(std::string(kRequestTooLong));
    return std::move(*text);
}

Expected<std::string> Request::id() const {
    auto bytes = encoded();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return utils::sha256_hex(*bytes);
}

Expected<Request> Request::read(std::string_view text) { return read_text<Request>(text); }

Expected<void> Receipt::validate(const Request& request) const {
    auto id = request.id();
    if (!id) return std::unexpected(std::move(id.error()));
    const auto mismatched = [] { return invalid(std::string(kMismatchedReceipt)); };
    if (input_sha256 != *id) return mismatched();
    if (generated_tokens != 0 || vision_loaded || !native_close_completed) return mismatched();
    if (scores.size() != request.candidates.size()) return mismatched();
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const Score& s = scores[i];
        if (s.slot != request.candidates[i].slot) return mismatched();
        if (!std::isfinite(s.yes_logit) || !std::isfinite(s.no_logit)) return mismatched();
        if (!std::isfinite(s.score) || s.score < 0 || s.score > 1) return mismatched();
        if (std::fabs(s.score - relevance(s.yes_logit, s.no_logit)) > 1e-12) return mismatched();
    }
    return {};
}

Expected<Receipt> Receipt::read(std::string_view text) { return read_text<Receipt>(text); }

Expected<Receipt> Receipt::from_value(const nlohmann::json& value) {
    auto read = json::from_value<Receipt>(value);
    if (!read) return std::unexpected(EmbeddingError::json(read.error().to_string()));
    return std::move(*read);
}

Expected<std::string> Receipt::text() const {
    auto text = json::to_text(*this);
    if (!text) return std::unexpected(EmbeddingError::json(text.error().to_string()));
    return std::move(*text);
}

}  // namespace tavik::media_embeddings::refinement_contract
