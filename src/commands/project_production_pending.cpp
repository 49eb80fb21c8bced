#include "commands/project_production_pending.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include "commands/project_production_ops.hpp"
#include "persistence/device_waiting_file.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::project_production_pending::LastBoard);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_production_pending::WaitingEdit);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_production_pending::Stored);

namespace tavik::commands::project_production_pending {

namespace {

constexpr std::string_view kProductionPendingLogTarget = "tavik_app_lib::commands::project_production_pending";

namespace ops = project_production_ops;
using production_contract::ProductionState;

// The process-wide lock of the device waiting files. A plain mutex is never
// left poisoned by a holder that failed; what can still happen is that it
// cannot be taken at all, and that is answered as a locked store.
std::expected<std::unique_lock<std::mutex>, std::string> take_production_lock() {
    std::unique_lock<std::mutex> held(device_waiting_file::LOCK, std::defer_lock);
    try {
        held.lock();
    } catch (const std::system_error&) {
        return std::unexpected(std::string(kLockedMessage));
    }
    return held;
}

bool production_entry_of(const WaitingEdit& edit, const AccountKey& key) {
    return edit.account_id == key.account_id && edit.server_origin == key.server_origin;
}

bool production_board_of(const LastBoard& board, const AccountKey& key) {
    return board.account_id == key.account_id && board.server_origin == key.server_origin;
}

std::expected<void, std::string> write_production_store(const std::filesystem::path& path, const Stored& stored) {
    const bool empty = stored.boards.empty() && stored.waiting.empty();
    return device_waiting_file::write(path, stored, empty, kWaitingProductionLabel);
}

// Keeps `snapshot` as the key's last board unless a newer one is kept.
void production_remember_in(Stored& stored, const AccountKey& key, const ProductionDocumentSnapshot& snapshot) {
    const bool newer_kept = std::ranges::any_of(stored.boards, [&](const LastBoard& board) {
        return production_board_of(board, key) && board.snapshot.revision > snapshot.revision;
    });
    if (newer_kept) return;
    std::erase_if(stored.boards, [&](const LastBoard& board) { return production_board_of(board, key); });
    stored.boards.push_back(LastBoard{key.account_id, key.server_origin, snapshot});
}

// Reads one touched part of a board as the contract's record of it.
template <class T>
bool production_reads_as(const nlohmann::json& value) {
    return json::from_value<T>(value).has_value();
}

struct ProductionPartReader {
    std::string_view member;
    bool (*one)(const nlohmann::json&);    // an entry of the collection
    bool (*whole)(const nlohmann::json&);  // the member as a whole
};

const std::array<ProductionPartReader, 7> kProductionPartReaders{{
    {"shots", production_reads_as<production_contract::ProductionShot>,
     production_reads_as<std::vector<production_contract::ProductionShot>>},
    {"tasks", production_reads_as<production_contract::ProductionTask>,
     production_reads_as<std::vector<production_contract::ProductionTask>>},
    {"versions", production_reads_as<production_contract::ProductionVersion>,
     production_reads_as<std::vector<production_contract::ProductionVersion>>},
    {"notes", production_reads_as<production_contract::ProductionNote>,
     production_reads_as<std::vector<production_contract::ProductionNote>>},
    {"playlists", production_reads_as<production_contract::ProductionPlaylist>,
     production_reads_as<std::vector<production_contract::ProductionPlaylist>>},
    {"delivery_packages", production_reads_as<production_contract::ProductionDeliveryPackage>,
     production_reads_as<std::vector<production_contract::ProductionDeliveryPackage>>},
    {"vocabulary", nullptr, production_reads_as<production_contract::ProductionVocabulary>},
}};

// Whether what one operation touched still reads as the contract's record.
// The state's reader reads each member, and each entry of a collection, on
// its own, so for a board that read before this answers as a whole read
// would; `overlay` still reads the final board whole and falls back to
// whole reads per operation when that read fails.
bool production_part_reads(const nlohmann::json& board, const ops::Touched& touched) {
    if (touched.member.empty()) return true;
    const auto reader = std::ranges::find(kProductionPartReaders, touched.member, &ProductionPartReader::member);
    if (reader == kProductionPartReaders.end()) return false;
    const auto found = board.find(touched.member);
    if (found == board.end()) return false;
    const nlohmann::json& value = *found;
    if (touched.whole || !touched.existed || !value.is_array() || reader->one == nullptr) {
        return reader->whole(value);
    }
    if (touched.index) return *touched.index < value.size() && reader->one(value[*touched.index]);
    for (std::size_t i = touched.size; i < value.size(); ++i) {
        if (!reader->one(value[i])) return false;
    }
    return true;
}

ProductionDocumentSnapshot production_shown(const ProductionDocumentSnapshot& base, ProductionState state) {
    // Every member but the state is the server's; the state is not copied
    // only to be replaced.
    ProductionDocumentSnapshot shown;
    shown.note_attachment_contract = base.note_attachment_contract;
    shown.document_id = base.document_id;
    shown.project_id = base.project_id;
    shown.revision = base.revision;
    shown.schema_version = base.schema_version;
    shown.state = std::move(state);
    shown.content_hash = base.content_hash;
    return shown;
}

// The overlay's operations, in order: those of the key's edits still shown.
template <class Visit>
void production_each_shown(const std::vector<WaitingEdit>& waiting, const AccountKey& key, Visit&& visit) {
    for (const WaitingEdit& edit : waiting) {
        if (!production_entry_of(edit, key) || edit.failed) continue;
        for (const nlohmann::json& operation : ops::operations(edit.body)) visit(operation);
    }
}

// The overlay read whole after every operation: the reference form, used
// when the final board of the part-wise pass does not read.
ProductionDocumentSnapshot production_overlay_whole(const std::vector<WaitingEdit>& waiting, const AccountKey& key,
                                                    const ProductionDocumentSnapshot& base, const std::string& at) {
    auto tree = json::to_value(base.state);
    if (!tree) return base;
    nlohmann::json board = std::move(*tree);
    std::optional<ProductionState> shown_state;
    const auto readable = [&shown_state](const nlohmann::json& changed) {
        auto state = json::from_value<ProductionState>(changed);
        if (!state) return false;
        shown_state = std::move(*state);
        return true;
    };
    production_each_shown(waiting, key, [&](const nlohmann::json& operation) {
        if (ops::already_created(board, operation)) return;
        static_cast<void>(ops::apply_kept(board, operation, key.account_id, at, readable));
    });
    if (!shown_state) return base;
    return production_shown(base, std::move(*shown_state));
}

std::string production_now_text() {
    std::string out;
    json::detail::append_rfc3339(out, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now()));
    return out;
}

std::string production_joined(const std::vector<std::string>& messages) {
    std::string out;
    for (const auto& message : messages) {
        if (!out.empty()) out += "; ";
        out += message;
    }
    return out;
}

}  // namespace

