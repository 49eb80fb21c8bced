// The asset-loss guard: which dropped assets are carried into a write and
// which may go, how recovered names avoid collisions, and the document on
// disk that cannot be read or parsed.

#include "persistence/media/asset_loss_guard.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "taviklang/printer/printer.hpp"
#include "src/commands/project/workspace_fixture.hpp"

namespace tavik::commands::project::asset_loss_guard {
namespace {

namespace fs = std::filesystem;
using taviklang::ast::AssetBlock;
using taviklang::ast::TavikFile;

AssetBlock asset(std::string name, std::optional<std::string> id = std::nullopt) {
    AssetBlock block;
    block.name = std::move(name);
    block.file = "/p/" + block.name + ".mov";
    block.id = std::move(id);
    return block;
}

TavikFile document(std::vector<AssetBlock> assets) {
    TavikFile file;
    file.assets = std::move(assets);
    return file;
}

std::vector<std::string> names(const std::vector<AssetBlock>& blocks) {
    std::vector<std::string> out;
    for (const AssetBlock& b : blocks) out.push_back(b.name);
    return out;
}

TEST(ClassifyDrops, OnlyAnAuthorisedUuidKeyMayGo) {
    const std::string authorised = "00000000-0000-4000-8000-0000000000a1";
    const std::string not_authorised = "00000000-0000-4000-8000-0000000000a2";
    const std::string named_by_uuid = "00000000-0000-4000-8000-0000000000a3";
    authorize_asset_removal(*utils::Uuid::parse(authorised));
    authorize_asset_removal(*utils::Uuid::parse(named_by_uuid));
    authorize_asset_removal(*utils::Uuid::parse(named_by_uuid));  // twice is harmless

    struct Case {
        const char* what;
        AssetBlock on_disk;
        std::vector<AssetBlock> to_write;
        bool recovered;
        bool authorized;
    };
    const std::vector<Case> cases{
        {"kept with other properties", asset("a", authorised), {[&] {
                                                                    AssetBlock b = asset("renamed", authorised);
                                                                    b.fps = 30;
                                                                    return b;
                                                                }()},
         false, false},
        {"authorised id", asset("a", authorised), {}, false, true},
        {"authorised id in capitals", asset("a", "00000000-0000-4000-8000-0000000000A1"), {}, false, true},
        {"id never authorised", asset("b", not_authorised), {}, true, false},
        {"no id: the name is no uuid", asset("plain"), {}, true, false},
        {"no id, name is an authorised uuid", asset(named_by_uuid), {}, false, true},
        {"same name, another id", asset("c", not_authorised), {asset("c", "00000000-0000-4000-8000-0000000000ff")}, true,
         false},
    };
    for (const Case& c : cases) {
        const auto [recovered, authorized] = classify_drops(document({c.on_disk}), document(c.to_write));
        EXPECT_EQ(recovered.size(), c.recovered ? 1u : 0u) << c.what;
        EXPECT_EQ(authorized.size(), c.authorized ? 1u : 0u) << c.what;
        if (c.recovered && !recovered.empty()) {
            EXPECT_EQ(recovered.front(), c.on_disk) << c.what;
        }
    }
    // Classifying only reads the set; a write that succeeded consumes it.
    EXPECT_TRUE(is_removal_authorized(*utils::Uuid::parse(authorised)));
    const std::vector ids{*utils::Uuid::parse(authorised), *utils::Uuid::parse(named_by_uuid)};
    consume_asset_removals(ids);
    EXPECT_FALSE(is_removal_authorized(*utils::Uuid::parse(authorised)));
    const auto [recovered, authorized] = classify_drops(document({asset("a", authorised)}), document({}));
    EXPECT_EQ(recovered.size(), 1u) << "a consumed authorisation protects the asset again";
}

TEST(RenameRecoveredCollisions, TakesTheFirstFreeSuffixAndOnlyChangesTheName) {
    std::vector recovered{asset("clip", "00000000-0000-4000-8000-000000000001"), asset("x"), asset("x"), asset("new")};
    rename_recovered_collisions(document({asset("clip"), asset("clip_2"), asset("x")}), recovered);
    EXPECT_EQ(names(recovered), (std::vector<std::string>{"clip_3", "x_2", "x_3", "new"}));
    EXPECT_EQ(recovered[0].id, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(recovered[0].file, "/p/clip.mov");
}

TEST(ReconcileAssetLoss, ReadsTheDocumentOnDiskAndRecoversWhatNobodyRemoved) {
    test::ScratchDir scratch("asset-loss");
    const fs::path index = scratch.path() / "index.tavik";
    const TavikFile to_write = document({asset("a"), asset("b")});

    auto missing = runtime::block_on(reconcile_asset_loss(index, to_write));
    EXPECT_TRUE(missing.recovered.empty() && missing.authorized.empty());
    testing::write_file(index, "this is { not the timeline language");
    auto unparsable = runtime::block_on(reconcile_asset_loss(index, to_write));
    EXPECT_TRUE(unparsable.recovered.empty() && unparsable.authorized.empty());

    const std::string gone = "00000000-0000-4000-8000-0000000000b1";
    authorize_asset_removal(*utils::Uuid::parse(gone));
    testing::write_file(index,
                        taviklang::printer::print(document({asset("a"), asset("b"), asset("a", "00000000-0000-4000-8000-0000000000b2"), asset("removed", gone)})));
    auto found = runtime::block_on(reconcile_asset_loss(index, to_write));
    EXPECT_EQ(names(found.recovered), (std::vector<std::string>{"a_2"}));
    EXPECT_EQ(found.authorized, (std::vector{*utils::Uuid::parse(gone)}));
    EXPECT_TRUE(is_removal_authorized(*utils::Uuid::parse(gone))) << "consumed only after the write";
    consume_asset_removals(found.authorized);
}

}  // namespace
}  // namespace tavik::commands::project::asset_loss_guard
