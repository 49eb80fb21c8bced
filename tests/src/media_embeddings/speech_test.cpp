// Transcripts, the prepared-speech check and the worker profiles.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "media_embeddings/profile.hpp"
#include "media_embeddings/shipped.hpp"
#include "media_embeddings/speech.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::media_embeddings {
namespace {

speech::Transcript good() {
    return {"hello there", "en", 1.5, false, std::string(speech::SPEECH_CONTRACT)};
}

TEST(MediaEmbeddingsSpeech, TranscriptValidity) {
    EXPECT_TRUE(good().valid());
    struct Case {
        const char* what;
        void (*change)(speech::Transcript&);
        bool valid;
    };
    const Case cases[] = {
        {"verified", [](speech::Transcript& t) { t.verified = true; }, false},
        {"upper-case language", [](speech::Transcript& t) { t.language = "EN"; }, false},
        {"four letters", [](speech::Transcript& t) { t.language = "engl"; }, false},
        {"digit", [](speech::Transcript& t) { t.language = "e1"; }, false},
        {"three letters", [](speech::Transcript& t) { t.language = "haw"; }, true},
        {"trailing space", [](speech::Transcript& t) { t.text = "hello "; }, false},
        {"leading ideographic space", [](speech::Transcript& t) { t.text = "\u3000hello"; }, false},
        {"empty", [](speech::Transcript& t) { t.text.clear(); }, false},
        {"2048 characters", [](speech::Transcript& t) {
             t.text.clear();
             for (int i = 0; i < 2048; ++i) t.text += "\xea\xb0\x80";  // 가: three bytes each
         }, true},
        {"2049 characters", [](speech::Transcript& t) { t.text = std::string(2049, 'a'); }, false},
        {"0.2 s", [](speech::Transcript& t) { t.maximum_contiguous_speech_seconds = 0.2; }, false},
        {"0.25 s", [](speech::Transcript& t) { t.maximum_contiguous_speech_seconds = 0.25; }, true},
        {"30 s", [](speech::Transcript& t) { t.maximum_contiguous_speech_seconds = 30; }, true},
        {"30.5 s", [](speech::Transcript& t) { t.maximum_contiguous_speech_seconds = 30.5; }, false},
        {"other contract", [](speech::Transcript& t) { t.contract = "0:old"; }, false},
    };
    for (const auto& c : cases) {
        auto t = good();
        c.change(t);
        EXPECT_EQ(t.valid(), c.valid) << c.what;
    }
}

TEST(MediaEmbeddingsSpeech, TranscriptJson) {
    const std::string contract(speech::SPEECH_CONTRACT);
    auto with_extra = json::from_text<speech::Transcript>(
        R"({"text":"hello there","language":"en","maximum_contiguous_speech_seconds":1.5,"embedding_text":"x","verified":false,"contract":")" +
        contract + "\"}");
    ASSERT_TRUE(with_extra) << with_extra.error().to_string();
    EXPECT_EQ(*with_extra, good());
    EXPECT_EQ(*json::to_text(good()),
              R"({"text":"hello there","language":"en","maximum_contiguous_speech_seconds":1.5,"verified":false,"contract":")" +
                  contract + "\"}");
    auto array = json::from_text<speech::Transcript>(R"(["hello there","en",1.5,false,")" + contract + "\"]");
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, good());
    auto missing = json::from_text<speech::Transcript>(R"({"text":"a","language":"en","maximum_contiguous_speech_seconds":1,"contract":"c"})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("missing field `verified`"), std::string::npos);
    auto twice = json::from_text<speech::Transcript>(R"({"text":"a","text":"b"})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().to_string().find("duplicate field `text`"), std::string::npos);
    auto wrong = json::from_text<speech::Transcript>("3");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().to_string().find("struct Transcript"), std::string::npos);
}

// Lays out the prepared assets as the worker leaves them: small files whose
// sizes the test's manifest names, and a receipt of their sizes and times.
class SpeechReady : public ::testing::Test {
protected:
    std::filesystem::path dir() const { return scratch_.path() / "weights" / "speech"; }

    std::uint64_t mtime_ns(const std::filesystem::path& p) const {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    }

