// media_file_facts through the dispatcher: sizes of files, links followed,
// nothing for folders, dangling links and missing paths, keys in their
// order, and no alpha probe unless asked for.

#include "commands/media/file_facts.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::media::file_facts {
namespace {

namespace fs = std::filesystem;

class FileFacts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(register_commands(dispatcher_)); }
    std::string facts(nlohmann::json paths, bool include_alpha) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
            "media_file_facts", nlohmann::json{{"paths", std::move(paths)}, {"includeAlpha", include_alpha}}, "main", &app_,
            recorder)));
        return ipc::testing::show(recorder.wait());
    }
    fs::path write(const std::string& name, std::size_t size) {
        const fs::path file = dir_.path() / name;
        std::ofstream(file, std::ios::binary) << std::string(size, 'x');
        return file;
    }

    test::ScratchDir dir_{"media-file-facts"};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(FileFacts, SizesFollowLinksAndOnlyRegularFilesHaveFacts) {
    const fs::path file = write("clip.mov", 1234);
    fs::create_symlink(file, dir_.path() / "link.mov");
    fs::create_symlink(dir_.path() / "gone.mov", dir_.path() / "dangling.mov");
    const std::string folder = dir_.path().string();
    const nlohmann::json paths = {file.string(), (dir_.path() / "link.mov").string(),
                                  (dir_.path() / "dangling.mov").string(), folder,
                                  (dir_.path() / "missing.mov").string(), "/dev/null"};
    auto facts_text = [](const fs::path& path, std::uint64_t size) {
        return nlohmann::ordered_json{{"path", path.string()}, {"size_bytes", size}, {"has_alpha", nullptr}}.dump();
    };
    const std::string expected = "json:[" + facts_text(file, 1234) + "," + facts_text(dir_.path() / "link.mov", 1234) + ",";
    const std::string answer = facts(paths, false);
    // The first two as above, keys in their order; then four without facts.
    const auto array = nlohmann::json::parse(answer.substr(5), nullptr, false);
    ASSERT_TRUE(array.is_array()) << answer;
    ASSERT_EQ(array.size(), paths.size());
    EXPECT_TRUE(answer.starts_with(expected)) << answer;
    for (std::size_t i = 2; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].get<std::string>());
        EXPECT_EQ(array[i], (nlohmann::json{{"path", paths[i]}, {"size_bytes", nullptr}, {"has_alpha", nullptr}}));
    }
    EXPECT_EQ(facts(nlohmann::json::array(), true), "json:[]");
}

TEST_F(FileFacts, AlphaIsNullWithoutAProbeRuntime) {
    const fs::path file = write("clip.mov", 10);
    EXPECT_EQ(facts({file.string()}, true),
              "json:" + nlohmann::ordered_json::array({nlohmann::ordered_json{
                                                          {"path", file.string()}, {"size_bytes", 10}, {"has_alpha", nullptr}}})
                            .dump());
}

}  // namespace
}  // namespace tavik::commands::media::file_facts
