#include "local_models/catalog.hpp"

#include <gtest/gtest.h>

#include "local_models/runtime_manifest.hpp"

namespace tavik::local_models {
namespace {

TEST(BuiltinModel, DownloadSpecOfOneRow) {
    auto spec = catalog::h3_download_spec("h3-text-int8");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->file_name, "qwen3vl_32b_minimax_h3_int8_convrot.safetensors");
    EXPECT_EQ(spec->size_bytes, 27141342152ULL);
    EXPECT_EQ(spec->sha256, "bc2ced0fbea64757fa9acddccfc0b3f4819d1dcf1da6c124d690d368be283923");
    EXPECT_EQ(spec->url, std::string(catalog::kModelHost) +
                             "/Comfy-Org/MiniMax-H3/resolve/a98869194787969724c7425d95d0ed73ce9202af/"
                             "text_encoders/qwen3vl_32b_minimax_h3_int8_convrot.safetensors");
    EXPECT_FALSE(catalog::h3_download_spec("H3-TEXT-INT8"));
    EXPECT_FALSE(catalog::h3_download_spec("h3-text"));
    EXPECT_FALSE(catalog::h3_download_spec(""));
    ASSERT_EQ(catalog::builtin_artifacts().size(), 7U);
    EXPECT_EQ(catalog::builtin_artifacts()[6].role, ModelRole::ModelPatch);
}

TEST(RuntimeManifest, PinnedBuilds) {
    using namespace runtime_manifest;
    EXPECT_EQ(find("comfyui-0.37.0-nvidia-7805f634fab5"), &LEGACY);
    EXPECT_EQ(find("comfyui-0.45.0-nvidia-60c12e8c7af7"), &H3_IMAGE);
    EXPECT_FALSE(find("comfyui-0.45.0-nvidia-60c12e8c7af"));
    // The id carries the first twelve characters of the archive's digest.
    EXPECT_EQ(LEGACY.id.substr(LEGACY.id.size() - 12), LEGACY.download_spec().sha256.substr(0, 12));
    EXPECT_EQ(H3_IMAGE.id.substr(H3_IMAGE.id.size() - 12), h3_image::download_spec().sha256.substr(0, 12));
    EXPECT_EQ(runtime_download_spec().url,
              std::string(kReleaseHost) + "/Comfy-Org/ComfyUI/releases/download/v0.37.0/ComfyUI_windows_portable_nvidia.7z");
    EXPECT_EQ(H3_IMAGE.files.size(), 15U);
    EXPECT_EQ(H3_IMAGE.files[4].size_bytes, 31468U);
    EXPECT_EQ(H3_IMAGE.licenses.back(), "python_embeded/Lib/site-packages/torch-2.14.1+cu130.dist-info/licenses/LICENSE");
}

}  // namespace
}  // namespace tavik::local_models
