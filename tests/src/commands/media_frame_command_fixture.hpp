#pragma once
// A window with a project, its session view and a scripted thumbnail
// session managed by a fake application, for the media frame commands
// (timeline tiles, source frames, source scrub frames) called through the
// dispatcher.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mlt_engine/program_activity.hpp"
#include "ipc/dispatch.hpp"
#include "ipc/project_sessions.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/png_readback.hpp"
#include "src/thumbnails/thumbnail_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::testing {

class MediaFrameCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = state::app::testing::make_main_state("Film");
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(std::make_shared<state::ProjectSessions>(state_)));
        ASSERT_TRUE(app_.managed().manage(sessions_));
    }
    void TearDown() override {
        proxy::PROGRAM_REALTIME_ACTIVE.store(false);
        proxy::PROGRAM_PLAYBACK_INTENT_ACTIVE.store(false);
    }

    static types::MediaItem item(std::string path, std::uint32_t width, std::uint32_t height, double duration = 4.0) {
        types::MediaItem media;
        media.id = utils::Uuid::v4();
        media.file_path = std::move(path);
        media.media_info.width = width;
        media.media_info.height = height;
        media.media_info.duration = duration;
        return media;
    }
    void add_to_bin(types::MediaItem media) {
        runtime::block_on([](state::app::AppState& s, types::MediaItem added) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->media_items.push_back(std::move(added));
        }(*state_, std::move(media)));
    }
    // Loaded from the project folder without being imported.
    void add_to_loaded(types::MediaItem media) {
        runtime::block_on([](state::app::AppState& s, types::MediaItem added) -> runtime::Task<void> {
            auto loaded = co_await s.project.media_by_id.write();
            loaded->insert_or_assign(added.id, std::move(added));
        }(*state_, std::move(media)));
    }
    void set_proxy_mode(bool on) {
        runtime::block_on([](state::app::AppState& s, bool proxy) -> runtime::Task<void> {
            auto held = co_await s.playback.proxy_mode.lock();
            *held = proxy;
        }(*state_, on));
    }

    ipc::Answer call(ipc::CommandDispatcher& dispatcher, std::string command, nlohmann::json args,
                     ipc::testing::FakeApp* app = nullptr) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(
            ipc::testing::make_call(std::move(command), std::move(args), "main", app ? app : &app_, recorder)));
        return recorder.wait();
    }
    static std::vector<std::uint8_t> bytes_of(const ipc::Answer& answer) {
        const auto* bytes = std::get_if<ipc::AnswerBytes>(&answer);
        return bytes != nullptr ? bytes->bytes : std::vector<std::uint8_t>{};
    }
    static std::string error(std::string_view code, const nlohmann::json& details) {
        return "error:" + nlohmann::json{{"code", code}, {"details", details}}.dump();
    }

    // The size of a PNG as the oracles read it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& png) {
        const auto read = test::read_png(dir_.path(), png);
        if (!read) return std::nullopt;
        return std::pair{read->width, read->height};
    }
    // The green level of the PNG's centre pixel.
    std::optional<int> png_centre_green(const std::vector<std::uint8_t>& png) {
        const auto read = test::read_png(dir_.path(), png);
        if (!read) return std::nullopt;
        return read->at(read->width / 2, read->height / 2)[1];
    }

    test::ScratchDir dir_{"media-frame-command"};
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<thumbnail::testing::ScriptedSession> script_ = std::make_shared<thumbnail::testing::ScriptedSession>();
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions_ =
        thumbnail::testing::scripted_sessions(script_);
    ipc::testing::FakeApp app_;
};

}  // namespace tavik::commands::testing