    void write_assets() {
        // The shipped manifest pins the real sizes; files of those sizes are
        // made sparse so the test stays small on disk.
        const auto manifest = nlohmann::json::parse(shipped::worker_speech_manifest());
        std::filesystem::create_directories(dir() / "whisper");
        nlohmann::json files = nlohmann::json::object();
        const auto make = [&](const std::string& name, std::uint64_t bytes) {
            const auto p = dir() / name;
            { std::ofstream(p, std::ios::binary); }
            std::filesystem::resize_file(p, bytes);
            files[name] = {{"bytes", bytes}, {"mtime_ns", mtime_ns(p)}};
        };
        for (const auto& [name, entry] : manifest["files"].items()) make("whisper/" + name, entry["bytes"].get<std::uint64_t>());
        make("silero-vad.jit", manifest["vad"]["bytes"].get<std::uint64_t>());
        receipt_ = {{"ready", true}, {"contract", speech::SPEECH_CONTRACT}, {"files", files}};
        write_receipt(receipt_.dump());
    }
    void write_receipt(const std::string& text) { std::ofstream(dir() / "ready.json", std::ios::binary) << text; }

    test::ScratchDir scratch_{"speech-ready"};
    nlohmann::json receipt_;
};

TEST_F(SpeechReady, CompleteUnchangedAssetsAreReady) {
    EXPECT_FALSE(speech::ready(scratch_.path()));
    write_assets();
    EXPECT_TRUE(speech::ready(scratch_.path()));
}

TEST_F(SpeechReady, TouchedFileOrOversizedReceiptIsNotReady) {
    write_assets();
    // Same size, new modification time: not ready until a new receipt.
    const auto config = dir() / "whisper" / "config.json";
    std::filesystem::last_write_time(config, std::filesystem::last_write_time(config) + std::chrono::seconds(5));
    EXPECT_FALSE(speech::ready(scratch_.path()));
    receipt_["files"]["whisper/config.json"]["mtime_ns"] = mtime_ns(config);
    write_receipt(receipt_.dump());
    EXPECT_TRUE(speech::ready(scratch_.path()));

    std::string padded = receipt_.dump();
    padded.insert(padded.size() - 1, std::string(16385 - padded.size(), ' '));
    ASSERT_EQ(padded.size(), 16385u);
    write_receipt(padded);
    EXPECT_FALSE(speech::ready(scratch_.path()));
    padded.erase(padded.size() - 2, 1);
    write_receipt(padded);
    EXPECT_TRUE(speech::ready(scratch_.path()));

    auto extra = receipt_;
    extra["files"]["whisper/extra.bin"] = {{"bytes", 0}, {"mtime_ns", 0}};
    write_receipt(extra.dump());
    EXPECT_FALSE(speech::ready(scratch_.path()));
    auto not_ready = receipt_;
    not_ready["ready"] = false;
    write_receipt(not_ready.dump());
    EXPECT_FALSE(speech::ready(scratch_.path()));
}

TEST(MediaEmbeddingsProfile, ReadyMessagesFitTheirProfile) {
    using profile::Profile;
    const auto bare = nlohmann::json::object();
    EXPECT_TRUE(profile::accepts(Profile::Media, bare));
    EXPECT_FALSE(profile::accepts(Profile::Query, bare));
    const nlohmann::json query = {{"profile", "query"}, {"media_towers_loaded", false}, {"speech", {{"loaded", false}}}};
    EXPECT_TRUE(profile::accepts(Profile::Query, query));
    EXPECT_FALSE(profile::accepts(Profile::Media, query));  // towers not loaded
    auto speaking = query;
    speaking["speech"]["loaded"] = true;
    EXPECT_FALSE(profile::accepts(Profile::Query, speaking));
    EXPECT_TRUE(profile::accepts(Profile::Media, {{"profile", "media"}, {"media_towers_loaded", true}}));
    EXPECT_TRUE(profile::accepts(Profile::Media, {{"profile", nullptr}, {"media_towers_loaded", "yes"}}));
    EXPECT_FALSE(profile::accepts(Profile::Media, {{"profile", "query"}}));
}

}  // namespace
}  // namespace tavik::media_embeddings
