// listen_to_media without a render engine: the picture, the WAV and its
// asset name, the window rule, the argument reading, and the two server
// legs against the product-server stand-in, each failing on its own.

#include "agent/tools/listen_tool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/listen_hearing.hpp"
#include "agent/tools/listen_picture.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "src/agent/tools/watch_test_support.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "support/product_server/media_describe_routes.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"
#include "utils/png_decode.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::listen_tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using listen_picture::RgbPicture;
using listen_picture::Spectrogram;

struct Px {
    int r, g, b;
    friend bool operator==(const Px&, const Px&) = default;
};
std::ostream& operator<<(std::ostream& out, const Px& p) {
    return out << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

Px pixel(const RgbPicture& picture, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * picture.width + x) * 3;
    return Px{picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]};
}

constexpr Px kBackground{14, 14, 18};

TEST(ListenPicture, SilenceIsTheQuietestStopAndAOnePixelGreenStrip) {
    Spectrogram silence;
    silence.columns.cells.assign(100 * 256, -100.0F);
    silence.envelope.assign(300, -120.0F);
    silence.seconds = 3.0;
    const RgbPicture picture = listen_picture::render_spectrogram(silence);
    ASSERT_EQ(picture.width, 960U);
    ASSERT_EQ(picture.height, 338U);
    ASSERT_EQ(picture.rgb.size(), 973440U);
    for (std::uint32_t x : {0U, 480U, 959U}) {
        EXPECT_EQ(pixel(picture, x, 63), (Px{90, 200, 130})) << x;
        EXPECT_EQ(pixel(picture, x, 62), kBackground) << x;
        EXPECT_EQ(pixel(picture, x, 21), (Px{48, 48, 56})) << x;  // −20 dBFS guide
        EXPECT_EQ(pixel(picture, x, 1), (Px{90, 36, 36})) << x;   // −1 dBFS guide
        EXPECT_EQ(pixel(picture, x, 66), (Px{0, 0, 4})) << x;
        EXPECT_EQ(pixel(picture, x, 321), (Px{0, 0, 4})) << x;
        // The 100 Hz, 1 kHz and 10 kHz lines: halfway to grey 119, rounded up.
        EXPECT_EQ(pixel(picture, x, 263), (Px{60, 60, 62})) << x;
        EXPECT_EQ(pixel(picture, x, 180), (Px{60, 60, 62})) << x;
        EXPECT_EQ(pixel(picture, x, 97), (Px{60, 60, 62})) << x;
        EXPECT_EQ(pixel(picture, x, 65), kBackground) << x;
        EXPECT_EQ(pixel(picture, x, 322), kBackground) << x;
    }
}

TEST(ListenPicture, LoudnessPaintsTheStripAndThePalette) {
    // Column values per row j = the loudest stop at the top rows, a mid level
    // below; the strip reads red at 0 dBFS, amber at −3 and green at −30.
    Spectrogram s;
    std::vector<float> column(256, -50.0F);
    column[255] = 0.0F;
    column[0] = std::numeric_limits<float>::quiet_NaN();  // never louder than the floor
    s.columns.cells = column;
    s.envelope = {0.0F, -3.0F, -30.0F};
    s.seconds = 0.03;
    const RgbPicture picture = listen_picture::render_spectrogram(s);
    EXPECT_EQ(pixel(picture, 0, 66), (Px{252, 255, 164}));
    EXPECT_EQ(pixel(picture, 959, 66), (Px{252, 255, 164}));
    // t = 0.5, u = 3.5: halfway between (159, 42, 99) and (212, 72, 66).
    EXPECT_EQ(pixel(picture, 500, 200), (Px{186, 57, 83}));
    EXPECT_EQ(pixel(picture, 500, 321), (Px{0, 0, 4}));
    // 0 dBFS fills the strip from row 0; −3 from round(0.05·63) = 3; −30 from 32.
    EXPECT_EQ(pixel(picture, 10, 0), (Px{235, 70, 60}));
    EXPECT_EQ(pixel(picture, 330, 2), kBackground);
    EXPECT_EQ(pixel(picture, 330, 3), (Px{240, 180, 60}));
    EXPECT_EQ(pixel(picture, 700, 31), kBackground);
    EXPECT_EQ(pixel(picture, 700, 32), (Px{90, 200, 130}));
    EXPECT_EQ(pixel(picture, 700, 63), (Px{90, 200, 130}));
}

