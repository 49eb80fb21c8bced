#include "persistence/workspace/project_workspaces_document.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/commands/canvas_history_fixture.hpp"

namespace tavik::commands::project_workspaces_document {
namespace {

using canvas_history_testing::workspace_document;
using nlohmann::json;

TEST(WorkspaceIds, SafeIdAndWorkspaceKeyRules) {
    const std::string three_byte = "\xE2\x82\xAC";  // one 3-byte character
    std::string key129;
    for (int i = 0; i < 43; ++i) key129 += three_byte;
    const std::pair<std::string, bool> safe[] = {
        {"abc", true},          {std::string(512, 'a'), true}, {std::string(513, 'a'), false},
        {"", false},            {" lead", false},              {"tail\t", false},
        {"a\xC2\x85z", false},  {"a\x7Fz", false},             {"in side", true},
        {"\xE3\x80\x80x", false},  // ideographic space at the start
    };
    for (const auto& [text, ok] : safe) {
        auto checked = safe_id_str(text, "label");
        EXPECT_EQ(bool(checked), ok) << text;
        if (!checked) { EXPECT_EQ(checked.error(), "label must be a trimmed safe ID"); }
    }
    EXPECT_TRUE(validate_workspace_key(std::string(128, 'w')));
    EXPECT_EQ(validate_workspace_key(key129).error(), "Workspace ID must be 1-128 characters");
    EXPECT_EQ(safe_id(nullptr, "x").error(), "x must be a string");
    const json number = 5;
    EXPECT_EQ(safe_id(&number, "x").error(), "x must be a string");
}

json node(std::string kind, json data) {
    return {{"id", "n"}, {"kind", std::move(kind)}, {"title", ""}, {"x", 0},
            {"y", 0},    {"w", 1},                  {"h", 1},      {"data", std::move(data)}};
}

TEST(WorkspaceDocument, ValidatorsReportTheFirstBrokenRule) {
    auto broken = [](auto change) {
        json d = workspace_document("ws", "T", {"p1", "p2"});
        change(d);
        return d;
    };
    const std::pair<json, std::string> cases[] = {
        {broken([](json&) {}), ""},
        {broken([](json& d) { d["version"] = 4.0; }), "Workspace must use Pages schema v4"},
        {broken([](json& d) { d["workspaceId"] = "other"; }), "document belongs to another Workspace"},
        {broken([](json& d) { d["pages"][1]["workspaceId"] = "other"; }), "Page belongs to another Workspace: p2"},
        {broken([](json& d) { d["pages"][1]["orderKey"] = "k0"; }), "Page order key is duplicated: k0"},
        {broken([](json& d) { d["activePageId"] = "p9"; }), "activePageId must name a Page in this Workspace"},
        {broken([](json& d) { d["pages"] = json::array(); }), "Private draft Workspace must contain at least one Page"},
        {broken([](json& d) { d["pages"][0]["view"]["zoom"] = 0; }), "Page view zoom must be greater than zero: p1"},
        {broken([](json& d) { d["scope"]["kind"] = "team"; }), "Private draft Workspace scope must be private"},
        {broken([](json& d) { d["title"] = "  "; }), "title must be a non-blank string"},
        {broken([](json& d) { d["participantUserIds"] = {"u", "u"}; }), "participantUserIds must be unique"},
        {broken([](json& d) {
             d["pages"][0]["graph"]["nodes"] = {{{"id", "n"}, {"kind", "wormhole"}}};
         }),
         "Graph node kind is unsupported: wormhole"},
        {broken([](json& d) {
             d["pages"][0]["graph"]["edges"] = {{{"id", "e"},
                                                 {"kind", "output"},
                                                 {"fromNodeId", "a"},
                                                 {"fromPortId", "o"},
                                                 {"toNodeId", "b"},
                                                 {"toPortId", "i"},
                                                 {"directReference", false}}};
         }),
         "Graph edge directReference must be true: e"},
        {broken([](json& d) { d["pages"][0]["graph"]["nodes"] = {node("text", {{"text", ""}, {"fontSize", 256}})}; }),
         ""},
        {broken([](json& d) { d["pages"][0]["graph"]["nodes"] = {node("text", {{"text", ""}, {"fontSize", 7.99}})}; }),
         "Text font size is out of range: n"},
        {broken([](json& d) {
             d["pages"][0]["graph"]["nodes"] = {node("shape", {{"shape", "r"}, {"fill", "f"}, {"text", ""},
                                                              {"start", {{"x", 1}}}, {"end", {{"x", 1}, {"y", 2}}}})};
         }),
         "Shape start y must be finite: n"},
        {broken([](json& d) {
             d["pages"][0]["graph"]["nodes"] = {node("llm", {{"prompt", ""}, {"referenceIds", json::array()},
                                                            {"results", json::array()}, {"attempts", json::array()},
                                                            {"activeAttemptId", "a"}})};
         }),
         "Active generation attempt does not exist: n"},
        {broken([](json& d) {
             d["pages"][0]["graph"]["nodes"] = {node("text-overlay", {{"document", {{"path", "graphics/a.html"},
                                                                                     {"revision", "r"},
                                                                                     {"mediaId", "m"},
                                                                                     {"fps", 30}}}})};
         }),
         "HTML layer document is invalid: n"},
    };
    for (const auto& [document, message] : cases) {
        auto checked = validate_local_document_with_kind_policy(document, "ws", false);
        EXPECT_EQ(checked ? std::string() : checked.error(), message) << document.dump();
    }
    // A stored draft may hold kinds this version does not know.
    json unknown = workspace_document("ws", "T", {"p1"});
    unknown["pages"][0]["graph"]["nodes"] = {{{"id", "n"}, {"kind", "wormhole"}}};
    EXPECT_TRUE(validate_local_document_with_kind_policy(unknown, "ws", true));
}

}  // namespace
}  // namespace tavik::commands::project_workspaces_document
