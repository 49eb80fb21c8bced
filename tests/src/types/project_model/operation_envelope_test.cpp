// Operations as the commit request hash takes them in: every key present,
// absent links as null, and equal operations giving equal values whatever
// order their payload's keys came in.

#include "types/project_model/operation_envelope.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

#include "utils/json/value.hpp"

namespace tavik::types::project_model {
namespace {

using Json = nlohmann::json;

utils::Uuid uuid(const char* text) { return utils::Uuid::parse(text).value(); }

OperationEnvelope operation(Json payload) {
    OperationEnvelope op;
    op.operation_id = uuid("00000000-0000-4000-8000-000000000001");
    op.document_id = DocumentId(uuid("00000000-0000-4000-8000-0000000000d0"));
    op.base_revision = RevisionNumber{7};
    op.actor = Actor{"user-1", ActorKind::User, "device-1"};
    op.payload = std::move(payload);
    op.client_created_at = tavik::json::UtcDateTime{std::chrono::milliseconds{1'767'225'600'250}};
    return op;
}

TEST(OperationEnvelopes, ValueFormCarriesAllEightKeys) {
    OperationEnvelope op = operation(Json{{"kind", "add"}});
    EXPECT_EQ(tavik::json::to_canonical_json(op).value(),
              R"({"actor":{"device_id":"device-1","id":"user-1","kind":"user"},)"
              R"("base_revision":7,"client_created_at":"2026-01-01T00:00:00.250Z",)"
              R"("document_id":"00000000-0000-4000-8000-0000000000d0","group_id":null,)"
              R"("operation_id":"00000000-0000-4000-8000-000000000001",)"
              R"("payload":{"kind":"add"},"undo_of":null})");

    op.group_id = uuid("00000000-0000-4000-8000-0000000000a1");
    op.undo_of = uuid("00000000-0000-4000-8000-0000000000a2");
    const Json value = tavik::json::to_value(op).value();
    EXPECT_EQ(value.size(), 8u);
    EXPECT_EQ(value["group_id"], "00000000-0000-4000-8000-0000000000a1");
    EXPECT_EQ(value["undo_of"], "00000000-0000-4000-8000-0000000000a2");
}

TEST(OperationEnvelopes, PayloadKeyOrderDoesNotChangeTheHashedText) {
    const auto first = Json::parse(R"({"b":1,"a":{"y":[2,{"q":1,"p":0}],"x":3}})");
    const auto second = Json::parse(R"({"a":{"x":3,"y":[2,{"p":0,"q":1}]},"b":1})");
    const std::vector<OperationEnvelope> one{operation(first)};
    const std::vector<OperationEnvelope> two{operation(second)};
    EXPECT_EQ(tavik::json::to_value(one).value(), tavik::json::to_value(two).value());
    EXPECT_EQ(tavik::json::to_canonical_json(one).value(),
              tavik::json::to_canonical_json(two).value());
    EXPECT_EQ(one, two);
}

TEST(OperationEnvelopes, NonFiniteNumbersInThePayloadFailTheWriter) {
    const auto op = operation(Json{{"gain", std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_FALSE(tavik::json::to_value(op));
    EXPECT_FALSE(tavik::json::to_text(op));
}

}  // namespace
}  // namespace tavik::types::project_model