TEST(ListenPicture, RulerTicksAndEventBars) {
    Spectrogram s;
    s.seconds = 10.0;  // ticks every 1 s: x = 0, 96, …, 864 and 959 for t = 10
    s.spans = {{2.5, 3.0}, {4.0, 3.0}};
    const RgbPicture picture = listen_picture::render_spectrogram(s);
    for (std::uint32_t x : {0U, 96U, 480U, 864U, 959U}) {
        EXPECT_EQ(pixel(picture, x, 324), (Px{200, 200, 210})) << x;
        EXPECT_EQ(pixel(picture, x, 328), (Px{200, 200, 210})) << x;
        EXPECT_EQ(pixel(picture, x, 329), kBackground) << x;
    }
    EXPECT_EQ(pixel(picture, 95, 326), kBackground);
    EXPECT_EQ(pixel(picture, 240, 331), (Px{60, 200, 230}));
    EXPECT_EQ(pixel(picture, 288, 337), (Px{60, 200, 230}));
    EXPECT_EQ(pixel(picture, 239, 331), kBackground);
    EXPECT_EQ(pixel(picture, 289, 331), kBackground);
    EXPECT_EQ(pixel(picture, 300, 331), kBackground);  // the backwards span draws nothing
    // Without a duration there is no ruler, and nothing but the guides above it.
    const RgbPicture empty = listen_picture::render_spectrogram(Spectrogram{});
    EXPECT_EQ(pixel(empty, 0, 324), kBackground);
    EXPECT_EQ(pixel(empty, 0, 63), kBackground);
    EXPECT_EQ(pixel(empty, 0, 200), kBackground);
}

TEST(ListenPicture, TickStepAndLegendAgree) {
    struct Row {
        double seconds;
        double step;
        const char* text;
    };
    for (const Row& row : {Row{0.6, 0.05, "0.05"}, Row{0.61, 0.1, "0.1"}, Row{3.0, 0.25, "0.25"},
                           Row{6.0, 0.5, "0.5"}, Row{12.0, 1, "1"}, Row{180.0, 15, "15"}, Row{360.0, 30, "30"},
                           Row{361.0, 60, "60"}}) {
        EXPECT_DOUBLE_EQ(listen_picture::tick_step(row.seconds), row.step) << row.seconds;
        const std::string text = legend(row.seconds);
        EXPECT_NE(text.find(std::string("a tick every ") + row.text + " s;"), std::string::npos) << text;
    }
    EXPECT_EQ(legend(2.005).find("Top strip: level over time, 0 dBFS at its top edge and -60 at its bottom;"), 0U);
    EXPECT_NE(legend(12.345).find("time left to right across 12.35 s, log frequency 20 Hz (bottom) to 24 kHz"),
              std::string::npos);
}

TEST(ListenHearing, SamplesWavBytesAndAssetNames) {
    struct SampleRow {
        float in;
        std::int16_t out;
    };
    for (const SampleRow& row : {SampleRow{1.5F, 32767}, SampleRow{-1.5F, -32767}, SampleRow{0.5F, 16384},
                                 SampleRow{-0.5F, -16384}, SampleRow{0.0F, 0},
                                 SampleRow{std::numeric_limits<float>::quiet_NaN(), 0},
                                 SampleRow{std::numeric_limits<float>::infinity(), 0}}) {
        EXPECT_EQ(listen_hearing::hearing_sample(row.in), row.out) << row.in;
    }

    std::vector<std::int16_t> two_seconds(32000, 0);
    two_seconds[0] = -2;
    two_seconds[31999] = 0x1234;
    const std::vector<std::uint8_t> wav = listen_hearing::wav_bytes(two_seconds, 16000);
    ASSERT_EQ(wav.size(), 64044U);
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(wav[at]) | std::uint32_t(wav[at + 1]) << 8 | std::uint32_t(wav[at + 2]) << 16 |
               std::uint32_t(wav[at + 3]) << 24;
    };
    auto u16 = [&](std::size_t at) { return std::uint16_t(wav[at] | wav[at + 1] << 8); };
    auto tag = [&](std::size_t at) { return std::string(wav.begin() + long(at), wav.begin() + long(at) + 4); };
    EXPECT_EQ(tag(0), "RIFF");
    EXPECT_EQ(u32(4), 64036U);
    EXPECT_EQ(tag(8), "WAVE");
    EXPECT_EQ(tag(12), "fmt ");
    EXPECT_EQ(u32(16), 16U);
    EXPECT_EQ(u16(20), 1U);
    EXPECT_EQ(u16(22), 1U);
    EXPECT_EQ(u32(24), 16000U);
    EXPECT_EQ(u32(28), 32000U);
    EXPECT_EQ(u16(32), 2U);
    EXPECT_EQ(u16(34), 16U);
    EXPECT_EQ(tag(36), "data");
    EXPECT_EQ(u32(40), 64000U);
    EXPECT_EQ(u16(44), 0xFFFEU);
    EXPECT_EQ(u16(64042), 0x1234U);
    EXPECT_EQ(listen_hearing::wav_bytes({}, 16000).size(), 44U);

    EXPECT_EQ(listen_hearing::hearing_name("/media/Take 3.final.mov"), "Take 3.final.wav");
    EXPECT_EQ(listen_hearing::hearing_name("/media/"), "sound.wav");
    EXPECT_EQ(listen_hearing::hearing_name(""), "sound.wav");
    EXPECT_EQ(listen_hearing::hearing_name(std::string("/m/a\xff" "b.wav")), "a\xEF\xBF\xBD" "b.wav");
}

