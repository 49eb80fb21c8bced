// The media reference rule over values and over stored text, and the
// deletion of a project's assets outside a keep set.

#include "state/local_project_repository/asset_guard.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "document_fixture.hpp"

namespace tavik::state::local_project_repository::asset_guard {
namespace {

std::string joined(const AssetIdSet& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
}

TEST(AssetReferences, TextAndValueFollowOneRule) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"media_ref":"C","tracks":[[{"media_ref":"A"}],{"x":{"media_ref":"B"}}]})", "A,B,C"},
        {R"({"media_ref":["A","B"]})", ""},
        {R"({"media_ref":7})", ""},
        {R"({"media_ref":{"media_ref":"D"}})", "D"},
        {R"({"Media_ref":"A","media_ref ":"B"})", ""},
        {R"({"media\u005fref":"\u00e9\ud83d\ude00"})", "\u00e9\U0001F600"},
        {R"( [ {"media_ref" : "A"} , 1.5e-3, true, null ] )", "A"},
        {"[\"x\"]", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joined(referenced_asset_ids_in_json(c.text)), c.expected) << c.text;
        EXPECT_EQ(joined(referenced_asset_ids(nlohmann::json::parse(c.text))), c.expected) << c.text;
    }
}

TEST(AssetReferences, UnreadableTextReferencesNothing) {
    const std::string deep_ok = std::string(127, '[') + R"({"media_ref":"A"})" + std::string(127, ']');
    EXPECT_EQ(joined(referenced_asset_ids_in_json(deep_ok)), "A");
    for (const std::string& text : {
             std::string(R"({"media_ref":"A","x":[1,2)"),  // cut off
             std::string(R"({"media_ref":"A"} {})"),       // a second value
             std::string(R"({"media_ref":"A",})"),         // trailing comma
             std::string(R"({"media_ref":"A","n":01})"),   // leading zero
             std::string(R"({"media_ref":"\ud800"})"),     // lone surrogate
             std::string(128, '[') + R"({"media_ref":"A"})" + std::string(128, ']'),
         }) {
        EXPECT_EQ(joined(referenced_asset_ids_in_json(text)), "") << text.substr(0, 40);
    }
}

class AssetDeletion : public test_documents::DocumentFixture {};

TEST_F(AssetDeletion, KeepsTheKeepSetAndOtherProjects) {
    const std::string b = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
    run("INSERT INTO projects(id, display_name, created_at, modified_at) VALUES (?1, 'Q', 't', 't')", b);
    for (const std::string& project : {test_documents::project_a.to_string(), b}) {
        for (const char* id : {"a1", "a2", "a3"}) {
            run("INSERT INTO assets(id, project_id, metadata_json) VALUES (?1, ?2, '{}')", id, project);
            run("INSERT INTO asset_locations(asset_id, project_id, locator, kind, availability) "
                "VALUES (?1, ?2, '/m', 'filesystem', 'available')",
                id, project);
        }
    }
    const auto project = test_documents::project_a.to_string();
    auto remove = [&](const AssetIdSet& keep) {
        return repo_->with_connection(
            [&](const sqlite::Connection& c) { return delete_assets_except(c, project, keep); });
    };
    EXPECT_EQ(remove({"a1", "a2", "a3"}).value(), 0);
    EXPECT_EQ(remove({"a2"}).value(), 2);
    EXPECT_EQ(sql("SELECT project_id = '" + b + "', group_concat(asset_id) FROM asset_locations GROUP BY 1;"),
              "0|a2\n1|a1,a2,a3\n");
    EXPECT_EQ(remove({}).value(), 1);
    EXPECT_EQ(sql("SELECT count(*) FROM assets WHERE project_id = '" + project + "';"), "0\n");
}

}  // namespace
}  // namespace tavik::state::local_project_repository::asset_guard
