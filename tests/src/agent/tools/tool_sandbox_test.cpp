// The `.tavik/` sandbox and the project text tools: path refusals, links
// that lead out (also swapped in while tools run), the workspace root, the
// file listing, reads with their digest, guarded writes, and the project
// model's byte budget.

#include <gtest/gtest.h>

#include "agent/tools/tavik_timecodes.hpp"
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/tools/context_budget.hpp"
#include "agent/tools/execute.hpp"
#include "agent/tools/sandbox.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/workspace_path.hpp"
#include "support/scratch_dir.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string sha256sum(const fs::path& path) {
    std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char buffer[128] = {};
    std::string out = std::fgets(buffer, sizeof buffer, pipe) != nullptr ? std::string(buffer) : std::string();
    ::pclose(pipe);
    return out.substr(0, 64);
}

std::string error_of(const ToolOutcome& outcome) {
    auto parsed = nlohmann::json::parse(outcome.result);
    return parsed.contains("error") ? parsed.at("error").get<std::string>() : std::string();
}

class AgentToolSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch_.path() / "film";
        outside_ = scratch_.path() / "outside";
        fs::create_directories(root_ / ".tavik");
        fs::create_directories(outside_);
        put(outside_ / "secret.txt", "OUTSIDE");
        open_at(root_ / ".tavik" / "project.tavik");
    }
    void open_at(std::optional<fs::path> entry) {
        runtime::block_on([&]() -> runtime::Task<void> {
            // As an opened workspace has one, so the guarded write's layout
            // gate has a layout to compare the entry file with.
            co_await state_->project.install_storage_mode(state::app::ProjectStorageMode::InlineWorkspace);
            auto project = co_await state_->project.project.write();
            project->project_info.file_path = entry ? std::optional<std::string>(entry->string()) : std::nullopt;
        }());
    }
    ToolOutcome run(std::string name, std::string args, bool staged = false) {
        return runtime::block_on(execute_tool(std::move(name), std::move(args), app_, state_, staged));
    }
    fs::path tavik() const { return root_ / ".tavik"; }

    test::ScratchDir scratch_{"agent-sandbox"};
    fs::path root_;
    fs::path outside_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
};

TEST_F(AgentToolSandbox, PathTable) {
    fs::create_directories(tavik() / "sub");
    ASSERT_EQ(::symlink(outside_.c_str(), (tavik() / "out").c_str()), 0);
    ASSERT_EQ(::symlink((tavik() / "sub").c_str(), (tavik() / "in").c_str()), 0);
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += (i ? "/d" : "d") + std::to_string(i);
    const std::string seventeen = sixteen + "/f";
    struct Case {
        std::string rel;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"project.tavik", ""},
        {"./project.tavik", ""},
        {"sequences/new/seq-1.tavik", ""},
        {"in/x.md", ""},
        {sixteen, ""},
        {seventeen, "Agent tool rejected: path too deep (17): " + seventeen},
        {"a/../project.tavik", "Agent tool rejected: parent-dir (..) not allowed: a/../project.tavik"},
        {"..", "Agent tool rejected: parent-dir (..) not allowed: .."},
        {"/etc/passwd", "Agent tool rejected: absolute path not allowed: /etc/passwd"},
        {"out/secret.txt", "Agent tool rejected: path escapes .tavik/: out/secret.txt"},
        {"out/new/file.md", "Agent tool rejected: path escapes .tavik/: out/new/file.md"},
    };
    const fs::path base = fs::canonical(tavik());
    for (const Case& c : cases) {
        auto resolved = sandbox::canonicalize_tavik_path(root_, c.rel);
        if (c.error.empty()) {
            ASSERT_TRUE(resolved) << c.rel << ": " << resolved.error().to_string();
            EXPECT_EQ(resolved->string().rfind(base.string(), 0), 0u) << *resolved;
        } else {
            ASSERT_FALSE(resolved) << c.rel;
            EXPECT_EQ(resolved.error().to_string(), c.error);
        }
    }
    EXPECT_EQ(*sandbox::canonicalize_tavik_path(root_, "./project.tavik"),
              *sandbox::canonicalize_tavik_path(root_, "project.tavik"));
    EXPECT_TRUE(sandbox::check_file_size(1'048'576));
    EXPECT_EQ(sandbox::check_file_size(1'048'577).error().to_string(),
              "Agent tool rejected: file too large (1048577 bytes, max 1048576)");
}