TEST(ListenWindow, StartRaisedEndLoweredAtMost180Seconds) {
    struct Row {
        std::optional<double> start;
        std::optional<double> end;
        double duration;
        std::optional<std::pair<double, double>> window;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Row& row : {
             Row{std::nullopt, std::nullopt, 30.0, std::pair{0.0, 30.0}},
             Row{-5.0, 4.0, 30.0, std::pair{0.0, 4.0}},
             Row{2.0, 99.0, 30.0, std::pair{2.0, 30.0}},
             Row{10.0, 410.0, 600.0, std::pair{10.0, 190.0}},
             Row{std::nullopt, std::nullopt, 600.0, std::pair{0.0, 180.0}},
             Row{30.0, std::nullopt, 30.0, std::nullopt},
             Row{5.0, 5.0, 30.0, std::nullopt},
             Row{6.0, 5.0, 30.0, std::nullopt},
             Row{inf, std::nullopt, 30.0, std::nullopt},
         }) {
        ListenArgs args{"x", row.start, row.end, std::nullopt};
        EXPECT_EQ(listen_window(args, row.duration), row.window)
            << row.start.value_or(-1) << " " << row.end.value_or(-1);
    }
}

TEST(ListenArgsReading, ObjectArrayAndRefusals) {
    auto object = json::from_text<ListenArgs>(R"({"query":"Interview","start_seconds":null,"end_seconds":4,)"
                                              R"("intent":"is it clipped?","other":1})");
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_EQ(object->query, "Interview");
    EXPECT_EQ(object->start_seconds, std::nullopt);
    EXPECT_EQ(object->end_seconds, 4.0);
    EXPECT_EQ(object->intent, "is it clipped?");
    auto array = json::from_text<ListenArgs>(R"(["Interview", 1.5, 3, null])");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(array->start_seconds, 1.5);
    EXPECT_EQ(array->intent, std::nullopt);
    auto missing = json::from_text<ListenArgs>(R"({"start_seconds":1})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("missing field `query`"), std::string::npos);
    auto wrong = json::from_text<ListenArgs>(R"("Interview")");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().to_string().find("struct ListenArgs"), std::string::npos) << wrong.error().to_string();
}

