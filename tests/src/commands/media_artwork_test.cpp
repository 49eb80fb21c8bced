// set_media_thumbnail through the dispatcher: pictures and data URLs become
// the audio item's cached thumbnail as PNG at their own size, within the
// size limits, for the project the page believes is open, announced with
// thumbnail-ready every time.

#include "commands/media_artwork.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "thumbnails/thumbnail_cache.hpp"
#include "src/commands/media_frame_command_fixture.hpp"
#include "utils/base64.hpp"

namespace tavik::commands::media_artwork {
namespace {

namespace fs = std::filesystem;

class MediaArtwork : public commands::testing::MediaFrameCommandTest {
protected:
    void SetUp() override {
        MediaFrameCommandTest::SetUp();
        ASSERT_TRUE(register_commands(dispatcher_));
        root_ = dir_.path() / "Film";
        fs::create_directories(root_ / ".tavik");
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            (co_await s.project.project.write())->project_info.file_path = std::move(entry);
        }(*state_, (root_ / ".tavik" / "project.tavik").string()));
        song_ = item((dir_.path() / "song.mp3").string(), 0, 0);
        song_.media_info.has_audio = true;
        add_to_bin(song_);
    }
    std::string set(const std::string& id, const std::string& picture, const fs::path& expected_root) {
        return ipc::testing::show(call(dispatcher_, "set_media_thumbnail",
                                       {{"mediaId", id}, {"thumbnail", picture},
                                        {"expectedProjectRoot", expected_root.string()}}));
    }
    std::string set(const std::string& picture) { return set(song_.id.to_string(), picture, root_); }
    fs::path picture(const std::string& name, const std::string& size) {
        const fs::path file = dir_.path() / name;
        if (!test::make_media_with_ffmpeg(file, "-f lavfi -i color=c=0x3366cc:size=" + size + " -frames:v 1")) {
            ADD_FAILURE() << "ffmpeg could not make " << name;
        }
        return file;
    }
    static std::string rejected(const std::string& message) { return error("EditRejected", message); }
    static std::vector<std::uint8_t> read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::string data_url(const fs::path& file) {
        const auto text = test::shell_output("base64 -w0 " + test::shell_quote(file.string()));
        return "data:image/png;base64," + text.value_or("");
    }
    fs::path destination() const { return thumbnail::thumbnail_cache_path(fs::canonical(root_), song_.file_path); }
    std::optional<std::string> thumbnail_path_of(const utils::Uuid& id) {
        return runtime::block_on([](state::app::AppState& s, utils::Uuid wanted) -> runtime::Task<std::optional<std::string>> {
            for (const auto& m : (co_await s.project.project.read())->media_items) {
                if (m.id == wanted) co_return m.thumbnail_path;
            }
            auto loaded = co_await s.project.media_by_id.read();
            if (auto it = loaded->find(wanted); it != loaded->end()) co_return it->second.thumbnail_path;
            co_return std::nullopt;
        }(*state_, id));
    }

    ipc::CommandDispatcher dispatcher_;
    fs::path root_;
    types::MediaItem song_;
};

TEST_F(MediaArtwork, APictureBecomesTheCachedThumbnailAsPng) {
    const fs::path jpeg = picture("cover.jpg", "2048x2048");
    const std::string first = set(jpeg.string());
    ASSERT_EQ(first, "json:" + nlohmann::json(destination().string()).dump());
    EXPECT_EQ(png_size(read(destination())), (std::pair<std::uint32_t, std::uint32_t>{2048, 2048}));
    if (auto check = test::shell_output("command -v pngcheck >/dev/null && pngcheck -q " +
                                        test::shell_quote(destination().string()) + " && echo ok")) {
        EXPECT_EQ(*check, "ok\n");
    }
    EXPECT_EQ(thumbnail_path_of(song_.id), destination().string());
    // The project is not marked: the path is a machine-local pointer.
    EXPECT_FALSE(runtime::block_on(state_->project.dirty->marks()).media_index);

    // Again, from a data URL, through a link to the project folder: the file
    // is replaced and the page told twice.
    fs::create_directory_symlink(root_, dir_.path() / "link");
    const std::string second = set(song_.id.to_string(), data_url(picture("small.png", "64x36")), dir_.path() / "link");
    EXPECT_EQ(second, first);
    EXPECT_EQ(png_size(read(destination())), (std::pair<std::uint32_t, std::uint32_t>{64, 36}));
    const auto events = app_.emitted();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_EQ(event.label, "");  // every window
        EXPECT_EQ(event.event, "thumbnail-ready");
        EXPECT_EQ(event.payload, (nlohmann::json{{"media_id", song_.id.to_string()},
                                                 {"thumbnail_path", destination().string()}}));
    }
}

