// Drops from other applications over a fake drag pasteboard: which picture
// an item offers and in what order, data addresses, downloads from a
// loopback server (one streaming past the size limit without declaring a
// length), transient files copied into the project and the rest left
// alone, and the shell's recording turned into pasteboard items.

#include "commands/native_drop_intake.hpp"

#include <atomic>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "src/commands/project/project_window_fixture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/outside_temporary_folders.hpp"
#include "support/shell_command.hpp"
#include "utils/base64.hpp"

namespace tavik::commands::native_drop_intake {
namespace {

namespace fs = std::filesystem;
using project::window_testing::read_file;
using project::window_testing::write_file;

PasteboardItem item(std::vector<std::pair<std::string, std::string>> entries) { return PasteboardItem{std::move(entries)}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// What a picture is, as a line a table can hold.
std::string shown(const std::optional<DragPicture>& picture) {
    if (!picture) return "none";
    if (const auto* bytes = std::get_if<PictureBytes>(&*picture)) return bytes->extension + ":" + text_of(bytes->bytes);
    return "address:" + std::get<PictureAddress>(*picture).address;
}

class FakePasteboard final : public DragPasteboard {
public:
    explicit FakePasteboard(std::vector<PasteboardItem> items) : items_(std::move(items)) {}
    std::vector<PasteboardItem> items() const override {
        ++reads;
        return items_;
    }
    mutable std::atomic<int> reads{0};

private:
    std::vector<PasteboardItem> items_;
};

// A small TIFF made by ffmpeg.
std::string tiff_fixture(const fs::path& dir) {
    const fs::path file = dir / "red.tiff";
    EXPECT_TRUE(test::shell_output("ffmpeg -v error -y -f lavfi -i color=red:s=8x6 -frames:v 1 " +
                                   test::shell_quote(file.string())));
    return read_file(file);
}

TEST(NativeDropPictures, EachItemOffersItsFirstPictureInTypeOrder) {
    struct Case {
        const char* name;
        PasteboardItem item;
        const char* picture;
    };
    const std::string html =
        "<p><img src=\"images/rel.png\"><img alt=x src=\"  HTTPS://Example.COM/Pic.PNG \"></p>";
    const Case cases[] = {
        {"png data first", item({{"public.html", html}, {"public.png", "P"}}), "png:P"},
        {"empty data is skipped", item({{"public.png", ""}, {"public.jpeg", "J"}}), "jpg:J"},
        {"gif", item({{"com.compuserve.gif", "G"}}), "gif:G"},
        {"webp", item({{"org.webmproject.webp", "W"}}), "webp:W"},
        {"html: the first absolute src, as written", item({{"public.html", html}}),
         "address:HTTPS://Example.COM/Pic.PNG"},
        {"html: data image", item({{"public.html", "<img src='data:image/gif;base64,R0lG'>"}}),
         "address:data:image/gif;base64,R0lG"},
        {"html before url", item({{"public.url", "https://a.test/u.png"}, {"public.html", html}}),
         "address:HTTPS://Example.COM/Pic.PNG"},
        {"html without picture falls to the url", item({{"public.html", "<img src=x.png>"}, {"public.url", "https://a.test/u.gif"}}),
         "address:https://a.test/u.gif"},
        {"url: extension case and query", item({{"public.url", " https://a.test/photos/Shot.JPG?w=2 "}}),
         "address:https://a.test/photos/Shot.JPG?w=2"},
        {"url: normalised", item({{"public.url", "HTTP://A.test:80/x/../p.webp"}}), "address:http://a.test/p.webp"},
        {"url: ftp", item({{"public.url", "ftp://a.test/p.png"}}), "none"},
        {"url: no picture extension", item({{"public.url", "https://a.test/page"}}), "none"},
        {"url: not a URL", item({{"public.url", "just words.png"}}), "none"},
        {"url: not UTF-8", item({{"public.url", "https://a.test/\xff.png"}}), "none"},
        {"nothing", item({{"public.utf8-plain-text", "hi"}}), "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(picture_from_item(c.item)), c.picture) << c.name;
    }
}

TEST(NativeDropPictures, TiffBecomesPngAndAlwaysCountsAsAnOffer) {
    test::ScratchDir scratch("drop-tiff");
    const std::string tiff = tiff_fixture(scratch.path());
    ASSERT_FALSE(tiff.empty());
    const auto picture = picture_from_item(item({{"public.tiff", tiff}}));
    ASSERT_TRUE(picture);
    const auto& png = std::get<PictureBytes>(*picture);
    EXPECT_EQ(png.extension, "png");
    write_file(scratch.path() / "out.png", text_of(png.bytes));
    // ffprobe reads back what libtiff decoded and libpng wrote.
    EXPECT_EQ(test::shell_output("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                                 test::shell_quote((scratch.path() / "out.png").string())),
              "png,8,6\n");

    // TIFF that does not decode gives no picture, but offers one during the
    // drag, as does TIFF of no bytes.
    EXPECT_FALSE(picture_from_item(item({{"public.tiff", "II*\0garbage"}})));
    EXPECT_TRUE(offers_picture({item({{"public.tiff", ""}})}));
    EXPECT_TRUE(offers_picture({item({{"public.utf8-plain-text", "x"}}), item({{"public.png", "P"}})}));
    EXPECT_FALSE(offers_picture({item({{"public.png", ""}, {"public.html", "<b>no picture</b>"}})}));
    EXPECT_FALSE(offers_picture({}));
}

TEST(NativeDropPictures, DataAddressesAndMimeTypes) {
    const auto ok = decode_data_url("data:image/png;base64, iVBORw== ");
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->extension, "png");
    EXPECT_EQ(ok->bytes, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
    struct Refused {
        const char* address;
        const char* message;
    };
    const Refused refused[] = {
        {"data:image/png;base64", "the dragged picture address is malformed"},
        {"blob:image/png;base64,AAAA", "the dragged picture address is malformed"},
        {"data:image/png;BASE64,iVBORw==", "the dragged picture is not base64 data"},
        {"data:text/plain;base64,aGk=", "unsupported picture type: text/plain;base64"},
        {"data:image/png;base64,iVBORw=", "the dragged picture is not base64: "},
    };
    for (const auto& r : refused) {
        const auto got = decode_data_url(r.address);
        ASSERT_FALSE(got) << r.address;
        ASSERT_TRUE(got.error().as<error_kind::EditRejected>()) << r.address;
        EXPECT_TRUE(got.error().as<error_kind::EditRejected>()->reason.starts_with(r.message))
            << r.address << ": " << got.error().to_string();
    }

    EXPECT_EQ(picture_ext_for_mime("IMAGE/JPEG; name=x"), "jpg");
    EXPECT_EQ(picture_ext_for_mime(" image/jpg "), "jpg");
    EXPECT_EQ(picture_ext_for_mime("image/webp"), "webp");
    EXPECT_EQ(picture_ext_for_mime("image/svg+xml"), std::nullopt);
    EXPECT_EQ(picture_ext_for_mime("text/html"), std::nullopt);

    EXPECT_TRUE(bounded(std::vector<std::uint8_t>(1)));
    EXPECT_EQ(bounded({}).error().to_string(), "Edit rejected: the dragged picture is 0 bytes, outside 1..=134217728");
}

TEST(NativeDropPictures, UniqueNames) {
    const std::regex clip(R"(Clip 1-[0-9a-f]{8}\.mov)");
    const std::string a = unique_name(" Clip 1 ", "mov");
    EXPECT_TRUE(std::regex_match(a, clip)) << a;
    EXPECT_NE(a, unique_name("Clip 1", "mov"));
    EXPECT_TRUE(std::regex_match(unique_name("...", "png"), std::regex(R"(dropped-[0-9a-f]{8}\.png)")));
    EXPECT_TRUE(std::regex_match(unique_name("a/b\\c", "bin"), std::regex(R"(a_b_c-[0-9a-f]{8}\.bin)")));
}

TEST(NativeDropRecording, TheShellsAnswersBecomeItemsInOrder) {
    DragRecording recording;
    EXPECT_EQ(recording.begin({"text/plain", "image/png", "text/uri-list", "_NETSCAPE_URL", "text/html", "image/png"}),
              (std::vector<std::string>{"image/png", "text/uri-list", "text/html"}));
    EXPECT_TRUE(recording.items().empty());
    recording.received("text/plain", "ignored");
    recording.received("text/uri-list", "# comment\r\nhttps://a.test/one.png\r\nhttps://a.test/two.jpg\r\n");
    // Firefox sends its HTML as UTF-16 with a byte-order mark.
    const std::string utf16 = std::string("\xFF\xFE<\0i\0m\0g\0>\0\xE9\0", 14);
    recording.received("text/html", utf16);
    recording.received("image/png", "P");
    const auto items = recording.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], item({{"public.url", "https://a.test/one.png"}, {"public.html", "<img>\xC3\xA9"}, {"public.png", "P"}}));
    EXPECT_EQ(items[1], item({{"public.url", "https://a.test/two.jpg"}}));
    EXPECT_EQ(shown(picture_from_item(items[0])), "png:P");

    // The next drag forgets the last.
    recording.begin({"image/tiff"});
    EXPECT_TRUE(recording.items().empty());
    recording.received("image/tiff", "");
    EXPECT_TRUE(offers_picture(recording.items()));
}

class NativeDrop : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_commands});
        set_drag_pasteboard(pasteboard_);
    }
    void TearDown() override { set_drag_pasteboard(nullptr); }

    void offer(std::vector<PasteboardItem> items) {
        pasteboard_ = std::make_shared<FakePasteboard>(std::move(items));
        set_drag_pasteboard(pasteboard_);
    }
    std::vector<std::string> resolve(std::vector<std::string> paths) {
        return ok("resolve_native_drop", {{"paths", paths}}).get<std::vector<std::string>>();
    }
    fs::path sources() const { return root_ / ".tavik" / "ai-studio" / "media" / "sources"; }
    std::vector<std::string> dropped() const {
        std::vector<std::string> names;
        if (!fs::exists(sources())) return names;
        for (const auto& entry : fs::directory_iterator(sources())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<FakePasteboard> pasteboard_ = std::make_shared<FakePasteboard>(std::vector<PasteboardItem>{});
};

TEST_F(NativeDrop, TransientFilesAreCopiedAndOthersLeftAlone) {
    const fs::path tmp = transient_roots().front();
    ASSERT_EQ(transient_roots().size(), 1u);
    test::ScratchDir drop("native-drop-tmp");
    ASSERT_TRUE(is_transient_path(drop.path(), tmp)) << drop.path() << " is not below " << tmp;
    write_file(drop.path() / "Clip 1.MOV", "movie");
    write_file(drop.path() / "noext", "raw");
    write_file(drop.path() / "...mov", "dots");
    write_file(drop.path() / "empty.mov", "");
    // Over the limit by size alone: a sparse file.
    write_file(drop.path() / "huge.mov", "");
    fs::resize_file(drop.path() / "huge.mov", kMaxDropBytes + 1);
    // A link in the temporary folder to a file outside it is not transient.
    const fs::path outside_base = test::folder_outside_temporary_ones();
    ASSERT_FALSE(outside_base.empty());
    const fs::path outside_dir = outside_base / ("drop-outside-" + std::to_string(::getpid()));
    write_file(outside_dir / "TemporaryItems" / "held.png", "held");
    write_file(outside_dir / "keep.txt", "mine");
    fs::create_symlink(outside_dir / "keep.txt", drop.path() / "link.txt");

    const std::vector<std::string> input = {
        "/nonexistent/outside.mov",
        (drop.path() / "Clip 1.MOV").string(),
        (outside_dir / "TemporaryItems" / "held.png").string(),
        (drop.path() / "empty.mov").string(),
        (drop.path() / "huge.mov").string(),
        (drop.path() / "noext").string(),
        (drop.path() / "...mov").string(),
        (drop.path() / "link.txt").string(),
    };
    const auto out = resolve(input);
    fs::remove_all(outside_dir);
    ASSERT_EQ(out.size(), input.size());
    EXPECT_EQ(out[0], input[0]);
    EXPECT_EQ(out[3], input[3]);
    EXPECT_EQ(out[4], input[4]);
    EXPECT_EQ(out[7], input[7]);
    const std::string dir = sources().string() + "/";
    EXPECT_TRUE(std::regex_match(out[1], std::regex(dir + R"(Clip 1-[0-9a-f]{8}\.mov)"))) << out[1];
    EXPECT_TRUE(std::regex_match(out[2], std::regex(dir + R"(held-[0-9a-f]{8}\.png)"))) << out[2];
    EXPECT_TRUE(std::regex_match(out[5], std::regex(dir + R"(noext-[0-9a-f]{8}\.bin)"))) << out[5];
    EXPECT_TRUE(std::regex_match(out[6], std::regex(dir + R"(dropped-[0-9a-f]{8}\.mov)"))) << out[6];
    EXPECT_EQ(read_file(out[1]), "movie");
    EXPECT_EQ(read_file(out[2]), "held");
    EXPECT_EQ(dropped().size(), 4u);
    // Paths came with the drop: the pasteboard is not read.
    EXPECT_EQ(pasteboard_->reads.load(), 0);
}

TEST_F(NativeDrop, FailuresEndTheCommand) {
    test::ScratchDir drop("native-drop-fail");
    const std::string gone = (drop.path() / "gone.mov").string();
    EXPECT_EQ(refused("resolve_native_drop", {{"paths", {gone}}}), "Io: \"No such file or directory (os error 2)\"");

    // A project never saved has no drop folder; a path that needs none
    // still comes back.
    write_file(drop.path() / "a.mov", "a");
    edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    EXPECT_EQ(resolve({"/nonexistent/b.mov"}), std::vector<std::string>{"/nonexistent/b.mov"});
    EXPECT_TRUE(refused("resolve_native_drop", {{"paths", {(drop.path() / "a.mov").string()}}})
                    .find("project must be saved before AI Studio graph persistence") != std::string::npos);
    EXPECT_TRUE(dropped().empty());
}

TEST_F(NativeDrop, PicturesOfThePasteboardAreSavedInOrder) {
    test::LoopbackHttpServer server;
    test::HttpReply jpeg;
    jpeg.body = "JPEG bytes";
    jpeg.content_type = "IMAGE/JPEG; name=x";
    server.get("/photo.jpg", jpeg);
    const std::string gif = "GIF89a";
    const std::string gif_b64 = "R0lGODlh";
    offer({item({{"public.png", "PNG bytes"}}),
           item({{"public.utf8-plain-text", "no picture here"}}),
           item({{"public.html", "<img src=\"data:image/gif;base64," + gif_b64 + "\">"}}),
           item({{"public.url", server.url("/photo.jpg")}})});
    EXPECT_EQ(call("drag_pasteboard_offers_picture", nlohmann::json::object()), "json:true");

    const auto out = resolve({});
    ASSERT_EQ(out.size(), 3u);
    const std::string dir = sources().string() + "/";
    EXPECT_TRUE(std::regex_match(out[0], std::regex(dir + R"(dropped-[0-9a-f]{8}\.png)"))) << out[0];
    EXPECT_TRUE(std::regex_match(out[1], std::regex(dir + R"(dropped-[0-9a-f]{8}\.gif)"))) << out[1];
    // The extension comes from the answer's type, not the address.
    EXPECT_TRUE(std::regex_match(out[2], std::regex(dir + R"(dropped-[0-9a-f]{8}\.jpg)"))) << out[2];
    EXPECT_EQ(read_file(out[0]), "PNG bytes");
    EXPECT_EQ(read_file(out[1]), gif);
    EXPECT_EQ(read_file(out[2]), "JPEG bytes");
    EXPECT_EQ(server.hits("/photo.jpg"), 1u);

    offer({});
    EXPECT_EQ(call("drag_pasteboard_offers_picture", nlohmann::json::object()), "json:false");
    EXPECT_TRUE(resolve({}).empty());
}

TEST_F(NativeDrop, DownloadsAreCheckedAndBounded) {
    test::LoopbackHttpServer server;
    test::HttpReply page;
    page.body = "<html></html>";
    page.content_type = "text/html";
    server.get("/page.png", page);
    test::HttpReply missing;
    missing.status = 404;
    missing.content_type = "image/png";
    server.get("/missing.png", missing);
    // A body past the limit: chunked without a length, and with its length
    // declared.
    test::HttpReply endless;
    endless.body.assign(kMaxDropBytes + 32 * 1048576, 'x');
    endless.content_type = "image/png";
    endless.declare_length = false;
    server.get("/chunked.png", endless);
    endless.declare_length = true;
    server.get("/declared.png", std::move(endless));
    test::HttpReply empty;
    empty.content_type = "image/png";
    server.get("/empty.png", empty);

    struct Case {
        const char* path;
        const char* error;
    };
    const Case cases[] = {
        {"/page.png", "EditRejected: \"the dragged address is not a supported picture (text/html)\""},
        {"/missing.png", "Io: \"could not download the dragged picture: HTTP status 404 Not Found\""},
        {"/chunked.png", "EditRejected: \"the dragged picture is over the size limit\""},
        {"/declared.png", "EditRejected: \"the dragged picture is over the size limit\""},
        {"/empty.png", "EditRejected: \"the dragged picture is 0 bytes, outside 1..=134217728\""},
    };
    for (const auto& c : cases) {
        offer({item({{"public.url", server.url(c.path)}})});
        EXPECT_EQ(refused("resolve_native_drop", {{"paths", nlohmann::json::array()}}), c.error) << c.path;
    }
    // The chunked body was cut off as it passed the limit, not read to its end.
    EXPECT_LT(server.body_bytes_sent("/chunked.png"), kMaxDropBytes + 32 * 1048576);

    // The first failure ends the command; what was written before stays.
    offer({item({{"public.png", "kept"}}), item({{"public.url", server.url("/page.png")}}),
           item({{"com.compuserve.gif", "never"}})});
    EXPECT_TRUE(refused("resolve_native_drop", {{"paths", nlohmann::json::array()}}).starts_with("EditRejected"));
    ASSERT_EQ(dropped().size(), 1u);
    EXPECT_EQ(read_file(sources() / dropped().front()), "kept");

    const std::uint16_t closed = test::closed_loopback_port();
    offer({item({{"public.url", "http://127.0.0.1:" + std::to_string(closed) + "/x.png"}})});
    EXPECT_TRUE(refused("resolve_native_drop", {{"paths", nlohmann::json::array()}})
                    .starts_with("Io: \"could not download the dragged picture: "));
}

}  // namespace
}  // namespace tavik::commands::native_drop_intake
