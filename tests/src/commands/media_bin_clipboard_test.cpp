// Pasting into the media bin: chunks staged as one private file (the bytes
// made by coreutils' base64), their size and order rules, clearing a paste,
// and the clipboard's paths through a stand-in for the desktop shell's
// reader. The real reader runs against X in tests/src/platform/gtk/.

#include "commands/media_bin_clipboard.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::media_bin_clipboard {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class MediaBinClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        // Bytes no two runs share, written once for the chunk tests.
        source_ = scratch_.path() / "source.bin";
        shell("head -c 10485760 /dev/urandom > '" + source_.string() + "'");
        ASSERT_EQ(fs::file_size(source_), 10485760u);
    }

    std::string call(std::string command, json body) { return call_on(app_, std::move(command), std::move(body)); }
    std::string call_on(ipc::testing::FakeApp& app, std::string command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    // coreutils' base64 of `length` bytes of the source from `offset`.
    std::string base64_of(std::size_t offset, std::size_t length) const {
        return shell("tail -c +" + std::to_string(offset + 1) + " '" + source_.string() + "' | head -c " +
                     std::to_string(length) + " | base64 -w0");
    }
    std::string chunk(const utils::Uuid& paste, std::uint64_t offset, const std::string& base64,
                      std::string name = "paste.bin") {
        return call("write_media_bin_clipboard_chunk",
                    {{"pasteId", paste.to_string()}, {"fileName", name}, {"offset", offset}, {"base64Bytes", base64}});
    }
    static std::string rejected(const std::string& message) {
        return "error:" + json{{"code", "EditRejected"}, {"details", message}}.dump();
    }
    static fs::path root() { return *utils::cache_dir() / "media-bin-clipboard"; }

    test::ScratchDir scratch_{"media-bin-clipboard"};
    fs::path source_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(MediaBinClipboard, ChunksStageOnePrivateFile) {
    const utils::Uuid paste = utils::Uuid::v4();
    const fs::path expected = root() / paste.to_string() / "paste.bin";
    const std::string path = "json:" + json(expected.string()).dump();
    constexpr std::size_t MiB = 1048576;
    EXPECT_EQ(chunk(paste, 0, base64_of(0, 4 * MiB)), path);
    EXPECT_EQ(chunk(paste, 4 * MiB, base64_of(4 * MiB, 4 * MiB)), path);
    EXPECT_EQ(chunk(paste, 8 * MiB, base64_of(8 * MiB, 2 * MiB)), path);
    EXPECT_EQ(read_file(expected), read_file(source_));
    EXPECT_EQ(mode_of(root()), 0700u);
    EXPECT_EQ(mode_of(expected.parent_path()), 0700u);

    // The same chunk again, or one past the end, is out of order; the file
    // keeps what it had.
    const std::string out_of_order = rejected("clipboard chunks arrived out of order");
    EXPECT_EQ(chunk(paste, 4 * MiB, base64_of(4 * MiB, 4 * MiB)), out_of_order);
    EXPECT_EQ(chunk(paste, 11 * MiB, base64_of(0, 3)), out_of_order);
    EXPECT_EQ(fs::file_size(expected), 10 * MiB);

    // One paste id stages one file.
    EXPECT_TRUE(chunk(paste, 0, base64_of(0, 3), "other.bin").starts_with("error:{\"code\":\"Io\""));
    // A later chunk of a file never started.
    EXPECT_TRUE(chunk(utils::Uuid::v4(), 3, base64_of(0, 3)).starts_with("error:{\"code\":\"Io\""));

    EXPECT_EQ(call("clear_media_bin_clipboard_file", {{"pasteId", paste.to_string()}}), "json:null");
    EXPECT_FALSE(fs::exists(expected.parent_path()));
    // Clearing what is not there answers the same.
    EXPECT_EQ(call("clear_media_bin_clipboard_file", {{"pasteId", paste.to_string()}}), "json:null");
}

TEST_F(MediaBinClipboard, TheChunkLimitIsFourMebibytes) {
    constexpr std::size_t limit = 4194304;
    const std::string exact = base64_of(0, limit);
    ASSERT_EQ(exact.size(), kMaxChunkBase64);
    EXPECT_TRUE(chunk(utils::Uuid::v4(), 0, exact).starts_with("json:"));
    // One byte more still fits the text limit and is refused once decoded.
    const std::string over = base64_of(0, limit + 1);
    ASSERT_EQ(over.size(), kMaxChunkBase64);
    EXPECT_EQ(chunk(utils::Uuid::v4(), 0, over), rejected("clipboard chunk is too large"));
    // A longer text is refused before it is decoded.
    EXPECT_EQ(chunk(utils::Uuid::v4(), 0, std::string(kMaxChunkBase64 + 4, '!')),
              rejected("clipboard chunk is too large"));
}

TEST_F(MediaBinClipboard, PayloadsAndNamesAreChecked) {
    EXPECT_EQ(chunk(utils::Uuid::v4(), 0, ""), rejected("clipboard payload is empty"));
    EXPECT_EQ(chunk(utils::Uuid::v4(), 0, "QU-D"),
              rejected("clipboard payload is not base64: invalid symbol 0x2D at offset 2"));
    EXPECT_EQ(chunk(utils::Uuid::v4(), 0, "QUJD\n"), rejected("clipboard payload is not base64: invalid length 5"));

    struct Case {
        std::string given;
        std::string staged;
    };
    const Case cases[] = {
        {"../../outside.bin", "outside.bin"},
        {"/etc/passwd", "passwd"},
        {"..", "AI Studio Result.bin"},
        {".", "AI Studio Result.bin"},
        {"a:b?.png", "ab.png"},
    };
    for (const Case& c : cases) {
        const utils::Uuid paste = utils::Uuid::v4();
        EXPECT_EQ(chunk(paste, 0, "QUJD", c.given),
                  "json:" + json((root() / paste.to_string() / c.staged).string()).dump())
            << c.given;
    }
}

TEST_F(MediaBinClipboard, EarlierPastesAreRemovedAtStart) {
    ASSERT_TRUE(chunk(utils::Uuid::v4(), 0, "QUJD").starts_with("json:"));
    ASSERT_TRUE(fs::exists(root()));
    remove_earlier_pastes();
    EXPECT_FALSE(fs::exists(root()));
    // The next paste makes the root again.
    EXPECT_TRUE(chunk(utils::Uuid::v4(), 0, "QUJD").starts_with("json:"));
}

TEST_F(MediaBinClipboard, ClipboardPathsAreLocalRegularFilesInOrder) {
    const fs::path dir = scratch_.path() / "files";
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "one.mov") << "12345";
    std::ofstream(dir / "two words.wav") << "123";
    fs::create_symlink(dir / "one.mov", dir / "link.mov");
    const std::string base = "file://" + dir.string();
    std::vector<std::string> offered = {
        base + "/folder",    base + "/missing.mov", base + "/two%20words.wav", "https://example.com/a.mov",
        "file://elsewhere" + dir.string() + "/one.mov", "file://localhost" + dir.string() + "/one.mov",
        "not a uri",         base + "/link.mov",
    };
    manage_clipboard_uri_reader(app_.managed(), [&](UriListCallback done) { done(offered); });
    const json expected = json::array({json::array({(dir / "two words.wav").string(), 3}),
                                       json::array({(dir / "one.mov").string(), 5}),
                                       json::array({(dir / "link.mov").string(), 5})});
    EXPECT_EQ(call("read_media_bin_clipboard_paths", json::object()), "json:" + expected.dump());

    offered.clear();
    EXPECT_EQ(call("read_media_bin_clipboard_paths", json::object()), "json:[]");
}

TEST_F(MediaBinClipboard, ALostClipboardAnswerFails) {
    // The reader drops the callback without answering.
    manage_clipboard_uri_reader(app_.managed(), [](UriListCallback) {});
    EXPECT_EQ(call("read_media_bin_clipboard_paths", json::object()),
              ("error:" + json{{"code", "Io"}, {"details", "the clipboard's answer was lost"}}.dump()));
    // A handle on which no shell managed a reader, or only an empty one.
    ipc::testing::FakeApp bare;
    manage_clipboard_uri_reader(bare.managed(), nullptr);
    EXPECT_EQ(call_on(bare, "read_media_bin_clipboard_paths", json::object()),
              ("error:" + json{{"code", "Io"}, {"details", "the system clipboard is not available"}}.dump()));
}

}  // namespace
}  // namespace tavik::commands::media_bin_clipboard
