#include "persistence/workspace/project_workspaces_document.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/commands/canvas_history_fixture.hpp"
#include "support/shell_command.hpp"
#include "utils/json/value.hpp"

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


TEST(WorkspaceIds, PathIdsHoldOnlyFileNameCharacters) {
    EXPECT_TRUE(validate_path_id("Ab-9_z", "workspace id"));
    EXPECT_EQ(validate_path_id("a.b", "workspace id").error(), "workspace id contains unsafe path characters");
    EXPECT_EQ(validate_path_id("..", "x").error(), "x contains unsafe path characters");
    EXPECT_EQ(validate_path_id("a/b", "x").error(), "x contains unsafe path characters");
    EXPECT_EQ(validate_path_id(std::string(129, 'a'), "x").error(), "Workspace ID must be 1-128 characters");
    EXPECT_EQ(validate_path_id("", "x").error(), "Workspace ID must be 1-128 characters");
}

TEST(WorkspaceDocument, UnknownKindsArePreservedOnlyOnRequestAndIdsStayUnique) {
    json d = workspace_document("ws", "T", {"p1"});
    d["pages"][0]["graph"]["nodes"] = {{{"id", "n"}, {"kind", "wormhole"}}, {{"id", "n"}, {"kind", "wormhole"}}};
    EXPECT_EQ(validate_pages_document_with_kind_policy(d, "ws", true).error(), "Graph node ID is duplicated: n");
    json w0 = node("text", {{"text", ""}});
    w0["w"] = 0;
    w0.erase("h");
    EXPECT_EQ(validate_node_with_kind_policy(w0, "p", false).error(), "Graph node dimensions must be positive: n");
    EXPECT_EQ(validate_node_with_kind_policy(json(3), "p", false).error(), "Every graph node must be an object: p");
    // Edges need not name nodes of the page.
    const json edge{{"id", "e"}, {"kind", "prompt"}, {"fromNodeId", "x"}, {"fromPortId", "o"},
                    {"toNodeId", "y"},  {"toPortId", "i"}};
    EXPECT_EQ(validate_edge_with_kind_policy(edge, "p", false).value(), "e");
    json odd_edge = edge;
    odd_edge["kind"] = "beam";
    EXPECT_EQ(validate_edge_with_kind_policy(odd_edge, "p", false).error(), "Graph edge kind is unsupported: beam");
    EXPECT_TRUE(validate_edge_with_kind_policy(odd_edge, "p", true));
}

TEST(WorkspaceDocument, GenerationAttemptsCheckTheirIdsAcrossTheNode) {
    const json output{{"id", "o"}, {"kind", "image"}, {"taskId", "t"}, {"url", nullptr},
                      {"status", "completed"}, {"error", nullptr}, {"createdAt", 1}};
    const json attempt{{"id", "a1"}, {"createdAt", 1}, {"request", {{"prompt", "p"}}}, {"outputs", {output}}};
    json second = attempt;
    second["id"] = "a2";
    EXPECT_EQ(validate_generation_attempts({{"attempts", {attempt, second}}}, "n").error(),
              "Generation output ID is duplicated: o");
    EXPECT_TRUE(validate_generation_attempts({{"attempts", {attempt}}, {"activeOutputId", "o"},
                                              {"activeAttemptId", nullptr}},
                                             "n"));
    EXPECT_TRUE(validate_generation_attempts({{"activeAttemptId", "gone"}}, "n"));  // no attempts: not checked
    json bad = attempt;
    bad["outputs"][0]["status"] = "done";
    EXPECT_EQ(validate_generation_attempts({{"attempts", {bad}}}, "n").error(),
              "Generation output status is invalid: o");
    bad = attempt;
    bad["outputs"] = json::array();
    EXPECT_EQ(validate_generation_attempts({{"attempts", {bad}}}, "n").error(),
              "Generation attempt outputs must not be empty: a1");
}

