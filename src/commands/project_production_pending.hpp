#pragma once
// Team Production edits that wait on this device, and their replay.
//
// One store file per project (beside the sign-in credentials, see
// project_production_offline for its path) keeps, per account and server,
// the last board the server answered and the edits made since, oldest
// first. The board shown while edits wait is that board with the edits laid
// over it (`overlay`). Every writing operation holds
// device_waiting_file::LOCK for its whole read-change-write and never
// across a server call.
//
// The replay (`replay_at`) reads its queue once, without the lock, and
// sends one edit at a time through a `ProductionServer`; each outcome is
// written back by id, so edits kept meanwhile are left for the next replay
// (they do follow the edits this one sends).
// It relies on the project sync flush running one replay per project at a
// time: two replays of one store at once would both send its edits.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "tavik-production-contract/models/document.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project_production_pending {

using production_contract::ProductionCommitResult;
using production_contract::ProductionDocumentSnapshot;

// The account an entry belongs to: the signed-in user's id and the server
// origin (base URL without trailing "/"), compared as text.
struct AccountKey {
    std::string account_id;
    std::string server_origin;
    friend bool operator==(const AccountKey&, const AccountKey&) = default;
};

struct LastBoard {
    std::string account_id;
    std::string server_origin;
    ProductionDocumentSnapshot snapshot;
    friend bool operator==(const LastBoard&, const LastBoard&) = default;
};

struct WaitingEdit {
    std::string id;  // version-4 UUID, hyphenated lower case
    std::string account_id;
    std::string server_origin;
    bool review = false;  // sent to the reviews endpoint
    nlohmann::json body;  // as the command built it
    json::UtcDateTime saved_at{};
    std::optional<std::string> failed;  // present: refused by the server, no longer shown
    friend bool operator==(const WaitingEdit&, const WaitingEdit&) = default;
};

struct Stored {
    std::vector<LastBoard> boards;
    std::vector<WaitingEdit> waiting;
    friend bool operator==(const Stored&, const Stored&) = default;
};

inline constexpr std::string_view kWaitingProductionLabel = "waiting Team Production edits";
inline constexpr std::string_view kLockedMessage = "Team Production edits are locked";
inline constexpr std::string_view kNotOnDeviceMessage = "This Production board is not on this device yet";
inline constexpr std::string_view kReadBackMessage = "the board could not be read back to merge";
inline constexpr std::string_view kChangedAgainMessage = "a teammate changed it again while this device was merging";

// The class of a failed production server call.
struct Refusal {
    enum class Kind { Conflict, Wait, Refused };
    Kind kind = Kind::Refused;
    std::string text;  // the reason (Wait) or the message (Refused)
    // Refused because the server already holds a commit of that id. Outside
    // a replay that is a refusal like any other; a replay resends an edit
    // whose earlier answer was lost, so there it means the edit went up.
    bool repeated_commit = false;