TEST(ListenResult, KeysSortedAndEachLegReported) {
    const Json report{{"analyzed_sec", 2.0}, {"beats", nullptr}, {"events", Json::array()}};
    const Json frame{{"label", "a.wav spectrogram"}, {"provenance", "tavik_generated"}, {"s3_key", "k"}};
    const std::string both = listen_result(report, "a.wav", 1.0, 3.0, 9.5, Leg(frame), Leg(Json{{"heard", "a hum"}}));
    EXPECT_EQ(both.rfind(R"({"analyzed_sec":2.0,)", 0), 0U) << both;
    EXPECT_NE(both.find(R"("window":{"end_sec":3.0,"start_sec":1.0}})"), std::string::npos) << both;
    const Json read = Json::parse(both);
    EXPECT_EQ(read["frames"], Json::array({frame}));
    EXPECT_EQ(read["heard"], "a hum");
    EXPECT_TRUE(read.contains("judgment"));
    EXPECT_TRUE(read["judgment"].is_null());
    EXPECT_EQ(read["source_duration_sec"], 9.5);
    EXPECT_EQ(read["file_name"], "a.wav");
    EXPECT_EQ(read["picture"], legend(2.0));
    EXPECT_FALSE(read.contains("picture_error"));
    EXPECT_FALSE(read.contains("hearing_error"));

    const Json failed = Json::parse(listen_result(report, "a.wav", 1.0, 3.0, 9.5, Leg(std::unexpected("p failed")),
                                                  Leg(std::unexpected("h failed"))));
    EXPECT_EQ(failed["picture_error"], "p failed");
    EXPECT_EQ(failed["hearing_error"], "h failed");
    EXPECT_EQ(failed["picture"], legend(2.0));
    for (const char* absent : {"frames", "heard", "judgment"}) EXPECT_FALSE(failed.contains(absent)) << absent;
}

// A signed-in client of the stand-in, its describe tasks scripted per test,
// a clock that moves only when slept on, and a private cache.
class ListenServer : public ::testing::Test {
protected:
    void SetUp() override {
        server::identity_cache::clear();
        auto created = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(created);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
        app_.managed().manage(client_);
    }
    void TearDown() override { server::identity_cache::clear(); }

    server::tasks::WaitClock clock() { return watch_tool::testing_support::watch_fake_clock(time_); }

    Leg hear(std::vector<std::int16_t> samples, const std::string& source = "/media/Take 3.final.mov",
             std::optional<std::string> intent = std::nullopt) {
        return runtime::block_on(
            listen_hearing::hear(&app_, std::move(samples), source, std::move(intent), Json{{"rms_dbfs", -20.0}}, clock()));
    }

    std::vector<std::string> uploaded_names() const {
        std::vector<std::string> names;
        for (const auto& request : stand_in_.recorded("POST", "/v0/files/upload")) {
            for (const auto& part : request.form_parts) names.push_back(part.filename);
        }
        return names;
    }

