// Staging names, the expected rate, and the removal of incomplete files and
// of the staging files an interrupted run left. The probe check itself runs
// against real files in mlt_engine/proxy_real_runtime_test.

#include "proxy/validation.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::proxy {
namespace {

namespace fs = std::filesystem;

const utils::Uuid kId = *utils::Uuid::parse("01234567-89ab-cdef-0123-456789abcdef");
constexpr const char* kHex = "0123456789abcdef0123456789abcdef";

TEST(StagingNames, BesideTheFinalFileKeepingItsExtension) {
    const struct {
        const char* final_path;
        std::string staged;
    } cases[] = {
        {"/c/abc.mp4", std::string("/c/abc.") + kHex + ".tmp.mp4"},
        {"/c/abc", std::string("/c/abc.") + kHex + ".tmp"},
        {"/c/key.tile-640x360-v1.avi", std::string("/c/key.tile-640x360-v1.") + kHex + ".tmp.avi"},
        {"abc.avi", std::string("./abc.") + kHex + ".tmp.avi"},
        {"/c/", std::string("/c/proxy.") + kHex + ".tmp"},
    };
    for (const auto& c : cases) {
        const fs::path staged = temp_path_for(c.final_path, kId);
        EXPECT_EQ(staged.string(), c.staged) << c.final_path;
        EXPECT_TRUE(is_staging_name(staged.filename().string())) << staged;
    }
}

TEST(StagingNames, RecognisedByNameAlone) {
    const std::string hex = kHex;
    const struct {
        std::string name;
        bool staging;
    } cases[] = {
        {"abc." + hex + ".tmp.avi", true},
        {"abc." + hex + ".tmp", true},
        {"abc." + std::string("0123456789ABCDEF0123456789ABCDEF") + ".tmp.mp4", true},
        {"abc.tmp", false},
        {"abc." + hex.substr(1) + ".tmp.avi", false},
        {"abc." + hex + ".tmp.avi.part", false},
        {hex + ".tmp.x.y", false},
        {"tmp." + hex, false},
        {"abc." + hex + ".mp4", false},
        {"abc.mp4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_staging_name(c.name), c.staging) << c.name;
}

TEST(ExpectedRate, QualityKeepsTheSourceRateOthersRunAt24) {
    types::MediaItem item;
    item.media_info.fps = 30000.0 / 1001.0;
    EXPECT_DOUBLE_EQ(expected_proxy_rate(item, types::ProxyProfile::Quality), 30000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(expected_proxy_rate(item, types::ProxyProfile::Performance), 24.0);
    EXPECT_DOUBLE_EQ(expected_proxy_rate(item, types::ProxyProfile::Balanced), 24.0);
    item.media_info.fps = 0;
    EXPECT_DOUBLE_EQ(expected_proxy_rate(item, types::ProxyProfile::Quality), 24.0);
}

TEST(Cleanup, RemovesOnlyWhatExistsAndTheSweepOnlyStagingNames) {
    test::ScratchDir scratch{"proxy-sweep"};
    const fs::path dir = scratch.path();
    const std::string hex = kHex;
    const std::vector<std::string> staging = {"k." + hex + ".tmp.mp4", "k.tile-640x360-v1." + hex + ".tmp.avi",
                                              "k." + hex + ".tmp"};
    const std::vector<std::string> kept = {"k.mp4", "k.tile-640x360-v1.avi", "k." + hex + ".tmp.mp4.part",
                                           "notes.tmp"};
    for (const auto& name : staging) std::ofstream(dir / name) << "x";
    for (const auto& name : kept) std::ofstream(dir / name) << "x";
    sweep_orphan_staging(dir);
    for (const auto& name : staging) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    sweep_orphan_staging(dir / "missing");  // nothing to list: nothing happens

    runtime::block_on(cleanup_all({dir / "k.mp4", dir / "gone.mp4"}));
    EXPECT_FALSE(fs::exists(dir / "k.mp4"));
    runtime::block_on(cleanup_incomplete(dir / "notes.tmp"));
    EXPECT_FALSE(fs::exists(dir / "notes.tmp"));
}

}  // namespace
}  // namespace tavik::commands::proxy