    static Refusal conflict() { return {Kind::Conflict, {}}; }
    static Refusal wait(std::string reason) { return {Kind::Wait, std::move(reason)}; }
    static Refusal refused(std::string message) { return {Kind::Refused, std::move(message)}; }
    static Refusal repeated(std::string message) { return {Kind::Refused, std::move(message), true}; }
    bool is(Kind k) const { return kind == k; }
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The replay's access to the server. A board that cannot be read or
// checked is answered by `head` as Refusal::Wait with its message.
class ProductionServer {
public:
    virtual ~ProductionServer() = default;
    virtual runtime::Task<std::expected<ProductionCommitResult, Refusal>> commit(nlohmann::json body,
                                                                                bool review) = 0;
    virtual runtime::Task<std::expected<ProductionDocumentSnapshot, Refusal>> head() = 0;
};

namespace outcome {
struct Sent {
    ProductionDocumentSnapshot board;
    nlohmann::json committed;
};
struct Merged {
    ProductionDocumentSnapshot board;
    std::optional<nlohmann::json> refused_body;
    std::vector<std::string> messages;
    std::optional<nlohmann::json> committed;
};
struct Held {
    std::string reason;
    std::optional<nlohmann::json> replacement;
};
struct Failed {
    std::string message;
};
// The server already held the commit (its earlier answer was lost): the
// edit went up. The board is the one read back, when it could be read.
struct Delivered {
    std::optional<ProductionDocumentSnapshot> board;
    nlohmann::json committed;
};
}  // namespace outcome
using Outcome = std::variant<outcome::Sent, outcome::Merged, outcome::Held, outcome::Failed, outcome::Delivered>;

// ---- the store ------------------------------------------------------------

std::expected<Stored, std::string> read_at(const std::filesystem::path& path);

std::expected<void, std::string> remember_at(const std::filesystem::path& path, const AccountKey& key,
                                             const ProductionDocumentSnapshot& snapshot);
std::expected<ProductionDocumentSnapshot, std::string> keep_at(const std::filesystem::path& path,
                                                               const AccountKey& key, bool review,
                                                               const nlohmann::json& body,
                                                               json::UtcDateTime saved_at);
ProductionDocumentSnapshot overlay(const std::vector<WaitingEdit>& waiting, const AccountKey& key,
                                   const ProductionDocumentSnapshot& base);
// Brings the queue and, in one locked read-modify-write of the file, every
// stored edit of the key still shown (also those kept while the replay ran,
// which are in no queue yet) up to the revisions `committed` made.
std::expected<void, std::string> follow_at(const std::filesystem::path& path, const AccountKey& key,
                                           const nlohmann::json& committed, const ProductionDocumentSnapshot& board,
                                           std::vector<WaitingEdit>& queue);
// An import the server applied while edits of the key wait: its board
// becomes the last board (as `remember_at` keeps one), the waiting edits
// follow it (`committed` is the import as operations), and the answer is
// that board with the waiting edits over it. The import thus goes ahead of
// them on the device as it did on the server.
std::expected<ProductionDocumentSnapshot, std::string> imported_at(const std::filesystem::path& path,
                                                                   const AccountKey& key,
                                                                   const nlohmann::json& committed,
                                                                   const ProductionDocumentSnapshot& snapshot);
std::expected<void, std::string> edit(const std::filesystem::path& path, std::string_view id,
                                      const Outcome& outcome);

// ---- the replay -----------------------------------------------------------

runtime::Task<Outcome> send(WaitingEdit edit, ProductionServer& server);

struct Replayed {
    std::optional<ProductionDocumentSnapshot> newest;
    std::optional<std::string> stop;  // a reason to wait, or the store's failure
};
runtime::Task<Replayed> replay_at(std::filesystem::path path, AccountKey key, ProductionServer& server);

}  // namespace tavik::commands::project_production_pending

template <>
struct tavik::json::Codec<tavik::commands::project_production_pending::LastBoard>
    : tavik::json::Record<tavik::commands::project_production_pending::LastBoard, "LastBoard"> {
    using R = tavik::commands::project_production_pending::LastBoard;
    static constexpr auto fields = std::tuple{
        field<"accountId">(&R::account_id),
        field<"serverOrigin">(&R::server_origin),
        field<"snapshot">(&R::snapshot),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_production_pending::WaitingEdit>
    : tavik::json::Record<tavik::commands::project_production_pending::WaitingEdit, "WaitingEdit"> {
    using R = tavik::commands::project_production_pending::WaitingEdit;
    static constexpr auto fields = std::tuple{
        field<"id">(&R::id),
        field<"accountId">(&R::account_id),
        field<"serverOrigin">(&R::server_origin),
        field<"review">(&R::review).with_default(),
        field<"body">(&R::body),
        field<"savedAt">(&R::saved_at),
        field<"failed">(&R::failed).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_production_pending::Stored>
    : tavik::json::Record<tavik::commands::project_production_pending::Stored, "Stored"> {
    using R = tavik::commands::project_production_pending::Stored;
    static constexpr auto fields = std::tuple{
        field<"boards">(&R::boards).with_default(),
        field<"waiting">(&R::waiting).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::project_production_pending::LastBoard);
TAVIK_JSON_EXTERN(tavik::commands::project_production_pending::WaitingEdit);
TAVIK_JSON_EXTERN(tavik::commands::project_production_pending::Stored);