TEST_F(AgentToolSandbox, WorkspaceRootTable) {
    auto root_now = [&] { return runtime::block_on(workspace_path::workspace_root(*state_)); };
    ASSERT_TRUE(root_now());
    EXPECT_EQ(*root_now(), root_);
    struct Case {
        std::optional<fs::path> entry;
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "Agent tool rejected: no project open"},
        {root_ / "film.tavik", "Agent tool rejected: open project is not a canonical workspace"},
        {root_ / ".TAVIK" / "project.tavik", "Agent tool rejected: open project is not a canonical workspace"},
    };
    for (const Case& c : cases) {
        open_at(c.entry);
        auto root = root_now();
        ASSERT_FALSE(root) << (c.entry ? c.entry->string() : "none");
        EXPECT_EQ(root.error().to_string(), c.error);
        EXPECT_EQ(error_of(run("list_project_files", "")), c.error);
        EXPECT_EQ(error_of(run("read_tavik_file", R"({"path":"project.tavik"})")), c.error);
    }
}

TEST_F(AgentToolSandbox, ListsReadsAndWritesWithDigests) {
    put(tavik() / "project.tavik", "include \"sequences/seq-1.tavik\"\n");
    put(tavik() / "sequences" / "seq-1.tavik", "x");
    put(tavik() / "sequences" / "a.lock", "x");
    put(tavik() / "cache" / "big.bin", "x");
    put(tavik() / "notes.md", "caf\xc3\xa9");
    put(tavik() / "binary.md", "\xff\xfe");
    ASSERT_EQ(::symlink(outside_.c_str(), (tavik() / "out").c_str()), 0);

    const ToolOutcome all = run("list_project_files", "");
    ASSERT_FALSE(all.is_error) << all.result;
    EXPECT_EQ(nlohmann::json::parse(all.result),
              (nlohmann::json{{"files", {"binary.md", "notes.md", "project.tavik", "sequences/seq-1.tavik"}},
                              {"total", 4}}));
    EXPECT_EQ(run("list_project_files", R"({"glob":"sequences/"})").result,
              R"({"files":["sequences/seq-1.tavik"],"total":1})");
    EXPECT_EQ(run("list_project_files", R"({"glob":"*.tavik"})").result,
              R"({"files":["project.tavik","sequences/seq-1.tavik"],"total":2})");
    EXPECT_EQ(run("list_project_files", R"({"glob":"sequences"})").result, R"({"files":[],"total":0})");

    const ToolOutcome read = run("read_tavik_file", R"({"path":"./notes.md"})");
    ASSERT_FALSE(read.is_error) << read.result;
    const auto answer = nlohmann::json::parse(read.result);
    EXPECT_EQ(answer.at("contents"), "caf\xc3\xa9");
    EXPECT_EQ(answer.at("sha256"), sha256sum(tavik() / "notes.md"));

    EXPECT_NE(error_of(run("read_tavik_file", R"({"path":"binary.md"})"))
                  .find("Agent tool rejected: file is not valid UTF-8: binary.md ("),
              std::string::npos);
    EXPECT_EQ(error_of(run("read_tavik_file", R"({"path":"gone.md"})")),
              "Agent tool rejected: no file at gone.md under .tavik/; list_project_files shows the files that exist");
    EXPECT_EQ(error_of(run("read_tavik_file", R"({"path":"out/secret.txt"})")),
              "Agent tool rejected: path escapes .tavik/: out/secret.txt");
    put(tavik() / "huge.md", std::string(1'048'577, 'a'));
    EXPECT_EQ(error_of(run("read_tavik_file", R"({"path":"huge.md"})")),
              "Agent tool rejected: file too large (1048577 bytes, max 1048576)");

    // Guarded writes: the digest just read, then a stale one, then "missing".
    const std::string digest = answer.at("sha256");
    const ToolOutcome written = run("write_tavik_file", nlohmann::json{{"path", "notes.md"},
                                                                       {"contents", "new text"},
                                                                       {"expected_sha256", digest}}
                                                            .dump());
    ASSERT_FALSE(written.is_error) << written.result;
    EXPECT_EQ(file_text(tavik() / "notes.md"), "new text");
    EXPECT_EQ(nlohmann::json::parse(written.result).at("sha256"), sha256sum(tavik() / "notes.md"));
    EXPECT_EQ(error_of(run("write_tavik_file", nlohmann::json{{"path", "notes.md"},
                                                              {"contents", "other"},
                                                              {"expected_sha256", digest}}
                                                   .dump())),
              "Agent tool rejected: file changed since it was read; reread and propose the edit again");
    EXPECT_EQ(file_text(tavik() / "notes.md"), "new text");
    const ToolOutcome created = run("write_tavik_file", R"({"path":"docs/deep/new.md","contents":"hi","expected_sha256":"missing"})", true);
    ASSERT_FALSE(created.is_error) << created.result;
    EXPECT_EQ(file_text(tavik() / "docs" / "deep" / "new.md"), "hi");
    EXPECT_NE(error_of(run("write_tavik_file", R"({"path":"bad.tavik","contents":"project {{{"})"))
                  .find("Agent tool rejected: .tavik syntax error in bad.tavik: "),
              std::string::npos);
    EXPECT_FALSE(fs::exists(tavik() / "bad.tavik"));
    EXPECT_EQ(error_of(run("write_tavik_file", R"({"path":"out/planted.md","contents":"x"})")),
              "Agent tool rejected: path escapes .tavik/: out/planted.md");
    EXPECT_FALSE(fs::exists(outside_ / "planted.md"));
}

// A thread swaps `.tavik/swap` between a folder inside and a link to a
// folder outside while reads and writes go through it: whatever the timing,
// nothing outside is read or written.
TEST_F(AgentToolSandbox, LinkSwappedInMeanwhileLeadsNowhere) {
    put(tavik() / "swap_dir" / "secret.txt", "INSIDE");
    ASSERT_EQ(::symlink(outside_.c_str(), (tavik() / "swap_link").c_str()), 0);
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        const fs::path swap = tavik() / "swap";
        while (!stop) {
            ::rename((tavik() / "swap_dir").c_str(), swap.c_str());
            ::rename(swap.c_str(), (tavik() / "swap_dir").c_str());
            ::rename((tavik() / "swap_link").c_str(), swap.c_str());
            ::rename(swap.c_str(), (tavik() / "swap_link").c_str());
        }
    });
    int inside_reads = 0;
    for (int i = 0; i < 300; ++i) {
        const ToolOutcome read = run("read_tavik_file", R"({"path":"swap/secret.txt"})");
        EXPECT_EQ(read.result.find("OUTSIDE"), std::string::npos) << read.result;
        if (!read.is_error) ++inside_reads;
        run("write_tavik_file", nlohmann::json{{"path", "swap/w" + std::to_string(i % 5) + ".md"}, {"contents", "x"}}.dump());
        run("list_project_files", "");
    }
    stop = true;
    swapper.join();
    std::vector<std::string> outside_files;
    for (const auto& entry : fs::directory_iterator(outside_)) outside_files.push_back(entry.path().filename());
    EXPECT_EQ(outside_files, std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(file_text(outside_ / "secret.txt"), "OUTSIDE");
    RecordProperty("inside_reads", inside_reads);
}

// A project whose text is padded to an exact length through the name of a
// second sequence, which the narrowed text leaves out.
class AgentProjectModel : public AgentToolSandbox {
protected:
    types::ProjectState project(std::size_t padding) {
        types::ProjectState p;
        p.project_info.name = "Film";
        types::MediaItem media;
        media.id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000001");
        media.file_name = "a.mp4";
        media.file_path = "/media/a.mp4";
        p.media_items.push_back(media);
        types::Sequence main;
        main.id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000002");
        main.name = "Main";
        main.fps = 25;
        main.width = 1920;
        main.height = 1080;
        main.sample_rate = 48000;
        types::Track track;
        track.id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000003");
        track.name = "V1";
        for (int i = 0; i < 4; ++i) {
            types::clip::Clip clip;
            clip.id = *utils::Uuid::parse("00000000-0000-4000-8000-00000000001" + std::to_string(i));
            clip.media_ref = media.id;
            clip.timeline_in = types::Time::from_rational(i * 2, 1);
            clip.timeline_out = types::Time::from_rational(i * 2 + 2, 1);
            clip.source_in = types::Time::from_rational(0, 1);
            clip.source_out = types::Time::from_rational(2, 1);
            if (i == 1) clip.audio_crossfade_out = types::AudioCrossfade{types::Time::from_rational(1, 2), types::CrossfadeCurve::EqualPower};
            track.clips.emplace_back(std::move(clip));
        }
        main.tracks.push_back(track);
        types::Sequence other = main;
        other.id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000004");
        other.name = "Other" + std::string(padding, 'x');
        other.tracks[0].id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000005");
        other.tracks[0].clips.clear();
        p.sequences = {main, other};
        p.active_sequence_id = main.id;
        return p;
    }
    void install(types::ProjectState p) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto held = co_await state_->project.project.write();
            p.project_info.file_path = held->project_info.file_path;
            *held = std::move(p);
        }());
    }
};

