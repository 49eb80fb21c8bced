// Program audio on the real program graph session: a tone clip compiled as
// the audio-only program graph and played through SDL's disk driver. Sound
// reaches the output after prepare and resume and stops after pause and
// stop; the status and the start wait follow the clock; the not-running
// and malformed-id texts.

#include "preview/monitors/program/mlt_audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/app_render_sessions.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "src/commands/metal_preview/program/playback_message.hpp"

namespace tavik::commands::metal_preview::program::mlt_audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::message;

// Bytes the disk driver wrote from `from` on; silence is all zero bytes in
// every sample format SDL writes.
std::vector<char> written_since(const fs::path& file, std::uintmax_t from) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
bool has_sound(const std::vector<char>& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char b) { return b != 0; });
}
std::uintmax_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

class ProgramAudioFlow : public ::testing::Test {
protected:
    void SetUp() override {
        output_ = scratch_.path() / "program-audio.raw";
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
        const fs::path tone = scratch_.path() / "tone.wav";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            tone, "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -ac 2 -c:a pcm_s16le"));
        auto media = test::probe_media_item(tone);
        ASSERT_TRUE(media);
        types::Sequence audio_only = test::one_clip_sequence(
            {.media = media->id, .width = 320, .height = 180, .fps = 25, .start = 0, .length = 4});
        audio_only.tracks[0].track_type = types::TrackType::Audio;

        auto started = mlt_engine::session::MltSessionManager::start_with_diagnostics(
            mlt::test::real_runtime(), diagnostics_, mlt_engine::MltSessionKind::ProgramPreview,
            app_render_sessions::render_workers().graph);
        ASSERT_TRUE(started) << started.error().message();
        session_ = std::make_shared<mlt_engine::session::MltSessionManager>(std::move(*started));
        app_.managed().manage(session_);

        mlt_engine::session::MltSessionCompileRequest request;
        request.sequence = audio_only;
        request.sequences = {audio_only};
        request.media_items = {*media};
        request.revision = 1;
        request.options = program_audio_options(0, true);
        request.generation = session_->generation();
        auto compiled = session_->compile_request(std::move(request));
        ASSERT_TRUE(compiled) << compiled.error().message();
        key_ = {audio_only.id.to_string(), 1, 0, true};
    }

    test::ScratchDir scratch_{"program-audio"};
    fs::path output_;
    mlt_engine::MltDiagnostics diagnostics_;
    std::shared_ptr<mlt_engine::session::MltSessionManager> session_;
    ipc::testing::FakeApp app_;
    ProgramAudioKey key_;
};

TEST_F(ProgramAudioFlow, SoundFlowsAfterPrepareAndResumeAndStopsAfterPauseAndStop) {
    auto not_running = program_audio_status_within(app_, key_, 200ms);
    ASSERT_FALSE(not_running);
    EXPECT_EQ(message(not_running.error()),
              "MLT program audio is not running for sequence " + key_.sequence_id + " revision 1");

    auto prepared = prepare_program_audio(app_, key_, 0.0);
    ASSERT_TRUE(prepared) << message(prepared.error());
    EXPECT_TRUE(*prepared);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(has_sound(written_since(output_, 0))) << "a prerolled graph stays silent";

    auto resumed = resume_program_audio(app_, key_, 0);
    ASSERT_TRUE(resumed) << message(resumed.error());
    EXPECT_TRUE(*resumed);
    EXPECT_TRUE(wait_program_audio_started(app_, {key_, 0}, 2s, 0.0));
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(has_sound(written_since(output_, 0))) << "the tone reached the output";
    auto status = program_audio_status_within(app_, key_, kStatusLimit * 50);
    ASSERT_TRUE(status) << message(status.error());
    if (const auto* s = std::get_if<mlt_engine::session::MltAudioStatus>(&*status)) {
        EXPECT_GT(s->position_seconds, 0.0);
        EXPECT_TRUE(s->playing);
    }

    auto paused = pause_program_audio(app_, key_);
    ASSERT_TRUE(paused) << message(paused.error());
    EXPECT_TRUE(*paused);
    std::this_thread::sleep_for(150ms);  // what was already queued drains
    const std::uintmax_t after_pause = size_of(output_);
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(has_sound(written_since(output_, after_pause))) << "nothing sounds while paused";

    ASSERT_TRUE(resume_program_audio(app_, key_, 25).value_or(false));
    std::this_thread::sleep_for(300ms);
    // A resume at another frame may open the output anew, and SDL's disk
    // driver then starts its file again from the beginning.
    const std::uintmax_t playing = size_of(output_);
    const std::uintmax_t resumed_from = playing < after_pause ? 0 : after_pause;
    EXPECT_TRUE(has_sound(written_since(output_, resumed_from))) << "the tone sounds again after the resume";
    auto stopped = stop_program_audio(app_, key_, std::nullopt, std::nullopt);
    ASSERT_TRUE(stopped) << message(stopped.error());
    EXPECT_TRUE(*stopped);
    std::this_thread::sleep_for(150ms);
    const std::uintmax_t after_stop = size_of(output_);
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(has_sound(written_since(output_, after_stop))) << "nothing sounds once stopped";
}

TEST_F(ProgramAudioFlow, AnotherRevisionOrMalformedIdFailsWithItsText) {
    ProgramAudioKey stale = key_;
    stale.revision = 2;
    auto failed = prepare_program_audio(app_, stale, 0.0);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(message(failed.error()).starts_with("MLT program audio preroll failed: ")) << message(failed.error());

    ProgramAudioKey malformed = key_;
    malformed.sequence_id = "sequence-7";
    for (const auto& error : {prepare_program_audio(app_, malformed, 0).error(),
                              pause_program_audio(app_, malformed).error(),
                              stop_program_audio(app_, malformed, 4, std::nullopt).error()}) {
        EXPECT_EQ(message(error), "invalid sequence_id: not a UUID: sequence-7");
    }
    EXPECT_FALSE(wait_program_audio_started(app_, {key_, 0}, 0ms, 0.0)) << "no time at all";
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_audio
