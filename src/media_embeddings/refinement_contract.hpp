#pragma once
// The contract "learned-asr-pair-v1" between a search and the background
// reranker: a request carries the query and up to three result windows with
// their transcripts; a receipt carries one relevance score per window with
// the two logits it came from. The reranker's own module
// (`worker_refinement_contract.py`, carried beside this one) checks the same
// rules, so a request either end refuses is never run, hashed or stored.
//
// Nothing is repaired: a value too long, blank or holding the reranker's
// chat-control markers makes the whole request invalid instead of being cut
// or rewritten, because a changed text would be scored as if it were the
// original.
//
// The canonical encoding is what the worker receives on one line, and its
// SHA-256 is the request id that keys the job queue and binds a receipt to
// its request: compact JSON, keys in table order, `project_id` null when
// there is none, numbers in the JSON layer's shortest form. The same request
// always encodes to the same bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "media_embeddings/error.hpp"

namespace tavik::media_embeddings::refinement_contract {

inline constexpr std::string_view CONTRACT = "learned-asr-pair-v1";
// The longest request line, without its line feed, the worker accepts.
inline constexpr std::size_t kRequestLimit = 65536;

inline constexpr std::string_view kInvalidRequest = "Invalid original refinement request";
inline constexpr std::string_view kRequestTooLong = "Refinement request exceeds protocol limit";
inline constexpr std::string_view kMismatchedReceipt = "Mismatched actual refinement receipt";

struct Scope {
    std::optional<std::string> project_id;
    std::string created_at;
    friend bool operator==(const Scope&, const Scope&) = default;
};

struct Candidate {
    std::uint64_t slot = 0;
    std::string media_id;
    std::string fingerprint;
    std::int64_t generation = 0;
    double source_in = 0;
    double source_out = 0;
    std::string text;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct Request {
    std::string contract{CONTRACT};
    std::string query;
    Scope scope;
    std::vector<Candidate> candidates;

    // Validates, then the canonical bytes. Invalid kInvalidRequest or
    // kRequestTooLong; Json when it cannot be written.
    Expected<std::string> encoded() const;
    // Lowercase hexadecimal SHA-256 of `encoded`; fails as it does.
    Expected<std::string> id() const;

    // Strict: unknown, duplicate and missing keys and wrong types are Json
    // errors naming "struct Request" and its parts. Not validated.
    static Expected<Request> read(std::string_view text);
    friend bool operator==(const Request&, const Request&) = default;
};

struct Score {
    std::uint64_t slot = 0;
    double score = 0;
    double yes_logit = 0;
    double no_logit = 0;
    friend bool operator==(const Score&, const Score&) = default;
};

struct Receipt {
    std::string input_sha256;
    std::vector<Score> scores;
    std::uint64_t generated_tokens = 0;
    bool vision_loaded = false;
    bool native_close_completed = false;

    // Invalid kMismatchedReceipt unless this answers `request`; the
    // request's own encoding error unchanged.
    Expected<void> validate(const Request& request) const;

    static Expected<Receipt> read(std::string_view text);
    static Expected<Receipt> from_value(const nlohmann::json& value);
    // Compact, keys in table order, for storage.
    Expected<std::string> text() const;
    friend bool operator==(const Receipt&, const Receipt&) = default;
};

// The relevance of a pair of final-token logits, in [0, 1]; each branch
// keeps the exponential from overflowing.
double relevance(double yes_logit, double no_logit);

// The reranker's own rules, as the worker's module: written beside the
// reranker worker before every start.
std::string_view worker_script();  // worker_refinement_contract.py

}  // namespace tavik::media_embeddings::refinement_contract
