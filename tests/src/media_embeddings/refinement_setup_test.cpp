// The durable wish for search refinement and the refinement task's wake-up.

#include <gtest/gtest.h>

#include <future>

#include "media_embeddings/refinement.hpp"
#include "media_embeddings/refinement_setup.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::media_embeddings {
namespace {

namespace fs = std::filesystem;
using refinement_setup::kSetupIdentity;

TEST(MediaEmbeddingsRefinementSetup, MarkerHoldsExactlyTheIdentity) {
    test::ScratchDir scratch("refinement-setup");
    const fs::path folder = scratch.path() / "runtime" / "refinement";
    EXPECT_FALSE(refinement_setup::requested(folder, kSetupIdentity));
    EXPECT_TRUE(refinement_setup::remember(folder, std::string(257, 'x')).error().is_invalid("Invalid refinement setup identity"));
    EXPECT_TRUE(refinement_setup::remember(folder, "").error().is_invalid("Invalid refinement setup identity"));
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_TRUE(refinement_setup::remember(folder, kSetupIdentity));
    EXPECT_EQ(test::read_text(folder / "setup-requested"), kSetupIdentity);
    EXPECT_TRUE(refinement_setup::requested(folder, kSetupIdentity));
    // Already stored: nothing is written (the file keeps its time).
    const auto before = fs::last_write_time(folder / "setup-requested");
    ASSERT_TRUE(refinement_setup::remember(folder, kSetupIdentity));
    EXPECT_EQ(fs::last_write_time(folder / "setup-requested"), before);
    test::write_text(folder / "setup-requested", std::string(kSetupIdentity) + "\n");
    EXPECT_FALSE(refinement_setup::requested(folder, kSetupIdentity));
    ASSERT_TRUE(refinement_setup::remember(folder, kSetupIdentity));
    EXPECT_TRUE(refinement_setup::requested(folder, kSetupIdentity));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary left behind
}

tavik::runtime::Task<void> waited(std::promise<void>* done) {
    co_await refinement::wait_for_wake();
    done->set_value();
}

TEST(MediaEmbeddingsRefinementSetup, PrepareNeedsTheShippedEngineAndWakesTheTask) {
    test::ScratchDir scratch("refinement-prepare");
    const fs::path resources = scratch.path() / "resources";
    const fs::path runtime_folder = scratch.path() / "runtime";
    tavik::runtime::block_on(refinement::prepare_in(resources, runtime_folder));
    EXPECT_FALSE(fs::exists(runtime_folder / "refinement"));

    test::write_text(resources / "media-refinement-engine" / "manifest.json", "{}");
    // Two notifications while nobody waits count as one pending wake-up.
    refinement::wake();
    tavik::runtime::block_on(refinement::prepare_in(resources, runtime_folder));
    EXPECT_TRUE(refinement_setup::requested(runtime_folder / "refinement", kSetupIdentity));
    std::promise<void> first;
    tavik::runtime::block_on(waited(&first));
    EXPECT_EQ(first.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
}  // namespace tavik::media_embeddings
