#pragma once
// The refinement job queue, `refinement.sqlite` in the checkpoint folder:
// one row per distinct request (keyed by `Request::id`), claimed by the
// background refinement one job at a time under a lease, its receipt kept
// in the row for later searches of the same request.
//
// The lease's attempt number is its fencing token. Claim, recovery at start
// and cancellation raise it, and release and completion change a row only
// while its attempt still equals the lease's and it is still "running", so
// a lease taken before a crash or a cancellation can never overwrite what
// came after it.
//
// Every call opens its own connection (writers wait 50 ms for the lock,
// readers not at all) and blocks: call it from a blocking worker thread,
// never on the asynchronous executor. The lookups `completed` and `state`
// answer nothing on any failure; the rest answer `EmbeddingError`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "media_embeddings/error.hpp"
#include "media_embeddings/refinement_contract.hpp"

namespace tavik::media_embeddings::refinement_cache {

inline constexpr std::string_view FILE_NAME = "refinement.sqlite";
// Rows kept at most; only finished rows are pruned to make room.
inline constexpr std::int64_t kRowLimit = 256;
// A stored receipt longer than this counts as absent.
inline constexpr std::int64_t kResponseLimit = 16384;

struct Lease {
    std::string id;
    refinement_contract::Request request;
    std::int64_t attempt = 0;
};

// Milliseconds since the Unix epoch, wall clock.
Expected<std::int64_t> now();

// True when the job was inserted or a failed one queued again; false when
// the request already has a queued, running or complete row.
Expected<bool> enqueue(const std::filesystem::path& folder, const refinement_contract::Request& request);
// The most recently stamped queued job, now running under a new attempt.
Expected<std::optional<Lease>> claim(const std::filesystem::path& folder);
// Whether the lease was still valid and the receipt stored.
Expected<bool> complete(const std::filesystem::path& folder, const Lease& lease,
                        const refinement_contract::Receipt& receipt);
// Back to the queue (`requeue`) or given up; a stale lease changes nothing.
Expected<void> release(const std::filesystem::path& folder, const Lease& lease, bool requeue);
// A queued or running job fails, and any lease on it goes stale.
Expected<void> cancel(const std::filesystem::path& folder, const refinement_contract::Request& request);
// At start: jobs left running by the last run are queued again, their
// leases stale. Only when the file exists already.
Expected<void> recover(const std::filesystem::path& folder);

std::optional<refinement_contract::Receipt> completed(const std::filesystem::path& folder,
                                                      const refinement_contract::Request& request);
std::optional<std::string> state(const std::filesystem::path& folder, const refinement_contract::Request& request);

}  // namespace tavik::media_embeddings::refinement_cache
