// The project card: the rules a card picture meets, the fallback to the
// newest media thumbnail, and the two commands as the page calls them.

#include "commands/project/project_card_thumbnail.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/commands/project/project_folder_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_command.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/project_record.hpp"

namespace tavik::commands::project::project_card_thumbnail {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t crc32(const Bytes& data, std::size_t from) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < data.size(); ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(Bytes& out, std::string_view type, const Bytes& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(out, start));
}

// An RGBA picture as a PNG whose image data is stored uncompressed, with an
// optional private ancillary chunk of `padding` bytes to reach a given size.
Bytes make_png(std::uint32_t width, std::uint32_t height, std::size_t padding = 0) {
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < width * 4; ++x) raw.push_back(static_cast<std::uint8_t>(x + y));
    }
    Bytes z{0x78, 0x01};
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        if (raw.empty()) break;
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    Bytes png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk(png, "IHDR", header);
    if (padding > 0) chunk(png, "ruSt", Bytes(padding, 0x55));
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

// A valid PNG of exactly `size` bytes (padding chunk header and CRC: 12).
Bytes png_of_size(std::size_t size) {
    const std::size_t bare = make_png(2, 2).size();
    return make_png(2, 2, size - bare - 12);
}

std::string base64(const Bytes& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
    }
    return out;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string rejection(const Result<void>& result) {
    return result ? "accepted" : result.error().to_string();
}

TEST(ProjectCardPng, TheGeneratedPicturesAreWhatPngcheckSays) {
    test::ScratchDir scratch("card-pngcheck");
    write_file(scratch.path() / "a.png", make_png(3, 2, 40));
    EXPECT_EQ(test::shell_output("pngcheck -q " + test::shell_quote((scratch.path() / "a.png").string()) +
                                 " && echo ok"),
              "ok\n");
}

TEST(ProjectCardPng, ValidationRulesInTheirOrder) {
    const std::string too_big = "Edit rejected: Project thumbnail must be between 1 byte and 4 MiB";
    const std::string not_png = "Edit rejected: Project thumbnail must be a PNG image";
    const std::string small = "Edit rejected: Project thumbnail must be larger than 1\u00D71 pixels";
    Bytes damaged = make_png(4, 4);
    damaged[damaged.size() - 20] ^= 0xFF;  // inside the image data: its CRC no longer matches
    const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1};
    Bytes truncated = make_png(8, 8);
    truncated.resize(truncated.size() - 30);

    EXPECT_EQ(rejection(validate_project_card_png(png_of_size(kMaxCardBytes))), "accepted");
    EXPECT_EQ(rejection(validate_project_card_png(png_of_size(kMaxCardBytes + 1))), too_big);
    EXPECT_EQ(rejection(validate_project_card_png(Bytes{})), too_big);
    EXPECT_EQ(rejection(validate_project_card_png(jpeg)), not_png);
    EXPECT_EQ(rejection(validate_project_card_png(Bytes{0x89, 0x50})), not_png);
    EXPECT_EQ(rejection(validate_project_card_png(make_png(1, 1))), small);
    EXPECT_EQ(rejection(validate_project_card_png(make_png(1, 5))), small);
    EXPECT_EQ(rejection(validate_project_card_png(make_png(2, 2))), "accepted");
    for (const Bytes& bad : {damaged, truncated}) {
        EXPECT_TRUE(rejection(validate_project_card_png(bad))
                        .starts_with("Edit rejected: Project thumbnail is a corrupt PNG image: "))
            << rejection(validate_project_card_png(bad));
    }
}

TEST(ProjectCardPng, DecodesStrictBase64WithTheExactPrefixOnly) {
    const Bytes png = make_png(2, 2);
    const std::string text = base64(png);
    EXPECT_EQ(decode_project_card_png(text).value(), png);
    EXPECT_EQ(decode_project_card_png(std::string(kDataUrlPrefix) + text).value(), png);

    std::string unpadded = base64(make_png(2, 3));
    ASSERT_TRUE(unpadded.ends_with("="));
    while (unpadded.ends_with("=")) unpadded.pop_back();
    for (const std::string& bad : {"data:image/PNG;base64," + text, unpadded, std::string("@@@@")}) {
        auto decoded = decode_project_card_png(bad);
        ASSERT_FALSE(decoded) << bad.substr(0, 30);
        EXPECT_TRUE(decoded.error().to_string().starts_with("Edit rejected: Invalid project thumbnail base64: "));
    }
    EXPECT_EQ(decode_project_card_png("").error().to_string(),
              "Edit rejected: Project thumbnail must be between 1 byte and 4 MiB");
}