std::expected<Stored, std::string> read_at(const std::filesystem::path& path) {
    return device_waiting_file::read<Stored>(path, kWaitingProductionLabel);
}

std::expected<void, std::string> remember_at(const std::filesystem::path& path, const AccountKey& key,
                                             const ProductionDocumentSnapshot& snapshot) {
    auto held = take_production_lock();
    if (!held) return std::unexpected(std::move(held.error()));
    auto stored = read_at(path);
    if (!stored) return std::unexpected(std::move(stored.error()));
    production_remember_in(*stored, key, snapshot);
    return write_production_store(path, *stored);
}

std::expected<ProductionDocumentSnapshot, std::string> keep_at(const std::filesystem::path& path,
                                                               const AccountKey& key, bool review,
                                                               const nlohmann::json& body,
                                                               json::UtcDateTime saved_at) {
    auto held = take_production_lock();
    if (!held) return std::unexpected(std::move(held.error()));
    auto stored = read_at(path);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const auto last = std::ranges::find_if(stored->boards, [&](const LastBoard& board) {
        return production_board_of(board, key);
    });
    // Nothing changed, so nothing is written: the file stays as it was.
    if (last == stored->boards.end()) return std::unexpected(std::string(kNotOnDeviceMessage));
    const ProductionDocumentSnapshot base = last->snapshot;
    stored->waiting.push_back(WaitingEdit{utils::Uuid::v4().to_string(), key.account_id, key.server_origin, review,
                                          body, saved_at, std::nullopt});
    ProductionDocumentSnapshot shown = overlay(stored->waiting, key, base);
    if (auto written = write_production_store(path, *stored); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return shown;
}

ProductionDocumentSnapshot overlay(const std::vector<WaitingEdit>& waiting, const AccountKey& key,
                                   const ProductionDocumentSnapshot& base) {
    const std::string at = production_now_text();
    auto tree = json::to_value(base.state);
    if (!tree) return base;
    nlohmann::json board = std::move(*tree);
    // Each operation applies in place and is undone (only what it touched
    // is saved) when it was not applied or left a part of the board the
    // contract cannot read, so one odd edit never hides the others. Only
    // the touched part is read back per operation, and the board once at
    // the end: a large board is neither copied nor read whole per edit.
    bool any = false;
    production_each_shown(waiting, key, [&](const nlohmann::json& operation) {
        // A creation the board already holds went up already (its answer
        // was lost, or the board came back after it): taken as applied.
        if (ops::already_created(board, operation)) return;
        any = ops::apply_touched(board, operation, key.account_id, at, production_part_reads) || any;
    });
    if (!any) return base;
    auto state = json::from_value<ProductionState>(board);
    if (!state) return production_overlay_whole(waiting, key, base, at);
    return production_shown(base, std::move(*state));
}

std::expected<void, std::string> follow_at(const std::filesystem::path& path, const AccountKey& key,
                                           const nlohmann::json& committed, const ProductionDocumentSnapshot& board,
                                           std::vector<WaitingEdit>& queue) {
    auto server_board = json::to_value(board.state);
    if (server_board) {
        for (WaitingEdit& later : queue) ops::follow(later.body, committed, *server_board);
    }
    auto held = take_production_lock();
    if (!held) return std::unexpected(std::move(held.error()));
    auto stored = read_at(path);
    if (!stored) return std::unexpected(std::move(stored.error()));
    for (WaitingEdit& kept : stored->waiting) {
        const auto followed = std::ranges::find_if(queue, [&](const WaitingEdit& e) { return e.id == kept.id; });
        if (followed != queue.end()) {
            kept.body = followed->body;
        } else if (server_board && production_entry_of(kept, key) && !kept.failed) {
            // Kept while this replay ran: it is in no queue, but it was made
            // over the board the committed edit changed, so it follows too,
            // or its rebase would take the device's own edit for a teammate's.
            ops::follow(kept.body, committed, *server_board);
        }
    }
    return write_production_store(path, *stored);
}

std::expected<ProductionDocumentSnapshot, std::string> imported_at(const std::filesystem::path& path,
                                                                   const AccountKey& key,
                                                                   const nlohmann::json& committed,
                                                                   const ProductionDocumentSnapshot& snapshot) {
    auto held = take_production_lock();
    if (!held) return std::unexpected(std::move(held.error()));
    auto stored = read_at(path);
    if (!stored) return std::unexpected(std::move(stored.error()));
    production_remember_in(*stored, key, snapshot);
    const auto last = std::ranges::find_if(stored->boards, [&](const LastBoard& board) {
        return production_board_of(board, key);
    });
    // A newer board kept meanwhile already holds the import; the edits
    // follow the board they will be laid over.
    const ProductionDocumentSnapshot base = last != stored->boards.end() ? last->snapshot : snapshot;
    if (auto board = json::to_value(base.state)) {
        for (WaitingEdit& waiting : stored->waiting) {
            if (production_entry_of(waiting, key) && !waiting.failed) ops::follow(waiting.body, committed, *board);
        }
    }
    if (auto written = write_production_store(path, *stored); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return overlay(stored->waiting, key, base);
}

std::expected<void, std::string> edit(const std::filesystem::path& path, std::string_view id,
                                      const Outcome& outcome) {
    auto held = take_production_lock();
    if (!held) return std::unexpected(std::move(held.error()));
    auto stored = read_at(path);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const auto found = std::ranges::find_if(stored->waiting, [&](const WaitingEdit& e) { return e.id == id; });
    if (found != stored->waiting.end()) {
        bool remove = false;
        if (std::holds_alternative<outcome::Sent>(outcome)) {
            remove = true;
        } else if (const auto* merged = std::get_if<outcome::Merged>(&outcome)) {
            if (merged->refused_body) {
                found->body = *merged->refused_body;
                found->failed = production_joined(merged->messages);
            } else {
                remove = true;
            }
        } else if (const auto* kept = std::get_if<outcome::Held>(&outcome)) {
            if (kept->replacement) found->body = *kept->replacement;
        } else if (const auto* failed = std::get_if<outcome::Failed>(&outcome)) {
            found->failed = failed->message;
        } else if (std::holds_alternative<outcome::Delivered>(outcome)) {
            remove = true;
        }
        if (remove) stored->waiting.erase(found);
    }
    return write_production_store(path, *stored);
}

namespace {

// The server answered that it holds the commit already: the edit went up
// (an earlier answer was lost). The board is read back for the edits behind
// it to follow; when it cannot be read they are rebased at their turn.
runtime::Task<Outcome> production_delivered(nlohmann::json committed, ProductionServer& server) {
    auto head = co_await server.head();
    outcome::Delivered delivered;
    if (head) delivered.board = std::move(*head);
    delivered.committed = std::move(committed);
    co_return delivered;
}

}  // namespace

runtime::Task<Outcome> send(WaitingEdit edit, ProductionServer& server) {
    nlohmann::json first = edit.body;
    auto sent = co_await server.commit(std::move(first), edit.review);
    if (sent) co_return outcome::Sent{std::move(sent->snapshot), edit.body};
    const Refusal refused = sent.error();
    if (refused.repeated_commit) {
        auto delivered = production_delivered(edit.body, server);
        Outcome taken = co_await std::move(delivered);
        co_return taken;
    }
    if (refused.is(Refusal::Kind::Wait)) co_return outcome::Held{refused.text, std::nullopt};
    if (refused.is(Refusal::Kind::Refused)) co_return outcome::Failed{refused.text};

    auto head = co_await server.head();
    if (!head) {
        const Refusal unread = head.error();
        if (unread.is(Refusal::Kind::Wait)) co_return outcome::Held{unread.text, std::nullopt};
        if (unread.is(Refusal::Kind::Refused)) co_return outcome::Failed{unread.text};
        co_return outcome::Failed{std::string(kReadBackMessage)};
    }
    ops::RebaseOutcome rebased = ops::rebase(edit.body, *head, edit.saved_at);
    if (!rebased.rebased_body) {
        co_return outcome::Merged{std::move(*head), std::move(rebased.refused_body),
                                  std::move(rebased.dropped_messages), std::nullopt};
    }
    nlohmann::json second = *rebased.rebased_body;
    auto merged = co_await server.commit(std::move(second), edit.review);
    if (merged) {
        co_return outcome::Merged{std::move(merged->snapshot), std::move(rebased.refused_body),
                                  std::move(rebased.dropped_messages), std::move(rebased.rebased_body)};
    }
    const Refusal again = merged.error();
    if (again.repeated_commit) {
        auto delivered = production_delivered(std::move(*rebased.rebased_body), server);
        Outcome taken = co_await std::move(delivered);
        co_return taken;
    }
    // The edit keeps its own body: the rebase runs again at the next replay
    // over the board of that time. Keeping the rebased body instead would
    // give up the operations it dropped, and their messages, unmarked. Both
    // bodies carry the same commit id, so a rebased commit the server did
    // apply is recognised when the original is sent again.
    if (again.is(Refusal::Kind::Wait)) co_return outcome::Held{again.text, std::nullopt};
    if (again.is(Refusal::Kind::Refused)) co_return outcome::Failed{again.text};
    co_return outcome::Failed{std::string(kChangedAgainMessage)};
}

runtime::Task<Replayed> replay_at(std::filesystem::path path, AccountKey key, ProductionServer& server) {
    Replayed replayed;
    auto stored = read_at(path);
    if (!stored) {
        replayed.stop = std::move(stored.error());
        co_return replayed;
    }
    std::vector<WaitingEdit> queue;
    for (WaitingEdit& waiting : stored->waiting) {
        if (production_entry_of(waiting, key)) queue.push_back(std::move(waiting));
    }
    while (!queue.empty()) {
        WaitingEdit front = std::move(queue.front());
        queue.erase(queue.begin());
        const std::string id = front.id;
        Outcome outcome = co_await send(std::move(front), server);
        if (auto recorded = edit(path, id, outcome); !recorded) {
            replayed.stop = std::move(recorded.error());
            co_return replayed;
        }
        const ProductionDocumentSnapshot* board = nullptr;
        const nlohmann::json* committed = nullptr;
        if (auto* sent = std::get_if<outcome::Sent>(&outcome)) {
            board = &sent->board;
            committed = &sent->committed;
        } else if (auto* merged = std::get_if<outcome::Merged>(&outcome)) {
            board = &merged->board;
            if (merged->committed) committed = &*merged->committed;
        } else if (auto* delivered = std::get_if<outcome::Delivered>(&outcome)) {
            if (!delivered->board) continue;
            board = &*delivered->board;
            committed = &delivered->committed;
        } else if (auto* kept = std::get_if<outcome::Held>(&outcome)) {
            replayed.stop = kept->reason;
            co_return replayed;
        } else {
            continue;
        }
        if (committed != nullptr) {
            if (auto followed = follow_at(path, key, *committed, *board, queue); !followed) {
                replayed.stop = std::move(followed.error());
                co_return replayed;
            }
        }
        if (auto kept = remember_at(path, key, *board); !kept) {
            log::warn(kProductionPendingLogTarget, "team production: could not keep the board",
                      {{"error", kept.error()}});
        }
        replayed.newest = *board;
    }
    co_return replayed;
}

}  // namespace tavik::commands::project_production_pending
