#include "tavik-production-contract/models/note.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

const char* const kLeanNote =
    R"({"note_id":"n1","shot_id":"s1","body":"Fix the flicker","status":"open","status_revision":0,)"
    R"("author_user_id":"u1","created_at":"t0"})";

TEST(ProductionNoteCodec, OmissionRulesKeepAbsentApartFromEmpty) {
    const auto note = json::from_text<ProductionNote>(kLeanNote);
    ASSERT_TRUE(note) << note.error().to_string();
    const std::string lean =
        R"({"note_id":"n1","version_id":null,"shot_id":"s1","task_id":null,"body":"Fix the flicker",)"
        R"("status":"open","status_revision":0,"author_user_id":"u1","created_at":"t0",)"
        R"("resolved_by_user_id":null,"resolved_at":null})";
    EXPECT_EQ(*json::to_text(*note), lean);
    EXPECT_EQ(*json::from_text<ProductionNote>(lean), *note);

    ProductionNote full = *note;
    full.reactions.emplace();
    full.reactions->push_back({"\xF0\x9F\x91\x8D", {}});
    full.attachment_published_file_ids.emplace();
    full.authored_by_agent = true;
    full.body_revision = 2;
    const std::string text = *json::to_text(full);
    EXPECT_NE(text.find("\"body_revision\":2,\"reactions\":[{\"emoji\":\"\xF0\x9F\x91\x8D\",\"user_ids\":[]}],"
                        R"("attachment_published_file_ids":[],"authored_by_agent":true,)"),
              std::string::npos)
        << text;
    EXPECT_EQ(*json::from_text<ProductionNote>(text), full);
    EXPECT_EQ(*json::from_value<ProductionNote>(*json::to_value(full)), full);

    std::string with_nulls = kLeanNote;
    with_nulls.insert(with_nulls.size() - 1, R"(,"body_revision":null,"authored_by_agent":false)");
    EXPECT_EQ(*json::from_text<ProductionNote>(with_nulls), *note);
}

TEST(ProductionNoteCodec, RefusesWhatTheTableDoesNotAllow) {
    const auto with = [](std::string_view extra) { return testing::with_members(kLeanNote, extra); };
    for (const std::string& text : {with(R"(,"updated_at":"t1")"), with(R"(,"noteId":"n1")"),
                                    with(R"(,"authored_by_agent":null)"), with(R"(,"authored_by_agent":"yes")"),
                                    with(R"(,"reactions":{})"), with(R"(,"body":"again")"),
                                    std::string(R"({"status":"Resolved"})")}) {
        EXPECT_FALSE(json::from_text<ProductionNote>(text)) << text;
    }
    EXPECT_EQ(text_error<ProductionNote>(R"(["n1",null,"s1",null,"b"])"),
              "invalid length 10, expected struct ProductionNote with 16 elements at line 1 column 25");
    EXPECT_EQ(text_error<ProductionNote>(R"(["n1"])"),
              "invalid length 2, expected struct ProductionNote with 16 elements at line 1 column 6");
    const std::string positional =
        R"(["n1",null,"s1",null,"Fix the flicker",null,null,null,null,false,"open",0,"u1","t0",null,null)";
    EXPECT_EQ(*json::from_text<ProductionNote>(positional + "]"), *json::from_text<ProductionNote>(kLeanNote));
    EXPECT_FALSE(json::from_text<ProductionNote>(positional + ",null]"));
    EXPECT_EQ(*json::from_text<NoteStatus>(R"("resolved")"), NoteStatus::resolved);
}

}  // namespace
}  // namespace tavik::production_contract