    // Nothing left behind, and the folder is the user's alone.
    void expect_private_and_empty() {
        auto dir = listen_hearing::listen_dir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(fs::path(*dir).parent_path(), scratch_.path() / "cache" / "tavik");
        EXPECT_TRUE(fs::is_empty(*dir));
        struct stat info {};
        ASSERT_EQ(::stat(dir->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700U);
    }

    static Spectrogram some_sound() {
        Spectrogram s;
        s.columns.cells.assign(40 * 256, -40.0F);
        s.envelope.assign(200, -12.0F);
        s.spans = {{0.5, 1.0}};
        s.seconds = 2.0;
        return s;
    }

    test::ScratchDir scratch_{"listen-server"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (scratch_.path() / "cache").string()};
    test::ProductServerStandIn stand_in_;
    test::MediaDescribeTasks tasks_{stand_in_};
    std::shared_ptr<server::TavikServerClient> client_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<watch_tool::testing_support::WatchFakeTime> time_ =
        std::make_shared<watch_tool::testing_support::WatchFakeTime>();
};

TEST_F(ListenServer, HearingUploadsTheWavAndAsksWithAListenObject) {
    tasks_.script({test::still_running(),
                   test::completed_listen({{"heard", "a voice over traffic"}, {"judgment", "usable"}})});
    std::vector<std::int16_t> samples(32000, 100);
    const Leg heard = hear(samples, "/media/Take 3.final.mov", "is the voice clear?");
    ASSERT_TRUE(heard) << heard.error();
    EXPECT_EQ((*heard)["heard"], "a voice over traffic");
    EXPECT_EQ((*heard)["judgment"], "usable");

    const auto uploads = stand_in_.recorded("POST", "/v0/files/upload");
    ASSERT_EQ(uploads.size(), 1U);
    ASSERT_EQ(uploads[0].form_parts.size(), 1U);
    const auto& part = uploads[0].form_parts[0];
    EXPECT_EQ(part.filename.rfind("tavik-hear-", 0), 0U) << part.filename;
    EXPECT_TRUE(part.filename.ends_with(".wav")) << part.filename;
    EXPECT_EQ(part.content.size(), 64044U);
    EXPECT_EQ(part.content.substr(0, 4), "RIFF");

    const auto created = tasks_.created();
    ASSERT_EQ(created.size(), 1U);
    EXPECT_EQ(created[0]["type"], "media_describe");
    const Json& params = created[0]["params"];
    EXPECT_EQ(params["asset_name"], "Take 3.final.wav");
    EXPECT_EQ(params["lang"], "en");
    EXPECT_EQ(params["video_url"], stand_in_.url("/files/" + part.filename));
    EXPECT_EQ(params["listen"]["duration_sec"], 2.0);
    EXPECT_EQ(params["listen"]["intent"], "is the voice clear?");
    EXPECT_EQ(params["listen"]["measurements"], (Json{{"rms_dbfs", -20.0}}));
    // Polled every 0.8 s.
    ASSERT_FALSE(time_->slept.empty());
    EXPECT_EQ(time_->slept.front(), std::chrono::milliseconds(800));
    expect_private_and_empty();

    // A failed poll is logged and the wait goes on.
    tasks_.script({test::poll_error(), test::completed_listen({{"heard", "still here"}})});
    const Leg after_poll_error = hear({1, 2, 3});
    ASSERT_TRUE(after_poll_error) << after_poll_error.error();
    EXPECT_EQ((*after_poll_error)["heard"], "still here");

    // Without an intent the listener is told "".
    tasks_.script({test::completed_listen(Json::object())});
    ASSERT_TRUE(hear({1, 2, 3}));
    EXPECT_EQ(tasks_.created().back()["params"]["listen"]["intent"], "");
}

TEST_F(ListenServer, HearingFailuresAreWholeSentences) {
    struct Row {
        std::vector<test::DescribePoll> polls;
        std::string error;
    };
    const std::vector<Row> rows{
        {{test::failed_task()}, "the listener failed: failed"},
        {{test::failed_task("no audio stream")}, "the listener failed: no audio stream"},
        {{test::completed_without_metadata()}, "the listener answered without a hearing"},
        {{test::DescribePoll{200, "completed", Json{{"watch", Json::object()}}, std::nullopt}},
         "the listener answered without a hearing"},
        {{test::completed_listen("just words")}, "the listener answered without a hearing"},
        {{test::still_running()}, "the listener did not answer within 60 s"},
    };
    for (const Row& row : rows) {
        tasks_.script(row.polls);
        const Leg leg = hear({5, 6, 7});
        ASSERT_FALSE(leg) << row.error;
        EXPECT_EQ(leg.error(), row.error);
    }
    tasks_.refuse_next_creation(400);
    const Leg unasked = hear({5});
    ASSERT_FALSE(unasked);
    EXPECT_EQ(unasked.error().rfind("the listener was not asked: ", 0), 0U) << unasked.error();

    const std::size_t uploads_before = stand_in_.recorded("POST", "/v0/files/upload").size();
    const Leg nothing = hear({});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "nothing was decoded to hear");
    EXPECT_EQ(stand_in_.recorded("POST", "/v0/files/upload").size(), uploads_before);

    tasks_.refuse_uploads_named("tavik-hear-", 500);
    const Leg unsent = hear({5});
    ASSERT_FALSE(unsent);
    EXPECT_EQ(unsent.error().rfind("sound not uploaded: ", 0), 0U) << unsent.error();
    expect_private_and_empty();
}

