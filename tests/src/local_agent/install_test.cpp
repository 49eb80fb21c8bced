// The managed runtime installer against a loopback release host serving a
// `tar czf` archive whose pin is its own `sha256sum`.

#include "local_agent/install.hpp"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>

#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::local_agent::install {
namespace {

namespace fs = std::filesystem;

std::string install_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned install_mode(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

bool has_download_leftover(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(".download-")) return true;
    }
    return false;
}

class ManagedInstall : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work());
        // The archive holds the program under its release name and a second
        // file that is not extracted.
        archive_ = pack("regular", "printf '#!/bin/sh\\necho 2.1.295\\n' > claude-linux && chmod 644 claude-linux && "
                                   "echo other > README && tar czf ../regular.tar.gz claude-linux README");
        server_.get("/claude.tar.gz", reply(archive_));
    }
    void TearDown() override { replace_pins(std::nullopt); }

    fs::path work() const { return dir_.path() / "work"; }
    // Runs `script` in a fresh folder and answers the archive it made.
    std::string pack(const std::string& name, const std::string& script) {
        const fs::path folder = work() / name;
        fs::create_directories(folder);
        const auto made =
            test::shell_output("cd " + test::shell_quote(folder.string()) + " && " + script + " && echo made");
        EXPECT_TRUE(made && made->find("made") != std::string::npos) << script;
        return install_read(work() / (name + ".tar.gz"));
    }
    std::string sha256(const std::string& bytes) {
        const fs::path file = work() / "digest-input";
        std::ofstream(file, std::ios::binary) << bytes;
        const auto sum = test::shell_output("sha256sum " + test::shell_quote(file.string()));
        EXPECT_TRUE(sum);
        return sum ? sum->substr(0, 64) : std::string();
    }
    static test::HttpReply reply(std::string body) {
        test::HttpReply out;
        out.body = std::move(body);
        return out;
    }
    RuntimeArtifact pin(const std::string& path, const std::string& body, std::string member = "claude-linux") {
        return RuntimeArtifact{server_.url(path), sha256(body), body.size(), std::move(member)};
    }
    void use_claude_pin(RuntimeArtifact artifact) {
        PinTable pins;
        pins.claude = std::move(artifact);
        replace_pins(pins);
    }
    std::expected<fs::path, std::string> install(LocalProvider provider = LocalProvider::Claude) {
        ProgressSink sink = [this](const InstallProgress& step) {
            std::lock_guard lock(mutex_);
            events_.push_back(step);
        };
        return runtime::block_on(ensure_installed(provider, sink));
    }
    fs::path managed() const { return *managed_binary(LocalProvider::Claude); }

    test::ScratchDir dir_{"managed-install"};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    test::LoopbackHttpServer server_;
    std::string archive_;
    std::mutex mutex_;
    std::vector<InstallProgress> events_;
};

TEST_F(ManagedInstall, APinnedArchiveIsVerifiedUnpackedAndPlacedLast) {
    use_claude_pin(pin("/claude.tar.gz", archive_));
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, dir_.path() / "data/tavik/runtimes/claude/2.1.295/claude");
    EXPECT_EQ(install_read(*installed), "#!/bin/sh\necho 2.1.295\n");
    EXPECT_EQ(install_mode(*installed), 0755U);
    EXPECT_EQ(install_mode(dir_.path() / "data/tavik/runtimes"), 0700U);
    EXPECT_FALSE(has_download_leftover(installed->parent_path()));
    EXPECT_FALSE(fs::exists(installed->parent_path() / "claude-linux")) << "renamed, not copied";
    EXPECT_FALSE(fs::exists(installed->parent_path() / "README")) << "only the member comes out";

    ASSERT_GE(events_.size(), 2U);
    EXPECT_EQ(events_.front(), (InstallProgress{LocalProvider::Claude, InstallPhase::downloading, 0, archive_.size()}));
    EXPECT_EQ(events_.back(), (InstallProgress{LocalProvider::Claude, InstallPhase::installing, archive_.size(),
                                               archive_.size()}));
    EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                            [](const InstallProgress& e) { return e.phase == InstallPhase::installing; }),
              1);
    EXPECT_EQ(progress_json(events_.back()).dump(),
              R"({"phase":"installing","provider":"claude","received":)" + std::to_string(archive_.size()) +
                  R"(,"total":)" + std::to_string(archive_.size()) + "}");

    // Present now: nothing is downloaded again.
    events_.clear();
    EXPECT_EQ(install(), installed);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(server_.hits("/claude.tar.gz"), 1U);
}