TEST(WorkspaceDocument, SanitizeGraphKeepsTheFirstValidNodesAndTheEdgesBetweenThem) {
    json a = node("sticky", {{"text", ""}, {"color", "y"}});
    a["id"] = "A";
    json b = node("sticky", {{"text", ""}});  // no color: invalid
    b["id"] = "B";
    auto edge = [](const char* id, const char* from, const char* to) {
        return json{{"id", id}, {"kind", "reference"}, {"fromNodeId", from}, {"fromPortId", "o"},
                    {"toNodeId", to}, {"toPortId", "i"}};
    };
    const json graph{{"nodes", {a, a, b}}, {"edges", {edge("e1", "A", "A"), edge("e2", "A", "B")}}, {"extra", 1}};
    const SanitizedGraph rescued = sanitize_graph(graph);
    EXPECT_EQ(rescued.graph, json({{"nodes", {a}}, {"edges", {edge("e1", "A", "A")}}}));
    EXPECT_EQ(rescued.dropped_nodes, 2U);
    EXPECT_EQ(rescued.dropped_edges, 1U);

    const SanitizedGraph empty = sanitize_graph(json("not a graph"));
    EXPECT_EQ(empty.graph, json({{"edges", json::array()}, {"nodes", json::array()}}));
    EXPECT_EQ(empty.dropped_nodes + empty.dropped_edges, 0U);
    const SanitizedGraph repeated_edge = sanitize_graph({{"nodes", {a}}, {"edges", {edge("e", "A", "A"), edge("e", "A", "A")}}});
    EXPECT_EQ(repeated_edge.graph["edges"].size(), 1U);
    EXPECT_EQ(repeated_edge.dropped_edges, 1U);
}

std::string shell_b3sum(const std::string& text) {
    auto out = test::shell_output("printf %s " + test::shell_quote(text) + " | b3sum --no-names");
    return out ? out->substr(0, 64) : "<b3sum failed>";
}

// Another machine computes the same digest: b3sum over the compact sorted
// text, which for documents without fractions is Python's canonical dump.
TEST(WorkspaceHash, DigestIsBlake3OfTheSortedCompactText) {
    const json small = json::parse(R"({"b":1,"a":[true,null]})");
    auto text = tavik::json::to_canonical_json(small);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"a":[true,null],"b":1})");
    EXPECT_EQ(text->size(), 23U);
    EXPECT_EQ(document_hash(small).value(), shell_b3sum(*text));
    EXPECT_EQ(document_hash(json::parse(R"({"a":[true,null],"b":1})")).value(), document_hash(small).value());
    EXPECT_NE(document_hash(json{{"version", 4}}).value(), document_hash(json{{"version", 4.0}}).value());

    json document = workspace_document("ws", "Fïlm ✂ \"cut\"\n\x01/\t", {"p2", "p1"});
    document["pages"][0]["graph"]["nodes"] = {node("text", {{"text", "é\x1f\x7f"}, {"fontSize", 12}})};
    document["Zeta"] = -7;
    auto canonical = tavik::json::to_canonical_json(document);
    ASSERT_TRUE(canonical);
    const std::string python = "import json,sys; sys.stdout.write(json.dumps(json.loads(sys.argv[1]), "
                               "sort_keys=True, separators=(',',':'), ensure_ascii=False))";
    const auto oracle = test::shell_output("python3 -c " + test::shell_quote(python) + " " +
                                           test::shell_quote(document.dump()));
    ASSERT_TRUE(oracle);
    EXPECT_EQ(*canonical, *oracle);
    EXPECT_NE(canonical->find("\\u0001"), std::string::npos);  // lower-case six-character escape
    EXPECT_NE(canonical->find("\\u001f"), std::string::npos);
    EXPECT_EQ(document_hash(document).value(), shell_b3sum(*canonical));
}

}  // namespace
}  // namespace tavik::commands::project_workspaces_document