TEST_F(ListenServer, PictureIsUploadedUnderItsLabel) {
    const Leg picture = runtime::block_on(upload_picture(&app_, some_sound(), "Interview"));
    ASSERT_TRUE(picture) << picture.error();
    const auto names = uploaded_names();
    ASSERT_EQ(names.size(), 1U);
    EXPECT_EQ(names[0].rfind("tavik-listen-", 0), 0U) << names[0];
    EXPECT_TRUE(names[0].ends_with(".png")) << names[0];
    EXPECT_EQ(*picture, (Json{{"label", "Interview spectrogram"},
                              {"provenance", "tavik_generated"},
                              {"s3_key", "uploads/" + names[0]}}));
    const std::string content = stand_in_.recorded("POST", "/v0/files/upload")[0].form_parts[0].content;
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    auto decoded = utils::decode_png_rgba(bytes, 1U << 20);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->width, 960U);
    ASSERT_EQ(decoded->height, 338U);
    const RgbPicture drawn = listen_picture::render_spectrogram(some_sound());
    for (std::size_t i = 0, j = 0; i < drawn.rgb.size(); i += 3, j += 4) {
        ASSERT_EQ(decoded->rgba[j], drawn.rgb[i]) << i;
        ASSERT_EQ(decoded->rgba[j + 1], drawn.rgb[i + 1]) << i;
        ASSERT_EQ(decoded->rgba[j + 2], drawn.rgb[i + 2]) << i;
        ASSERT_EQ(decoded->rgba[j + 3], 255) << i;
    }
    expect_private_and_empty();

    tasks_.refuse_uploads_named("tavik-listen-", 503);
    const Leg refused = runtime::block_on(upload_picture(&app_, some_sound(), "Interview"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("spectrogram not uploaded: ", 0), 0U) << refused.error();
    expect_private_and_empty();
}

TEST_F(ListenServer, PictureUploadFailsWhileHearingSucceeds) {
    const auto run = [&](listen_hearing::HearingPcm pcm) {
        auto legs = run_legs(upload_picture(&app_, some_sound(), "Take 3.final.mov"),
                             listen_hearing::hearing_leg(&app_, std::move(pcm), "/media/Take 3.final.mov",
                                                         std::nullopt, Json::object(), clock()));
        const std::pair<Leg, Leg> done = runtime::block_on(std::move(legs));
        return Json::parse(listen_result(Json{{"analyzed_sec", 2.0}}, "Take 3.final.mov", 0.0, 2.0, 2.0, done.first,
                                         done.second));
    };

    // The picture's upload fails while the listener answers.
    tasks_.refuse_uploads_named("tavik-listen-", 500);
    tasks_.script({test::completed_listen({{"heard", "rain"}})});
    const Json picture_failed = run(std::vector<std::int16_t>(1600, 1));
    EXPECT_EQ(picture_failed["picture_error"].get<std::string>().rfind("spectrogram not uploaded: ", 0), 0U)
        << picture_failed.dump();
    EXPECT_EQ(picture_failed["heard"], "rain");
    EXPECT_TRUE(picture_failed["judgment"].is_null());
    EXPECT_FALSE(picture_failed.contains("frames"));
    EXPECT_FALSE(picture_failed.contains("hearing_error"));
    EXPECT_TRUE(picture_failed.contains("picture"));
    expect_private_and_empty();
}

TEST_F(ListenServer, HearingUploadFailsWhilePictureGoesUp) {
    tasks_.refuse_uploads_named("tavik-hear-", 500);
    auto legs = run_legs(upload_picture(&app_, some_sound(), "Take 3.final.mov"),
                         listen_hearing::hearing_leg(&app_, std::vector<std::int16_t>(1600, 1),
                                                     "/media/Take 3.final.mov", std::nullopt, Json::object(), clock()));
    const std::pair<Leg, Leg> done = runtime::block_on(std::move(legs));
    const Json result = Json::parse(
        listen_result(Json::object(), "Take 3.final.mov", 0.0, 2.0, 2.0, done.first, done.second));
    ASSERT_EQ(result["frames"].size(), 1U) << result.dump();
    EXPECT_EQ(result["frames"][0]["label"], "Take 3.final.mov spectrogram");
    EXPECT_EQ(result["hearing_error"].get<std::string>().rfind("sound not uploaded: ", 0), 0U) << result.dump();
    for (const char* absent : {"heard", "judgment", "picture_error"}) EXPECT_FALSE(result.contains(absent)) << absent;
    EXPECT_TRUE(tasks_.created().empty());
    expect_private_and_empty();
}

TEST_F(ListenServer, UndecodedSoundFailsTheHearingAtOnceWhilePictureUploads) {
    const std::string why = "sound not decoded for the listener: the decoder gave up";
    auto legs = run_legs(upload_picture(&app_, some_sound(), "Interview"),
                         listen_hearing::hearing_leg(&app_, std::unexpected(why), "/media/Interview.wav",
                                                     std::nullopt, Json::object(), clock()));
    const std::pair<Leg, Leg> done = runtime::block_on(std::move(legs));
    ASSERT_TRUE(done.first) << done.first.error();
    EXPECT_EQ((*done.first)["label"], "Interview spectrogram");
    ASSERT_FALSE(done.second);
    EXPECT_EQ(done.second.error(), why);
    const auto names = uploaded_names();
    ASSERT_EQ(names.size(), 1U);
    EXPECT_EQ(names[0].rfind("tavik-listen-", 0), 0U);
    EXPECT_TRUE(tasks_.created().empty());
}