class CardSearch : public ::testing::Test {
protected:
    fs::path thumbs() const { return root() / ".tavik" / "cache" / "thumbnails"; }
    fs::path root() const { return scratch_.path(); }
    void thumb(const std::string& name, const Bytes& bytes, int age_seconds) {
        write_file(thumbs() / name, bytes);
        fs::last_write_time(thumbs() / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    }
    test::ScratchDir scratch_{"card-search"};
};

TEST_F(CardSearch, NewestValidThumbnailStandsInUntilAValidCardExists) {
    EXPECT_EQ(find_project_card_thumbnail(root()), std::nullopt);
    thumb("old.png", make_png(2, 2), 300);
    thumb("newer.PNG", make_png(3, 3), 200);
    thumb("newest-broken.png", Bytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2}, 100);
    thumb("newest.jpg", make_png(4, 4), 10);  // not a .png name
    EXPECT_EQ(find_project_card_thumbnail(root()), thumbs() / "newer.PNG");

    write_file(card_path(root()), make_png(1, 1));  // an invalid card is passed over
    EXPECT_EQ(find_project_card_thumbnail(root()), thumbs() / "newer.PNG");
    write_file(card_path(root()), make_png(5, 5));
    EXPECT_EQ(find_project_card_thumbnail(root()), card_path(root()));
    // A file above the limit is refused from its size alone.
    write_file(thumbs() / "huge.png", png_of_size(kMaxCardBytes + 1));
    EXPECT_FALSE(has_card_dimensions(thumbs() / "huge.png"));
    EXPECT_FALSE(has_card_dimensions(thumbs() / "absent.png"));
}

class CardCommands : public testing::ProjectFolderTest {
protected:
    void SetUp() override {
        {
            test::ScopedEnv xdg("XDG_DATA_HOME", (scratch_.path() / "data").string());
            state::register_local_project_catalog(app_);
        }
        ASSERT_TRUE(register_project_card_commands(dispatcher_));
        root_ = make_project("project");
    }
    fs::path root_;
};

TEST_F(CardCommands, SaveWritesTheCardOfTheOpenProject) {
    const Bytes png = make_png(4, 3);
    EXPECT_EQ(call("save_project_card_thumbnail", {{"pngBase64", base64(png)}}),
              R"(error:{"code":"EditRejected","details":"No active project"})");
    open_in_window(root_);
    EXPECT_EQ(call("save_project_card_thumbnail", {{"pngBase64", std::string(kDataUrlPrefix) + base64(png)}}),
              "json:null");
    EXPECT_EQ(read_file(card_path(root_)), png);
    EXPECT_EQ(call("save_project_card_thumbnail", {{"pngBase64", base64(make_png(1, 1))}}),
              R"(error:{"code":"EditRejected","details":"Project thumbnail must be larger than 1×1 pixels"})");
    EXPECT_EQ(read_file(card_path(root_)), png) << "a refused picture writes nothing";

    // A cache folder that is a link (planted in a downloaded project) is
    // refused, and nothing is written where it points.
    const fs::path elsewhere = scratch_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(root_ / ".tavik" / "cache");
    fs::create_directory_symlink(elsewhere, root_ / ".tavik" / "cache");
    EXPECT_TRUE(call("save_project_card_thumbnail", {{"pngBase64", base64(png)}})
                    .starts_with(R"(error:{"code":"Io","details":"write project thumbnail failed: )"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(CardCommands, ReadAnswersRawBytesOfARegisteredProject) {
    EXPECT_TRUE(call("read_project_card_thumbnail", {{"projectId", "nope"}})
                    .starts_with(R"(error:{"code":"EditRejected","details":"Invalid project id: )"));
    const auto unknown = types::project_model::ProjectId::random();
    EXPECT_EQ(call("read_project_card_thumbnail", {{"projectId", unknown.to_string()}}),
              R"(error:{"code":"EditRejected","details":"Project is not registered in the local catalog"})");

    auto repository = state::LocalProjectCatalog::for_app(app_).repository();
    ASSERT_TRUE(repository) << repository.error();
    const auto id = types::project_model::ProjectId::random();
    types::project_model::ProjectRecord record;
    record.id = id;
    record.display_name = "Card";
    record.created_at = json::UtcDateTime(std::chrono::seconds(1'700'000'000));
    record.modified_at = record.created_at;
    auto registered = (*repository)->register_project(record, root_);
    ASSERT_TRUE(registered) << registered.error().to_string();
    EXPECT_EQ(call("read_project_card_thumbnail", {{"projectId", id.to_string()}}),
              R"(error:{"code":"Io","details":"project thumbnail is not available yet"})");

    const Bytes png = make_png(6, 2);
    write_file(card_path(root_), png);
    const ipc::Answer answer = call_answer("read_project_card_thumbnail", {{"projectId", id.to_string()}});
    const auto* bytes = std::get_if<ipc::AnswerBytes>(&answer);
    ASSERT_NE(bytes, nullptr) << ipc::testing::show(answer);
    EXPECT_EQ(bytes->bytes, png);
}

}  // namespace
}  // namespace tavik::commands::project::project_card_thumbnail