TEST_F(ManagedInstall, TwoInstallsAtOnceDownloadOnce) {
    test::HttpReply slow = reply(archive_);
    slow.piece_size = 64;
    slow.piece_delay = std::chrono::milliseconds(5);
    server_.get("/slow.tar.gz", slow);
    use_claude_pin(pin("/slow.tar.gz", archive_));
    auto first = std::async(std::launch::async, [] { return runtime::block_on(ensure_installed(LocalProvider::Claude, {})); });
    auto second = std::async(std::launch::async, [] { return runtime::block_on(ensure_installed(LocalProvider::Claude, {})); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(server_.hits("/slow.tar.gz"), 1U);
}

TEST_F(ManagedInstall, AFailedDownloadOrUnpackPlacesNothing) {
    const std::string symlinked = pack("linked", "echo real > target && ln -s /etc/passwd claude-linux && "
                                                 "tar czf ../linked.tar.gz claude-linux target");
    server_.get("/linked.tar.gz", reply(symlinked));
    test::HttpReply unsized = reply(archive_);
    unsized.declare_length = false;
    server_.get("/unsized.tar.gz", unsized);

    RuntimeArtifact wrong_digest = pin("/claude.tar.gz", archive_);
    wrong_digest.sha256 = std::string(64, '0');
    RuntimeArtifact over_size = pin("/claude.tar.gz", archive_);
    over_size.size = archive_.size() - 1;
    RuntimeArtifact unsized_over = pin("/unsized.tar.gz", archive_);
    unsized_over.size = archive_.size() - 1;
    RuntimeArtifact no_member = pin("/claude.tar.gz", archive_, "claude-absent");
    RuntimeArtifact link_member = pin("/linked.tar.gz", symlinked);
    RuntimeArtifact missing = pin("/claude.tar.gz", archive_);
    missing.url = server_.url("/not-there");

    const std::string real_digest = sha256(archive_);
    const struct {
        const char* name;
        RuntimeArtifact artifact;
        std::string error;  // the whole text, or its start when ending in "…"
    } cases[] = {
        {"wrong digest", wrong_digest, "download did not match its published checksum (" + real_digest + ")"},
        {"announced one byte over", over_size, "download too large…"},
        {"streamed one byte over", unsized_over, "download too large…"},
        {"no member", no_member, "cannot unpack: tar exited with exit status: 2"},
        {"member is a link", link_member, "cannot unpack: claude-linux is not a regular file in the archive"},
        {"not served", missing, "download failed: HTTP 404…"},
    };
    for (const auto& c : cases) {
        use_claude_pin(c.artifact);
        auto installed = install();
        ASSERT_FALSE(installed) << c.name;
        if (c.error.ends_with("…")) {
            EXPECT_TRUE(installed.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": "
                                                                                              << installed.error();
        } else {
            EXPECT_EQ(installed.error(), c.error) << c.name;
        }
        EXPECT_FALSE(fs::exists(managed())) << c.name;
        EXPECT_FALSE(fs::symlink_status(managed().parent_path() / "claude-linux").type() != fs::file_type::not_found)
            << c.name;
        EXPECT_FALSE(has_download_leftover(managed().parent_path())) << c.name;
    }
    // A body over its pin stops at the cap: the host never got to send it all.
    EXPECT_LT(server_.body_bytes_sent("/unsized.tar.gz"), 2 * archive_.size());
}

TEST_F(ManagedInstall, ProvidersWithoutAPinAndGeminiInstallNothing) {
    replace_pins(PinTable{});
    auto claude = install();
    ASSERT_FALSE(claude);
    EXPECT_EQ(claude.error(), kNoPin);
    auto gemini = install(LocalProvider::Gemini);
    ASSERT_FALSE(gemini);
    EXPECT_EQ(gemini.error(), kGeminiRefusal);
    EXPECT_FALSE(fs::exists(dir_.path() / "data/tavik/runtimes/agy"));
    // This build ships no Linux pin it could not verify.
    replace_pins(std::nullopt);
    EXPECT_EQ(artifact(LocalProvider::Claude), std::nullopt);
    EXPECT_EQ(artifact(LocalProvider::Gemini), std::nullopt);
    EXPECT_EQ(codex_release::codex_artifact("linux", "riscv64"), std::nullopt);
}

TEST_F(ManagedInstall, AManagedCodexGetsOnlyItsMissingCodeModeHost) {
    const std::string host = pack("host", "printf 'host\\n' > codex-code-mode-host-test && "
                                          "tar czf ../host.tar.gz codex-code-mode-host-test");
    server_.get("/host.tar.gz", reply(host));
    PinTable pins;
    pins.codex = pin("/claude.tar.gz", archive_);
    pins.code_mode_host = pin("/host.tar.gz", host, "codex-code-mode-host-test");
    replace_pins(pins);

    const fs::path codex = *managed_binary(LocalProvider::Codex);
    EXPECT_EQ(codex, dir_.path() / "data/tavik/runtimes/codex/0.154.0/codex");
    fs::create_directories(codex.parent_path());
    std::ofstream(codex) << "#!/bin/sh\n";
    EXPECT_TRUE(needs_codex_code_mode_host(codex));
    EXPECT_FALSE(needs_codex_code_mode_host(dir_.path() / "elsewhere/codex")) << "only the managed one";

    auto installed = install(LocalProvider::Codex);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, codex);
    EXPECT_EQ(install_read(codex.parent_path() / "codex-code-mode-host"), "host\n");
    EXPECT_EQ(install_mode(codex.parent_path() / "codex-code-mode-host"), 0755U);
    EXPECT_EQ(server_.hits("/claude.tar.gz"), 0U) << "the program itself is not fetched again";
    EXPECT_TRUE(events_.empty()) << "the host's download reports no progress";
    EXPECT_FALSE(needs_codex_code_mode_host(codex));

    EXPECT_TRUE(needs_claude_update(*previous_claude_binary()));
    EXPECT_FALSE(needs_claude_update(managed()));
}

}  // namespace
}  // namespace tavik::local_agent::install