// While each file goes up it is a regular file of the user's alone (0600
// whatever the umask), made new rather than opened through whatever sits at
// its name.
TEST_F(ListenServer, BothFilesAreNewAndPrivateWhileTheyGoUp) {
    auto dir = listen_hearing::listen_dir();
    ASSERT_TRUE(dir);
    std::mutex lock;
    std::vector<std::pair<std::string, unsigned>> seen;
    tasks_.on_upload([&lock, &seen, folder = *dir](const std::string& name) {
        struct stat info {};
        const bool regular = ::lstat((folder / name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
        std::lock_guard guard(lock);
        seen.emplace_back(name, regular ? unsigned(info.st_mode & 0777) : 0U);
    });
    const mode_t mask = ::umask(022);
    tasks_.script({test::completed_listen({{"heard", "rain"}})});
    auto legs = run_legs(upload_picture(&app_, some_sound(), "Interview"),
                         listen_hearing::hearing_leg(&app_, std::vector<std::int16_t>(1600, 1), "/media/Interview.wav",
                                                     std::nullopt, Json::object(), clock()));
    const std::pair<Leg, Leg> done = runtime::block_on(std::move(legs));
    ::umask(mask);
    tasks_.on_upload(nullptr);
    ASSERT_TRUE(done.first) << done.first.error();
    ASSERT_TRUE(done.second) << done.second.error();
    std::lock_guard guard(lock);
    ASSERT_EQ(seen.size(), 2U);
    for (const auto& [name, mode] : seen) EXPECT_EQ(mode, 0600U) << name;
    expect_private_and_empty();
}

// An error status brings the server's whole body along; what reaches the
// model is cut to a bound on a character boundary, in both legs.
TEST_F(ListenServer, ServerErrorBodiesAreCutBeforeTheModel) {
    std::string body;
    for (int i = 0; i < 60000; ++i) body += "\xC3\xA9";  // é, two bytes
    const auto bounded = [](const std::string& text, const std::string& opening) {
        EXPECT_EQ(text.rfind(opening, 0), 0U) << text.substr(0, 200);
        EXPECT_LE(text.size(), opening.size() + 2000U);
        EXPECT_NO_THROW(static_cast<void>(Json(text).dump())) << "not UTF-8";
    };
    tasks_.refuse_uploads_named("tavik-listen-", 500, body);
    tasks_.refuse_uploads_named("tavik-hear-", 500, body);
    auto legs = run_legs(upload_picture(&app_, some_sound(), "Interview"),
                         listen_hearing::hearing_leg(&app_, std::vector<std::int16_t>(1600, 1), "/media/Interview.wav",
                                                     std::nullopt, Json::object(), clock()));
    const std::pair<Leg, Leg> done = runtime::block_on(std::move(legs));
    ASSERT_FALSE(done.first);
    ASSERT_FALSE(done.second);
    bounded(done.first.error(), "spectrogram not uploaded: ");
    bounded(done.second.error(), "sound not uploaded: ");
    expect_private_and_empty();
}

TEST_F(ListenServer, AnUnaskedListenerIsToldInAFewWords) {
    std::string body(300000, 'x');
    tasks_.refuse_next_creation(400, body);
    const Leg unasked = hear({5});
    ASSERT_FALSE(unasked);
    EXPECT_EQ(unasked.error().rfind("the listener was not asked: ", 0), 0U) << unasked.error().substr(0, 200);
    EXPECT_LE(unasked.error().size(), std::string("the listener was not asked: ").size() + 2000U);
}

// A cache folder that cannot be used as the private folder stops both files
// before anything goes to the server.
TEST_F(ListenServer, AnUnusableFolderStopsBothFilesBeforeTheServer) {
    fs::create_directories(scratch_.path() / "cache" / "tavik");
    std::ofstream(scratch_.path() / "cache" / "tavik" / "listen") << "not a folder";
    const Leg picture = runtime::block_on(upload_picture(&app_, some_sound(), "Interview"));
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error().rfind("spectrogram not written: ", 0), 0U) << picture.error();
    const Leg heard = hear({1, 2});
    ASSERT_FALSE(heard);
    EXPECT_EQ(heard.error().rfind("sound not written for the listener: ", 0), 0U) << heard.error();
    EXPECT_TRUE(stand_in_.recorded("POST", "/v0/files/upload").empty());
    EXPECT_TRUE(tasks_.created().empty());
}

// Through the dispatcher: unreadable arguments are refused before anything
// is looked up or rendered, and the sounds that cannot be heard answer the
// `error` object as an ordinary result.
TEST_F(ListenServer, DispatchedCallsRefuseOrAnswerWithoutRendering) {
    auto item = [](std::string name, bool audio, double duration, bool offline) {
        types::MediaItem media;
        media.id = utils::Uuid::v4();
        media.file_path = "/nowhere/" + name;
        media.file_name = name;
        media.media_info.has_audio = audio;
        media.media_info.duration = duration;
        media.is_offline = offline;
        return media;
    };
    types::ProjectState project;
    project.media_items = {item("gone.wav", false, 4.0, true), item("still.png", false, 0.0, false),
                           item("zero.wav", true, 0.0, false), item("tone.wav", true, 10.0, false),
                           item("drone.wav", true, 10.0, false)};
    auto state = state::app::AppState::create(project, 10);
    auto call = [&](std::string args) {
        return runtime::block_on(dispatch_tool(ToolCall{"listen_to_media", std::move(args), &app_, state, {}, false}));
    };
    struct Refusal {
        std::string args;
        std::string message;
    };
    for (const Refusal& row : {Refusal{R"({"start_seconds":1})", "missing field `query`"},
                               Refusal{R"({"query":7})", "invalid type"},
                               Refusal{R"({"query":"tone.wav","end_seconds":"5"})", "invalid type"},
                               Refusal{"not json", ""}}) {
        const ToolOutcome refused = call(row.args);
        EXPECT_TRUE(refused.is_error) << row.args;
        EXPECT_NE(refused.result.find("invalid args for listen_to_media: " + row.message), std::string::npos)
            << refused.result;
    }
    struct Answer {
        std::string args;
        std::string error;
    };
    for (const Answer& row : {
             Answer{R"({"query":"  "})", "empty media handle"},
             Answer{R"({"query":"nothing here"})", "no media matching 'nothing here' in the media bin"},
             Answer{R"({"query":"gone.wav"})", "gone.wav is offline: its file is missing from disk"},
             Answer{R"({"query":"still.png"})", "still.png has no sound"},
             Answer{R"({"query":"zero.wav"})", "nothing to hear in zero.wav there: it is 0.00 s long"},
             Answer{R"({"query":"tone.wav","start_seconds":10})", "nothing to hear in tone.wav there: it is 10.00 s long"},
             Answer{R"(["tone.wav", 4, 2])", "nothing to hear in tone.wav there: it is 10.00 s long"},
         }) {
        const ToolOutcome answered = call(row.args);
        EXPECT_FALSE(answered.is_error) << row.args << " " << answered.result;
        EXPECT_EQ(answered.result, Json({{"error", row.error}}).dump()) << row.args;
    }
    // A window that can be heard waits for an analysis slot first; without
    // the limiter the call fails before any render.
    state->render.render_slots = nullptr;
    const ToolOutcome closed = call(R"({"query":"tone.wav","end_seconds":2})");
    EXPECT_TRUE(closed.is_error) << closed.result;
    EXPECT_NE(closed.result.find("MLT analysis limiter is closed"), std::string::npos) << closed.result;

    // A query that names several items is the tool's error, not an answer.
    const ToolOutcome ambiguous = call(R"({"query":"one.wav"})");
    EXPECT_TRUE(ambiguous.is_error) << ambiguous.result;
    EXPECT_NE(ambiguous.result.find("matches 3 media items (gone.wav, tone.wav, drone.wav)"), std::string::npos) << ambiguous.result;
    EXPECT_TRUE(stand_in_.recorded("POST", "/v0/files/upload").empty());
    EXPECT_TRUE(tasks_.created().empty());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::listen_tool
