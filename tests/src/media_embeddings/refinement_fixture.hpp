#pragma once
// What the refinement tests share: a request for one media item, a window
// whose bin lists that item indexed, and an engine as a finished
// preparation leaves it.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "media_embeddings/checkpoint.hpp"
#include "media_embeddings/refinement_contract.hpp"
#include "media_embeddings/refinement_membership.hpp"
#include "media_embeddings/refinement_process.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "support/file_text.hpp"
#include "types/project.hpp"
#include "utils/file_identity.hpp"

namespace tavik::media_embeddings::testing {

using json = nlohmann::json;

inline refinement_contract::Request request() {
    refinement_contract::Request r;
    r.query = "dog";
    r.scope = {std::nullopt, "2026-12-31T10:00:00+00:00"};
    r.candidates = {{0, "0a6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e", "ab12", 1, 0, 30, "a dog barks"}};
    return r;
}

// A window whose bin lists one indexed media item, and a request that ranks
// that item's published window.
inline refinement_contract::Request listed(state::app::AppState& window, const std::filesystem::path& checkpoints,
                                    const std::filesystem::path& file) {
    test::write_text(file, "dog");
    const auto key = *utils::file_identity::file_key(file.string());
    EXPECT_TRUE(checkpoint::begin_profile(checkpoints, key, false, false, false, 30));
    std::vector<float> v(256, 0.0f);
    v[0] = 1.0f;
    EXPECT_TRUE(checkpoint::append_window(checkpoints, key, 0, {{"video-audio", v, 0, 30}}, false, std::nullopt));
    types::MediaItem item;
    item.id = *utils::Uuid::parse("0a6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e");
    item.file_path = file.string();
    item.file_name = file.filename().string();
    tavik::runtime::block_on([](state::app::AppState& s, types::MediaItem m) -> tavik::runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->media_items = {std::move(m)};
    }(window, item));
    auto r = request();
    r.scope = tavik::runtime::block_on(refinement_membership::scope(window));
    r.candidates[0].fingerprint = key;
    r.candidates[0].generation = checkpoint::selected_generation(checkpoints, key).value_or(-1);
    return r;
}

// An engine as a finished preparation leaves it: the interpreter and a
// receipt for this build's scripts.
inline void prepare_engine(const std::filesystem::path& runtime_folder) {
    test::write_text(refinement_process::python(runtime_folder), "#!/bin/sh\n");
    test::write_text(refinement_process::folder(runtime_folder) / "ready.json",
                     json{{"ready", true},
                          {"contract", "learned-asr-pair-v1"},
                          {"engine", "0.3.36"},
                          {"build_profile", "cpu-metal-cache-default-v1"},
                          {"model_sha256", "e4c2472ca5a85b815ecbcb1f74acd7e8930951f738c4e9d501153b6b4315d642"},
                          {"native_close_completed", true},
                          {"scripts_sha256", refinement_process::script_digest()}}
                         .dump());
}

}  // namespace tavik::media_embeddings::testing
