#include "local_models/preparation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik::local_models::preparation {
namespace {

// A verified file of a built-in artifact, with its pinned size and digest.
VerifiedModelAsset file_of(std::string_view id) {
    for (const ModelArtifact& a : catalog::builtin_artifacts()) {
        if (a.id == id) return {std::string(id), "/models/" + std::string(a.file_name), std::string(a.sha256), a.size_bytes};
    }
    ADD_FAILURE() << id;
    return {};
}

std::vector<VerifiedModelAsset> files(std::initializer_list<std::string_view> ids) {
    std::vector<VerifiedModelAsset> out;
    for (auto id : ids) out.push_back(file_of(id));
    return out;
}

ModelPreparationSnapshot fresh(LocalVideoOperation op = LocalVideoOperation::Generate) {
    return ModelPreparationSnapshot::new_for_operation({"/models"}, "/data/models", op);
}

TEST(ModelPreparationSnapshot, ComponentsPerOperation) {
    const auto generate = fresh();
    ASSERT_EQ(generate.components.size(), 4U);
    EXPECT_EQ(generate.components[0].artifact_id, "h3-diffusion-int8");
    EXPECT_EQ(generate.missing_bytes, 20970379616ULL + 27141342152ULL + 5207808496ULL + 605254808ULL);
    EXPECT_EQ(generate.required_download_bytes, generate.missing_bytes);
    EXPECT_EQ(generate.phase, PreparationPhase::MissingFiles);

    auto s = fresh();
    s.apply_verified(files({"h3-diffusion-int8", "h3-diffusion-fp8", "h3-text-nvfp4", "h3-video-vae", "h3-audio-vae"}));
    EXPECT_EQ(s.components[0].artifact_id, "h3-diffusion-int8") << "the preferred file wins";
    EXPECT_EQ(s.components[1].artifact_id, "h3-text-nvfp4");
    EXPECT_EQ(s.files_ready_phase(), PreparationPhase::FilesReady);

    s.apply_verified(files({"h3-diffusion-fp8", "h3-text-int8", "h3-video-vae", "h3-audio-vae"}));
    EXPECT_EQ(s.components[0].artifact_id, "h3-diffusion-fp8");
    EXPECT_EQ(s.components[0].path, "/models/minimax_h3_fl2va_pruned_fp8_scaled.safetensors");
    EXPECT_EQ(s.files_ready_phase(), PreparationPhase::FilesReady);

    auto wrong = files({"h3-video-vae"});
    wrong[0].sha256[0] = wrong[0].sha256[0] == '0' ? '1' : '0';
    s.apply_verified(wrong);
    EXPECT_FALSE(s.components[2].path) << "a file with another digest does not count";

    auto r = fresh(LocalVideoOperation::Restyle);
    r.apply_verified(files({"h3-diffusion-int8", "h3-text-int8", "h3-video-vae", "h3-audio-vae"}));
    EXPECT_EQ(r.missing_bytes, 2296635360ULL);
    EXPECT_EQ(r.files_ready_phase(), PreparationPhase::MissingFiles);
    const auto projected = r.projected_for_operation(LocalVideoOperation::Generate);
    EXPECT_EQ(projected.phase, PreparationPhase::FilesReady);
    EXPECT_EQ(projected.required_download_bytes, 0U);

    auto image = fresh(LocalVideoOperation::GenerateImage);
    image.apply_verified(files({"h3-diffusion-int8", "h3-text-int8"}));
    EXPECT_EQ(image.components.size(), 2U);
    EXPECT_EQ(image.files_ready_phase(), PreparationPhase::MissingFiles) << "image_vae never has a file";
}

TEST(ModelPreparationSnapshot, PageText) {
    const auto text = snapshot_text(fresh()).value();
    const auto value = nlohmann::json::parse(text);
    EXPECT_EQ(value.size(), 17U);
    EXPECT_TRUE(text.starts_with(R"({"operation":"generate","modelId":"local:minimax-h3","modelLabel":"MiniMax H3",)"
                                 R"("phase":"missing-files","deviceCheck":"unchecked","components":[{"role":"diffusion",)"
                                 R"("artifactId":"h3-diffusion-int8","fileName":)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"("availableBytes":null,"receivedBytes":0,"transferBytes":0,"activeArtifactId":null,"error":null})"));
    EXPECT_EQ(value["licenseUrl"], "https://huggingface.co/MiniMaxAI/MiniMax-H3/blob/main/LICENSE");
}

TEST(ModelPreparationState, OneRunAtATime) {
    auto state = ModelPreparationState::create();
    EXPECT_TRUE(state->cancel()) << "idle cancel changes nothing";
    EXPECT_FALSE(state->current().value());

    auto first_snapshot = fresh();
    first_snapshot.error = "old";
    auto run = state->begin(first_snapshot);
    ASSERT_TRUE(run);
    EXPECT_EQ(state->current().value()->phase, PreparationPhase::Inspecting);
    EXPECT_FALSE(state->current().value()->error);
    auto other = fresh();
    other.managed_directory = "/elsewhere";
    EXPECT_EQ(state->begin(other).error(), PreparationError::AlreadyRunning);
    EXPECT_EQ(state->current().value()->managed_directory, "/data/models");

    // Success after a cancel is stored as cancelled.
    ASSERT_TRUE(state->cancel());
    auto done = fresh();
    done.phase = PreparationPhase::FilesReady;
    EXPECT_EQ(run->finish(done).value().phase, PreparationPhase::Cancelled);
    EXPECT_FALSE(state->busy());
    EXPECT_TRUE(state->begin(fresh()));  // dropped unfinished at once: no lease out
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(state->current().value()->phase, PreparationPhase::Failed);
    EXPECT_EQ(state->current().value()->error, "Model preparation was interrupted");
}

TEST(ModelPreparationState, AWorkerKeepsAnAbandonedRunBusy) {
    auto state = ModelPreparationState::create();
    std::optional<PreparationIoLease> lease;
    {
        auto run = state->begin(fresh()).value();
        lease.emplace(run.blocking_lease().value());
        EXPECT_EQ(run.finish(fresh()).error(), PreparationError::AlreadyRunning);
    }
    EXPECT_TRUE(state->busy());
    EXPECT_EQ(state->begin(fresh()).error(), PreparationError::AlreadyRunning);
    EXPECT_EQ(state->current().value()->error, "Model preparation was interrupted");
    lease.reset();
    EXPECT_FALSE(state->busy());
    EXPECT_TRUE(state->begin(fresh()));
}

TEST(ModelPreparationState, ReadingForAnotherOperation) {
    auto state = ModelPreparationState::create();
    auto stored = fresh();
    stored.apply_verified(files({"h3-diffusion-int8", "h3-text-int8", "h3-video-vae", "h3-audio-vae", "h3-control-patch-int8"}));
    stored.phase = PreparationPhase::Failed;
    stored.error = "network";
    stored.received_bytes = 5;
    ASSERT_TRUE(state->snapshot(stored));
    EXPECT_EQ(state->current_for_operation(LocalVideoOperation::Generate).value()->error, "network");
    const auto restyle = state->current_for_operation(LocalVideoOperation::Restyle).value().value();
    EXPECT_EQ(restyle.phase, PreparationPhase::FilesReady);
    EXPECT_FALSE(restyle.error);
    EXPECT_EQ(restyle.received_bytes, 0U);
    EXPECT_EQ(restyle.components.size(), 5U);
    EXPECT_EQ(state->current().value()->operation, LocalVideoOperation::Generate) << "the stored one is unchanged";

    auto run = state->begin(stored).value();
    const auto during = state->current_for_operation(LocalVideoOperation::Restyle).value().value();
    EXPECT_EQ(during.phase, PreparationPhase::Inspecting) << "a running phase is kept";
    ASSERT_TRUE(run.finish(stored));
}

}  // namespace
}  // namespace tavik::local_models::preparation