TEST_F(MediaArtwork, LoadedEntriesAndOtherPictureFormats) {
    types::MediaItem loaded = item((dir_.path() / "loaded.wav").string(), 0, 0);
    loaded.media_info.has_audio = true;
    add_to_loaded(loaded);
    for (const char* name : {"a.gif", "a.bmp", "a.tiff", "a.webp", "a.png"}) {
        SCOPED_TRACE(name);
        const fs::path file = picture(name, "40x30");
        const std::string answer = set(loaded.id.to_string(), file.string(), root_);
        ASSERT_TRUE(answer.starts_with("json:")) << answer;
        const fs::path written = nlohmann::json::parse(answer.substr(5)).get<std::string>();
        EXPECT_EQ(png_size(read(written)), (std::pair<std::uint32_t, std::uint32_t>{40, 30}));
        EXPECT_EQ(thumbnail_path_of(loaded.id), written.string());
    }
}

TEST_F(MediaArtwork, PicturesOutsideTheLimitsAreRefused) {
    const fs::path big = dir_.path() / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string(5'000'000, 'x');
    const fs::path text = dir_.path() / "notes.txt";
    std::ofstream(text) << "hello";
    const fs::path pipe = dir_.path() / "cover.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string decoded_too_big =
        "data:image/png;base64," + std::string(5592408, 'A');  // 4,194,306 bytes
    const std::string text_too_long = "data:image/png;base64," + std::string(0x600000, 'A');
    struct Case {
        std::string name, picture, expected;
    };
    const Case cases[] = {
        {"3000 px", picture("huge.jpg", "3000x3000").string(), rejected("Invalid thumbnail dimensions")},
        {"5 MB file", big.string(), rejected("Thumbnail exceeds 4 MiB")},
        {"decodes past 4 MiB", decoded_too_big, rejected("Thumbnail exceeds 4 MiB")},
        {"text past 6 MiB", text_too_long, rejected("Thumbnail exceeds 4 MiB")},
        {"no base64 marker", "data:image/png,abcd", rejected("Invalid thumbnail data URL")},
        {"padding missing", "data:image/png;base64,iVBORw0KGgo",
         rejected(utils::base64_decode_strict("iVBORw0KGgo").error())},
        {"not a picture", text.string(), rejected("The image format could not be determined")},
        {"missing file", (dir_.path() / "gone.png").string(), rejected(os_error_text(ENOENT))},
        // A pipe or device has no size to check and might never end.
        {"pipe", pipe.string(), rejected("Thumbnail is not a regular file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set(c.picture), c.expected);
    }
    EXPECT_FALSE(fs::exists(destination()));
    EXPECT_FALSE(thumbnail_path_of(song_.id));
    EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(MediaArtwork, TheProjectAndTheItemMustBeTheOnesThePageMeans) {
    const fs::path cover = picture("cover.png", "32x32");
    types::MediaItem clip = item((dir_.path() / "clip.mp4").string(), 640, 360);
    clip.media_info.has_audio = true;
    add_to_bin(clip);
    types::MediaItem silent = item((dir_.path() / "empty.mov").string(), 0, 0);
    add_to_bin(silent);
    fs::create_directories(dir_.path() / "Other");
    struct Case {
        std::string name, id;
        fs::path root;
        std::string expected;
    };
    const Case cases[] = {
        {"other project", song_.id.to_string(), dir_.path() / "Other",
         rejected("Project changed while saving audio artwork")},
        {"missing root", song_.id.to_string(), dir_.path() / "Nowhere", rejected(os_error_text(ENOENT))},
        {"not an id", "song", root_, rejected(json::detail::uuid_parse_error("song"))},
        {"unknown id", utils::Uuid::v4().to_string(), root_, rejected("Media item not found")},
        {"video item", clip.id.to_string(), root_, rejected("Audio artwork requires an audio-only item")},
        {"no picture, no sound", silent.id.to_string(), root_, rejected("Audio artwork requires an audio-only item")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set(c.id, cover.string(), c.root), c.expected);
    }
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        (co_await s.project.project.write())->project_info.file_path.reset();
    }(*state_));
    EXPECT_EQ(set(cover.string()), rejected("No project is open"));
    EXPECT_TRUE(app_.emitted().empty());
}

}  // namespace
}  // namespace tavik::commands::media_artwork
