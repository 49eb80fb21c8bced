// Rendering a project into its workspace texts: the file order the writer
// renames in, the fingerprint against an independent SipHash-1-3 (Python's
// hash of bytes with a zero key), recovered assets merged with and without
// changing the rendering, and the stamp's digests.

#include "persistence/workspace/workspace_render.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "persistence/workspace/workspace_materialization.hpp"
#include "support/shell_command.hpp"
#include "taviklang/parser/parse.hpp"
#include "types/project.hpp"
#include "src/commands/project/workspace_fixture.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
namespace wm = workspace_materialization;
using namespace testing;

const fs::path kRoot = "/p/Film";

taviklang::ast::AssetBlock asset(std::string name, std::optional<std::string> id = std::nullopt) {
    taviklang::ast::AssetBlock block;
    block.name = std::move(name);
    block.file = "/p/Film/footage/" + block.name + ".mov";
    block.id = std::move(id);
    return block;
}

TEST(HashText, IsSipHash13WithAZeroKeyOverTheBytesAndOneFFByte) {
    // PYTHONHASHSEED=0 makes Python hash bytes with SipHash-1-3 and a zero
    // key; its result is the signed form (with -1 taken for -2).
    const std::vector<std::string> texts{"", "a", "1234567", "12345678", "project \"Film\" {\n}\n",
                                         std::string(1000, 'x') + "\xc3\xa9"};
    for (const std::string& text : texts) {
        std::string literal;
        for (unsigned char c : text + "\xff") literal += fmt::format("\\x{:02x}", c);
        const auto python = test::shell_output("PYTHONHASHSEED=0 python3 -c 'print(hash(b\"" + literal + "\"))'");
        ASSERT_TRUE(python) << "python3 is needed as the oracle";
        const auto expected = static_cast<std::uint64_t>(std::stoll(*python));
        EXPECT_EQ(hash_text(text), expected) << text.substr(0, 20);
    }
    EXPECT_NE(hash_text("ab"), hash_text("ba"));
}

TEST(RenderWorkspace, MediaIndexFirstSequencesThenTheEntryEachWithItsFingerprint) {
    types::ProjectState empty;
    empty.project_info.name = "Empty";
    auto bare = render_workspace(empty, kRoot);
    ASSERT_TRUE(bare) << bare.error().to_string();
    ASSERT_EQ(bare->files.size(), 2u);
    EXPECT_EQ(bare->files.front().path, kRoot / ".tavik/media/index.tavik");
    EXPECT_EQ(bare->files.back().path, kRoot / ".tavik/project.tavik");

    auto rendered = render_workspace(first_version(kRoot), kRoot);
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    EXPECT_EQ(rendered->sidecar_dir, kRoot / ".tavik");
    EXPECT_EQ(rendered->entry_path, kRoot / ".tavik/project.tavik");
    ASSERT_EQ(rendered->files.size(), 5u);
    EXPECT_EQ(rendered->files[0].path, rendered->media_index_path());
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(rendered->files[i].path.parent_path(), kRoot / ".tavik/sequences");
    EXPECT_EQ(rendered->files[4].path, rendered->entry_path);
    for (const FileWrite& file : rendered->files) EXPECT_EQ(file.fingerprint, hash_text(file.contents));
    EXPECT_EQ(rendered->media_index.assets.size(), 3u);
}

TEST(RenderWorkspace, RecoveredAssetsMergeIntoACopyOrIntoTheRendering) {
    auto rendered = render_workspace(first_version(kRoot), kRoot);
    ASSERT_TRUE(rendered);
    const RenderedWorkspace before = *rendered;
    const std::string index_before = rendered->files.front().contents;

    EXPECT_FALSE(merged_media_index(*rendered, {}));
    merge_recovered_assets(*rendered, {});
    EXPECT_EQ(rendered->files.front().contents, index_before);
    EXPECT_EQ(rendered->files.front().fingerprint, before.files.front().fingerprint);

    const std::vector recovered{asset("kept_one"), asset("kept_two", "00000000-0000-4000-8000-0000000000aa")};
    const auto merged = merged_media_index(*rendered, recovered);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->path, rendered->media_index_path());
    EXPECT_EQ(merged->fingerprint, hash_text(merged->contents));
    auto parsed = taviklang::parser::parse(merged->contents);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    ASSERT_EQ(parsed->assets.size(), 5u);
    EXPECT_EQ(parsed->assets[3].name, "kept_one");
    EXPECT_EQ(parsed->assets[4].id, "00000000-0000-4000-8000-0000000000aa");
    EXPECT_EQ(rendered->files.front().contents, index_before) << "the rendering stays as it was";
    EXPECT_EQ(rendered->media_index, before.media_index);

    merge_recovered_assets(*rendered, recovered);
    EXPECT_EQ(rendered->media_index.assets.size(), 5u);
    EXPECT_EQ(rendered->files.front().contents, merged->contents);
    EXPECT_EQ(rendered->files.front().fingerprint, merged->fingerprint);
}

TEST(MaterializationStamp, RecordsTheReplacementAndTheTargetsTimeline) {
    auto rendered = render_workspace(first_version(kRoot), kRoot);
    ASSERT_TRUE(rendered);
    const auto replacement = merged_media_index(*rendered, {asset("kept")});
    ASSERT_TRUE(replacement);

    wm::WriteTarget bare;  // no id, no catalogue
    const wm::MaterializationStamp plain = materialization_stamp(*rendered, std::nullopt, bare);
    EXPECT_EQ(plain.schema, 1u);
    EXPECT_FALSE(plain.project_id);
    EXPECT_FALSE(plain.timeline_document_id);
    EXPECT_FALSE(plain.timeline_head);
    ASSERT_EQ(plain.files.size(), rendered->files.size());
    EXPECT_EQ(plain.files.at("media/index.tavik"), wm::content_hash(rendered->files.front().contents));
    EXPECT_EQ(plain.files.at("project.tavik"), wm::content_hash(rendered->files.back().contents));
    EXPECT_FALSE(plain.files.contains("meta.json"));

    wm::WriteTarget target;
    target.project_id = *types::project_model::ProjectId::parse("11111111-1111-4111-8111-111111111111");
    target.catalog = wm::CatalogTimeline{*types::project_model::DocumentId::parse("33333333-3333-4333-8333-333333333333"),
                                         *types::project_model::RevisionId::parse("55555555-5555-4555-8555-555555555555"),
                                         5, std::nullopt};
    const wm::MaterializationStamp stamped = materialization_stamp(*rendered, replacement, target);
    EXPECT_EQ(stamped.project_id, target.project_id);
    EXPECT_EQ(stamped.timeline_document_id, target.catalog->document_id);
    EXPECT_EQ(stamped.timeline_head, (wm::TimelineHead{5, target.catalog->head_revision_id}));
    EXPECT_EQ(stamped.files.at("media/index.tavik"), wm::content_hash(replacement->contents));
    EXPECT_NE(stamped.files.at("media/index.tavik"), plain.files.at("media/index.tavik"));
}

}  // namespace
}  // namespace tavik::commands::project
