#pragma once
// The states of the last few committed documents, so that the next commit of
// one of them can diff against the state it already has instead of reading
// and parsing the stored text. An entry serves at most one later commit, and
// only after its revision and hash are checked against the current-state
// row, so a head moved by any other path is never diffed against.
//
// Lock order: the connection mutex first, then this memo's own lock, which
// is never held while a statement runs.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/sqlite.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/revision_number.hpp"

namespace tavik::state::local_project_repository {

class CommittedStates {
public:
    static constexpr std::size_t capacity = 4;

    // The document's kept state when it is still the state at `head`; the
    // entry leaves the memo whatever the answer.
    sqlite::Result<std::optional<nlohmann::json>> take(const sqlite::Connection& connection,
                                                       const types::project_model::DocumentId& document,
                                                       types::project_model::RevisionNumber head);
    // Replaces the document's entry; the oldest entry goes when the memo is full.
    void keep(const types::project_model::DocumentId& document, types::project_model::RevisionNumber revision,
              std::string content_hash, nlohmann::json state);

    // The documents held, oldest first.
    std::vector<types::project_model::DocumentId> documents() const;

private:
    struct Entry {
        types::project_model::DocumentId document;
        types::project_model::RevisionNumber revision;
        std::string content_hash;
        nlohmann::json state;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace tavik::state::local_project_repository