TEST_F(AgentProjectModel, WholeAtTheBudgetNarrowedOneByteOver) {
    // The budget holds the text as the agent reads it, with timecodes.
    const auto shown = [](const types::ProjectState& p) {
        return tavik_timecodes::frames_as_timecodes(*context_budget::project_source(p));
    };
    auto base = context_budget::project_source(project(0));
    ASSERT_TRUE(base) << base.error().to_string();
    ASSERT_LT(shown(project(0)).size(), context_budget::kBudgetBytes);
    const std::size_t padding = context_budget::kBudgetBytes - shown(project(0)).size();
    ASSERT_EQ(shown(project(padding)).size(), context_budget::kBudgetBytes);

    install(project(padding));
    const ToolOutcome whole = run("get_project_model", "");
    ASSERT_FALSE(whole.is_error) << whole.result;
    const auto whole_answer = nlohmann::json::parse(whole.result);
    EXPECT_EQ(whole_answer.at("tavik_source").get<std::string>().size(), context_budget::kBudgetBytes);
    EXPECT_FALSE(whole_answer.contains("truncated"));
    EXPECT_EQ(whole_answer.at("audio_fades"),
              nlohmann::json::parse(R"([{"clip_id":"00000000-0000-4000-8000-000000000011","fade_out_curve":"EqualPower","fade_out_sec":0.5}])"));
    EXPECT_EQ(run("get_project_model", "null").result, whole.result);
    EXPECT_EQ(run("get_project_model", " {} ").result, whole.result);

    install(project(padding + 1));
    const ToolOutcome narrowed = run("get_project_model", R"({"focus_sec":3})");
    ASSERT_FALSE(narrowed.is_error) << narrowed.result;
    const auto answer = nlohmann::json::parse(narrowed.result);
    EXPECT_EQ(answer.at("truncated"), true);
    EXPECT_EQ(answer.at("total_chars"), context_budget::kBudgetBytes + 1);
    EXPECT_EQ(answer.at("note"), "narrowed to fit 61440 bytes of 61441 chars \u2014 read the rest file by file with "
                                 "list_project_files + read_tavik_file.");
    const std::string source = answer.at("tavik_source");
    EXPECT_LE(source.size(), context_budget::kBudgetBytes);
    EXPECT_EQ(source.rfind("// context budget:", 0), 0u) << source.substr(0, 200);
    EXPECT_EQ(source.find("Otherxxx"), std::string::npos);
    EXPECT_NE(source.find("Main"), std::string::npos);

    EXPECT_EQ(error_of(run("get_project_model", R"({"focus_sec":-1})")),
              "Agent tool rejected: get_project_model: focus_sec must be finite and >= 0");
    EXPECT_FALSE(run("get_project_model", R"({"focus_sec":-0.0})").is_error);
    EXPECT_FALSE(run("get_project_model", R"({"focus_sec":1e300})").is_error);
}

TEST(AgentToolShared, ViewDigestAndSyntax) {
    EXPECT_EQ(tools::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(tools::validate_tavik_syntax("notes.md", "project {{{"));
    EXPECT_FALSE(tools::validate_tavik_syntax("X.TAVIK", "project {{{"));

    types::ProjectState p;
    types::MediaItem in_bin;
    in_bin.id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000001");
    types::MediaItem loose = in_bin;
    loose.id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000002");
    loose.folder_id = utils::Uuid{};
    p.media_items = {in_bin, loose};
    {
        tools::AgentView view(p);
        EXPECT_TRUE(view.filtered());
        ASSERT_EQ(view.project().media_items.size(), 1u);
        EXPECT_EQ(view.project().media_items[0].id, in_bin.id);
    }
    types::Sequence sequence;
    types::Track track;
    types::clip::Clip clip;
    clip.media_ref = loose.id;
    track.clips.emplace_back(clip);
    sequence.tracks.push_back(track);
    p.sequences.push_back(sequence);
    tools::AgentView used(p);
    EXPECT_FALSE(used.filtered());
    EXPECT_EQ(&used.project(), &p);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
