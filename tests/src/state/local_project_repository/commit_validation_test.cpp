// The invariants of a commit's operations, and undo targets checked the way
// the commit inserts operations: one by one, so an operation may undo an
// earlier one of the same commit.

#include "state/local_project_repository/commit_validation.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "src/state/local_project_repository/outcome_text.hpp"

namespace tavik::state::local_project_repository {
namespace {

using types::project_model::DocumentId;
using types::project_model::OperationEnvelope;
using types::project_model::RevisionNumber;

const DocumentId kDoc = DocumentId(utils::Uuid::v4());
const DocumentId kOtherDoc = DocumentId(utils::Uuid::v4());

OperationEnvelope op(DocumentId doc = kDoc, std::uint64_t base = 4) {
    OperationEnvelope o;
    o.operation_id = utils::Uuid::v4();
    o.document_id = doc;
    o.base_revision = RevisionNumber{base};
    return o;
}

TEST(CommitInvariants, EveryOperationNamesTheCommitsDocumentAndBase) {
    const std::string mismatch =
        "invalid document operation: operation document/base revision does not match commit";
    const struct {
        const char* name;
        std::vector<OperationEnvelope> ops;
        std::string expected;
    } rows[] = {
        {"none", {}, "invalid document operation: a commit must contain at least one operation"},
        {"one", {op()}, "ok"},
        {"several", {op(), op(), op()}, "ok"},
        {"other document", {op(kOtherDoc)}, mismatch},
        {"other base", {op(kDoc, 3)}, mismatch},
        {"last one off", {op(), op(), op(kDoc, 5)}, mismatch},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(validate_commit_operations(kDoc, RevisionNumber{4}, row.ops)),
                  row.expected);
    }
}

TEST(CommitInvariants, UndoTargetsLieInTheSameDocument) {
    std::map<utils::Uuid, DocumentId> stored;
    const OperationDocumentLookup lookup = [&](const utils::Uuid& id) -> std::optional<DocumentId> {
        const auto found = stored.find(id);
        if (found == stored.end()) return std::nullopt;
        return found->second;
    };
    const OperationEnvelope earlier = op();
    const OperationEnvelope elsewhere = op(kOtherDoc);
    stored[earlier.operation_id] = kDoc;
    stored[elsewhere.operation_id] = kOtherDoc;

    // Checked and inserted one at a time, as the commit does.
    const auto commit = [&](std::vector<OperationEnvelope> ops) {
        for (const OperationEnvelope& o : ops) {
            if (auto r = validate_undo_target(kDoc, o, lookup); !r) return outcome(r);
            stored[o.operation_id] = o.document_id;
        }
        return std::string("ok");
    };
    const std::string refused =
        "invalid document operation: undo target must exist in the same document";

    EXPECT_EQ(commit({op()}), "ok");
    OperationEnvelope undo = op();
    undo.undo_of = earlier.operation_id;
    EXPECT_EQ(commit({undo}), "ok");
    undo = op();
    undo.undo_of = elsewhere.operation_id;
    EXPECT_EQ(commit({undo}), refused);
    undo.undo_of = utils::Uuid::v4();
    EXPECT_EQ(commit({undo}), refused);

    OperationEnvelope first = op();
    OperationEnvelope second = op();
    second.undo_of = first.operation_id;
    EXPECT_EQ(commit({first, second}), "ok");
    OperationEnvelope later = op();
    OperationEnvelope undoes_later = op();
    undoes_later.undo_of = later.operation_id;
    EXPECT_EQ(commit({undoes_later, later}), refused);
}

}  // namespace
}  // namespace tavik::state::local_project_repository
