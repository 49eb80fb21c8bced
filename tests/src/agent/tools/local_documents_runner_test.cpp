// The local document runner's pages, digests and guarded edits, on a saved
// workspace project: pages of 16000 characters, the digest as sha256sum
// computes it, edits refused on a stale digest or an ambiguous old_text
// with nothing written, and a digest that names the document by itself.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/project/server_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using project::testing::read_file;
using project::testing::write_file;

class LocalDocumentRunner : public project::testing::ServerProjectFixture {
protected:
    void SetUp() override {
        ServerProjectFixture::SetUp();
        if (HasFatalFailure()) return;
        write_file(root() / ".tavik" / "meta.json", Json{{"version", 3}, {"project_id", project_id_.to_string()}}.dump());
        types::ProjectState project = runtime::block_on([this]() -> runtime::Task<types::ProjectState> {
            auto live = co_await state_->project.project.read();
            co_return *live;
        }());
        auto adoption = runtime::block_on(
            project::build_workspace_adoption_with_canvas(std::nullopt, project_id_.uuid(), root(), project));
        ASSERT_TRUE(adoption) << adoption.error().to_string();
        adoption->ownership = state::local_project_repository::CatalogProjectOwnership::personal();
        ASSERT_TRUE(repository_->adopt_workspace(*adoption));
        runtime::block_on(state_->project.install_storage_mode(state::app::ProjectStorageMode::SplitWorkspace));
        ASSERT_FALSE(call("save_project", Json::object()).is_error);
    }
    ToolOutcome call(const std::string& name, const Json& args) {
        return runtime::block_on(dispatch_tool(ToolCall{name, args.dump(), &app_, state_, {}}));
    }
    static Json body(const ToolOutcome& outcome) {
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return Json::parse(outcome.result);
    }
    static std::string error(const ToolOutcome& outcome) {
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        return Json::parse(outcome.result).value("error", outcome.result);
    }
    std::string sha256sum(const fs::path& file) const {
        const auto out = test::shell_output("sha256sum " + test::shell_quote(file.string()));
        EXPECT_TRUE(out);
        return out ? out->substr(0, 64) : std::string();
    }
};

TEST_F(LocalDocumentRunner, PagesCountCharactersAndCarryTheWholeDigest) {
    // "é" is two bytes: pages cut by characters never split it.
    const std::string exact(16000, 'a');
    const std::string longer = std::string(15999, 'a') + "\u00e9\u00e9";
    write_file(root() / "exact.md", exact);
    write_file(root() / "longer.md", longer);

    const Json whole = body(call("read_local_document", {{"name", "exact"}}));
    EXPECT_EQ(whole["next_offset"], nullptr);
    EXPECT_EQ(whole["text"].get<std::string>().size(), 16000u);
    EXPECT_EQ(whole["sha256"], sha256sum(root() / "exact.md"));

    const Json first = body(call("read_local_document", {{"name", "longer.md"}}));
    EXPECT_EQ(first["next_offset"], 16000);
    EXPECT_EQ(first["text"], std::string(15999, 'a') + "\u00e9");
    const Json second = body(call("read_local_document", {{"name", " longer "}, {"offset", 16000}}));
    EXPECT_EQ(second["text"], "\u00e9");
    EXPECT_EQ(second["next_offset"], nullptr);
    EXPECT_EQ(second["sha256"], sha256sum(root() / "longer.md"));
    const std::string second_text = second.dump();
    EXPECT_LT(second_text.find("\"name\""), second_text.find("\"next_offset\"")) << "keys in alphabetical order";

    EXPECT_EQ(body(call("read_local_document", {{"name", "longer"}, {"offset", 16001}}))["text"], "");
    EXPECT_EQ(error(call("read_local_document", {{"name", "longer"}, {"offset", 16002}})),
              "Agent tool rejected: offset exceeds document length");
}

TEST_F(LocalDocumentRunner, AListingHoldsAtMost500DocumentsInNameOrder) {
    // More documents than a listing holds, among files that are none.
    for (int i = 0; i < 600; ++i) {
        const std::string stem = "doc-" + std::to_string(1000 + i);
        write_file(root() / (stem + ".md"), std::string(static_cast<std::size_t>(i % 7), 'x'));
        if (i % 50 == 0) write_file(root() / (stem + ".txt"), "not a document");
    }
    fs::create_directories(root() / "folder.md");
    const Json listed = body(call("list_local_documents", Json::object()));
    const Json& documents = listed.at("documents");
    ASSERT_EQ(documents.size(), 500u);
    std::string previous;
    for (const Json& document : documents) {
        const std::string name = document.at("name");
        EXPECT_TRUE(name.starts_with("doc-") && name.ends_with(".md")) << name;
        EXPECT_LT(previous, name) << "ordered by name, each once";
        EXPECT_EQ(document.at("bytes"), fs::file_size(root() / name)) << name;
        previous = name;
    }
}

TEST_F(LocalDocumentRunner, EditsAreGuardedAndRefusalsWriteNothing) {
    write_file(root() / "notes.md", "aaa and b and b\n");
    const std::string digest = sha256sum(root() / "notes.md");
    struct Case {
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"name", "notes"}, {"expected_sha256", std::string(64, '0')}, {"old_text", "and"}, {"new_text", "or"}},
         "Agent tool rejected: document changed; read it again before editing"},
        {{{"name", "notes"}, {"expected_sha256", digest}, {"old_text", "b"}, {"new_text", "c"}},
         "Agent tool rejected: old_text must match exactly one occurrence"},
        {{{"name", "notes"}, {"expected_sha256", digest}, {"old_text", "zzz"}, {"new_text", "c"}},
         "Agent tool rejected: old_text must match exactly one occurrence"},
        {{{"name", "notes"}, {"expected_sha256", digest}, {"old_text", ""}, {"new_text", "c"}},
         "Agent tool rejected: old_text must not be empty"},
        {{{"expected_sha256", std::string(64, 'f')}, {"old_text", "aa"}, {"new_text", "c"}},
         "Agent tool rejected: name is required: no project document has expected_sha256; call list_local_documents, "
         "then read_local_document again"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error(call("edit_local_document", c.args)), c.error) << c.args;
        EXPECT_EQ(read_file(root() / "notes.md"), "aaa and b and b\n") << c.args;
    }
    // Without overlap from the left: "aa" in "aaa" is one occurrence.
    const Json edited = body(call("edit_local_document", {{"expected_sha256", digest}, {"old_text", "aa"}, {"new_text", "x"}}));
    EXPECT_EQ(read_file(root() / "notes.md"), "xa and b and b\n");
    EXPECT_EQ(edited["sha256"], sha256sum(root() / "notes.md"));
    EXPECT_EQ(edited["name"], "notes.md");
    EXPECT_EQ(edited["path"], (root() / "notes.md").string());

    write_file(root() / "twin.md", "xa and b and b\n");
    EXPECT_EQ(error(call("edit_local_document", {{"expected_sha256", edited["sha256"]}, {"old_text", "xa"}, {"new_text", "y"}})),
              "Agent tool rejected: name is required: 2 documents have expected_sha256: notes.md, twin.md");

    fs::create_symlink(root() / "twin.md", root() / "linked.md");
    EXPECT_EQ(error(call("edit_local_document", {{"name", "linked"}, {"expected_sha256", edited["sha256"]},
                                                 {"old_text", "xa"}, {"new_text", "y"}})),
              "Agent tool rejected: document is not a regular file");
    EXPECT_EQ(read_file(root() / "twin.md"), "xa and b and b\n");
}

}  // namespace
}  // namespace tavik::commands::agent_tools
