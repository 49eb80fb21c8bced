// Repointing a media link: the refusals, the one-step swap over the old
// link, and the command through a dispatcher.

#include "commands/project/relink.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/commands/project/audit_lines.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project::relink {
namespace {

namespace fs = std::filesystem;

std::string link_text(const fs::path& link) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string("<no link>") : std::string(buffer, static_cast<std::size_t>(n));
}

class Relink : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "film" / "media");
        fs::create_directories(dir_.path() / "film" / ".tavik");
        fs::create_directories(dir_.path() / "disk");
        std::ofstream(dir_.path() / "disk" / "new.mov") << "new";
        std::ofstream(dir_.path() / "film" / "media" / "plain.mov") << "plain";
    }
    fs::path link() const { return dir_.path() / "film" / "media" / "clip.mov"; }
    std::size_t entries_in_media() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(link().parent_path())) ++n;
        return n;
    }
    test::ScratchDir dir_{"relink"};
};

TEST_F(Relink, ADanglingLinkIsSwappedInOneStep) {
    fs::create_symlink(dir_.path() / "gone" / "old.mov", link());
    const std::string target = (dir_.path() / "disk" / "new.mov").string();
    ASSERT_TRUE(swap_symlink(link(), target));
    EXPECT_EQ(link_text(link()), target);
    EXPECT_EQ(entries_in_media(), 2u);  // the link and plain.mov, no staging name
    const auto lines = testing::audit_lines_with("action=relink-symlink path=" + link().string() + " ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" to=" + target)) << lines[0];

    // A relative target is stored as sent and resolves beside the link.
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    const bool swapped = swap_symlink(link(), "disk/new.mov").has_value();
    fs::current_path(before);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(link_text(link()), "disk/new.mov");
}

TEST_F(Relink, RefusalsLeaveTheLinkAsItWas) {
    fs::create_symlink(dir_.path() / "disk" / "new.mov", link());
    const std::string sidecar_target = (dir_.path() / "film" / ".tavik" / "x.mov").string();
    struct Case {
        fs::path link;
        std::string target;
        std::string error;
    };
    const fs::path plain = dir_.path() / "film" / "media" / "plain.mov";
    const Case cases[] = {
        {link(), sidecar_target, "Edit rejected: Cannot relink paths inside the .tavik/ sidecar"},
        {dir_.path() / "film" / ".tavik" / "l", (dir_.path() / "disk" / "new.mov").string(),
         "Edit rejected: Cannot relink paths inside the .tavik/ sidecar"},
        {link(), (dir_.path() / "disk" / "missing.mov").string(),
         "IO error: Relink target not found: " + (dir_.path() / "disk" / "missing.mov").string()},
        {dir_.path() / "film" / "media" / "none", (dir_.path() / "disk" / "new.mov").string(),
         "IO error: Cannot stat symlink " + (dir_.path() / "film" / "media" / "none").string() +
             ": No such file or directory (os error 2)"},
        {plain, (dir_.path() / "disk" / "new.mov").string(), "Edit rejected: " + plain.string() + " is not a symlink"},
    };
    for (const Case& c : cases) {
        auto r = swap_symlink(c.link, c.target);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_EQ(link_text(link()), (dir_.path() / "disk" / "new.mov").string());
    EXPECT_EQ(entries_in_media(), 2u);
    std::ifstream in(plain);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "plain");
}

TEST_F(Relink, TheCommandAnswersNullOrTheError) {
    ipc::testing::FakeApp app;
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_relink_commands(dispatcher));
    auto call = [&](nlohmann::json request) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("relink_symlink", nlohmann::json{{"request", std::move(request)}},
                                                              "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    };
    fs::create_symlink(dir_.path() / "gone.mov", link());
    const std::string target = (dir_.path() / "disk" / "new.mov").string();
    EXPECT_EQ(call({{"symlink_path", link().string()}, {"new_target_path", target}}), "json:null");
    EXPECT_EQ(link_text(link()), target);
    // The array form of the request.
    EXPECT_EQ(call(nlohmann::json::array({link().string(), dir_.path().string()})), "json:null");
    EXPECT_EQ(link_text(link()), dir_.path().string());
    EXPECT_EQ(call({{"symlink_path", (dir_.path() / "disk" / "new.mov").string()}, {"new_target_path", target}}),
              R"(error:{"code":"EditRejected","details":")" + target + R"( is not a symlink"})");
}

}  // namespace
}  // namespace tavik::commands::project::relink
