#pragma once
// The error-report journal: error reports the page asks us to keep are
// written to disk, one file per incident, before they are sent, so that a
// report survives a failed send, a restart or a crash and goes out with the
// next flush. Repeats of one incident can be folded into one record by
// their signature; the journal holds at most 100 files and 256 KiB and
// evicts by rank (unreadable and quarantined files first, then folded
// records, then the rest; oldest first). Reports the server refuses for
// good (400, 409, 413, 422) are quarantined and never sent again.
//
// All journal work of the process runs under one asynchronous lock, which
// also guards the memory of final outcomes (at most 100, this run only).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/feedback.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::feedback_outbox {

namespace fs = std::filesystem;

inline constexpr std::string_view kJournalFolder = "error-reports-v1";
inline constexpr std::size_t kMaxJournalFiles = 100;
inline constexpr std::uint64_t kMaxJournalBytes = 262'144;
inline constexpr std::size_t kMaxRememberedOutcomes = 100;
inline constexpr std::size_t kMaxSignatureChars = 240;

// One journal file: the report's keys first, then the journal's own.
struct Record : FeedbackInput {
    std::uint64_t attempts = 1;  // a file without the key counts as attempted
    bool quarantined = false;
    bool coalesce = false;
    std::optional<std::uint16_t> rejection_status;

    friend bool operator==(const Record&, const Record&) = default;
};

struct TerminalOutcome {
    bool accepted = true;
    std::uint16_t status = 0;  // the refusal's status when not accepted
    friend bool operator==(const TerminalOutcome&, const TerminalOutcome&) = default;
};

// Oldest first, one entry per path.
struct OutcomeMemory {
    std::vector<std::pair<fs::path, TerminalOutcome>> entries;
};

struct FlushOutcome {
    std::vector<std::string> accepted;
    std::vector<std::string> rejected;
    friend bool operator==(const FlushOutcome&, const FlushOutcome&) = default;
};

// "error-reports-v1" in the application's data folder; touches nothing.
std::expected<fs::path, ServerError> outbox_dir();

// The incident id, which must be 32 lower-case hex digits of a version-4
// UUID.
std::expected<std::string, ServerError> report_id(const FeedbackInput& input);
std::expected<fs::path, ServerError> report_path(const fs::path& dir, const FeedbackInput& input);

// "<event>|<tool>|<normalised message>", at most 240 characters: URLs,
// hex runs and digit runs of the message are replaced by "#url", "#hex"
// and "#".
std::string signature(const FeedbackInput& input);
bool same_signature(const FeedbackInput& a, const FeedbackInput& b);

// 400, 409, 413 and 422 are final refusals.
bool is_terminal_status(std::uint16_t status);
ServerError terminal_error(std::uint16_t status);

void remember_result(OutcomeMemory& memory, const fs::path& path, const std::expected<void, ServerError>& result);
std::optional<TerminalOutcome> cached_outcome(const OutcomeMemory& memory, const fs::path& path);

// The journal's files ("*.json"), sorted; a missing folder is empty.
std::expected<std::vector<fs::path>, ServerError> paths_at(const fs::path& dir);
std::expected<Record, ServerError> read_record(const fs::path& path);
// Deletes files by rank until the journal, `incoming` bytes more (one more
// file when above 0) and `except` left out, fits the limits.
std::expected<void, ServerError> make_room(const fs::path& dir, const std::optional<fs::path>& except,
                                           std::uint64_t incoming);
runtime::Task<std::expected<void, ServerError>> save_record(fs::path dir, fs::path path, Record record);

// One attempt to send one record; the caller holds the journal lock.
runtime::Task<std::expected<void, ServerError>> send_record(OutcomeMemory& memory, const TavikServerClient& client,
                                                            fs::path path, Record record);
// The whole journaled submit of one error report.
runtime::Task<std::expected<void, ServerError>> submit_coalescing_at(fs::path dir, const TavikServerClient& client,
                                                                     FeedbackInput input, bool coalesce);
// Sends everything pending; stops at the first retryable failure.
runtime::Task<std::expected<FlushOutcome, ServerError>> flush_at(fs::path dir, const TavikServerClient& client);

}  // namespace tavik::server::feedback_outbox

template <>
struct tavik::json::Codec<tavik::server::feedback_outbox::Record>
    : tavik::json::Record<tavik::server::feedback_outbox::Record, "Record"> {
    using R = tavik::server::feedback_outbox::Record;
    static constexpr auto fields = std::tuple_cat(
        tavik::json::Codec<tavik::server::FeedbackInput>::fields,
        std::tuple{
            field<"_outbox_attempts">(&R::attempts).with_default(),
            field<"_outbox_quarantined">(&R::quarantined).with_default(),
            field<"_outbox_coalesce">(&R::coalesce).with_default(),
            field<"_outbox_rejection_status">(&R::rejection_status).skip_if_absent(),
        });
};

template <>
struct tavik::json::Codec<tavik::server::feedback_outbox::FlushOutcome>
    : tavik::json::Record<tavik::server::feedback_outbox::FlushOutcome, "FlushOutcome"> {
    using F = tavik::server::feedback_outbox::FlushOutcome;
    static constexpr auto fields = std::tuple{field<"accepted">(&F::accepted), field<"rejected">(&F::rejected)};
};

// Compiled once, in feedback_outbox.cpp.
TAVIK_JSON_EXTERN(tavik::server::feedback_outbox::Record);
TAVIK_JSON_EXTERN(tavik::server::feedback_outbox::FlushOutcome);
