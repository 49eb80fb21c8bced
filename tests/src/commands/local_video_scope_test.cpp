#include "commands/local_video_scope.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_video_context {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProject = "5f0c2b7e-1d3a-4c8e-9b6f-2a7d4e1c9b30";
constexpr const char* kServer = "https://tavik.example";

// A project folder the stand-in catalogue registers, and stand-ins for the
// catalogue, meta.json, the cached identity and the Team authority table
// that each case bends one way.
class LocalVideoScopeCapture : public ::testing::Test {
public:  // the case table bends the stand-ins from outside
    void SetUp() override {
        fs::create_directories(root_);
        root_ = fs::canonical(root_);
        registered_ = root_;
        meta_id_ = kProject;
    }

    ScopeSources sources() {
        ScopeSources sources;
        sources.account_epoch = [this] { return epoch_reads_++ == 0 ? 7u : 7u + epoch_moves_; };
        sources.open_catalogue = [this]() -> Scoped<CatalogueReads> {
            CatalogueReads reads;
            reads.registered_location = [this](const ProjectId&) -> Scoped<std::optional<fs::path>> {
                return registered_;
            };
            reads.sync_binding = [this](const ProjectId&) -> Scoped<CatalogueReads::Binding> { return binding_; };
            reads.team_id = [this](const ProjectId&) -> Scoped<std::optional<std::string>> { return team_; };
            return reads;
        };
        sources.meta_project_id = [this](const fs::path& root) -> std::optional<std::string> {
            EXPECT_EQ(root, root_);
            return meta_id_;
        };
        sources.session_identity = [this]() -> runtime::Task<std::optional<SessionIdentity>> {
            co_return identity_;
        };
        sources.verified_team_authority = [this](const ProjectId&, std::string_view, std::string_view) {
            return team_authority_;
        };
        return sources;
    }

    Scoped<LocalVideoScope> capture(bool strict = true) {
        auto held = sources();
        return runtime::block_on(scope_for_project_inner(root_, *ProjectId::parse(kProject), held, strict));
    }

    void synced_to(std::string account) {
        binding_ = {std::move(account), std::string(kServer)};
        identity_ = SessionIdentity{*binding_.account_id, kServer};
    }

    test::ScratchDir scratch_{"local-video-scope"};
    fs::path root_ = scratch_.path() / "project";
    std::optional<fs::path> registered_;
    std::optional<std::string> meta_id_;
    CatalogueReads::Binding binding_;
    std::optional<std::string> team_;
    std::optional<SessionIdentity> identity_;
    bool team_authority_ = false;
    unsigned epoch_reads_ = 0;
    unsigned epoch_moves_ = 0;
};

TEST_F(LocalVideoScopeCapture, APersonalProjectNeverSyncedNeedsNoSignIn) {
    auto scope = capture();
    ASSERT_TRUE(scope) << scope.error();
    EXPECT_EQ(scope->project_root, root_);
    EXPECT_EQ(scope->owner, (LocalJobOwner{kProject, std::nullopt, std::nullopt}));
    EXPECT_FALSE(scope->team_id);
    EXPECT_EQ(scope->account_epoch, 7u);
    ASSERT_FALSE(scope->accessible_owners.empty());
    EXPECT_EQ(scope->accessible_owners.front(), scope->owner);
    EXPECT_EQ(*capture(), *scope);  // nothing moved: the same value again
}

TEST_F(LocalVideoScopeCapture, ARegistrationThroughALinkToTheSameFolderIsTheSameProject) {
    const fs::path link = scratch_.path() / "link";
    fs::create_directory_symlink(root_, link);
    registered_ = link;
    EXPECT_TRUE(capture());
}

TEST_F(LocalVideoScopeCapture, EachBrokenProofEndsTheCaptureWithItsMessage) {
    struct Case {
        const char* name;
        void (*bend)(LocalVideoScopeCapture&);
        const char* message;
    };
    const Case cases[] = {
        {"unregistered", [](auto& t) { t.registered_.reset(); }, "Local task project is no longer registered"},
        {"registered folder gone", [](auto& t) { t.registered_ = t.scratch_.path() / "gone"; },
         "Local task project location is unavailable"},
        {"registered elsewhere",
         [](auto& t) {
             t.registered_ = t.scratch_.path() / "elsewhere";
             fs::create_directories(*t.registered_);
         },
         "Local task project location changed"},
        {"meta.json missing", [](auto& t) { t.meta_id_.reset(); }, "Local task project identity changed"},
        {"meta.json of another project", [](auto& t) { t.meta_id_ = "0b9e1f4c-7a2d-4e3b-8c6f-1d5a9e2b7c40"; },
         "Local task project identity changed"},
        {"synced without a server",
         [](auto& t) {
             t.synced_to("user-1");
             t.binding_.server_origin.reset();
         },
         "Project server authority is unavailable"},
        {"synced, signed out",
         [](auto& t) {
             t.synced_to("user-1");
             t.identity_.reset();
         },
         "Project account is signed out"},
        {"signed in as another account",
         [](auto& t) {
             t.synced_to("user-1");
             t.identity_->user_id = "user-2";
         },
         "Local task project belongs to a different account or server"},
        {"signed in to another server",
         [](auto& t) {
             t.synced_to("user-1");
             t.identity_->base_url = "https://other.example";
         },
         "Local task project belongs to a different account or server"},
        {"account switched during the capture", [](auto& t) { t.epoch_moves_ = 1; },
         "Project account changed during local task access"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalVideoScopeCapture& self = *this;
        const auto saved_registered = registered_;
        const auto saved_meta = meta_id_;
        c.bend(self);
        epoch_reads_ = 0;
        auto scope = capture();
        ASSERT_FALSE(scope);
        EXPECT_EQ(scope.error(), c.message);
        registered_ = saved_registered;
        meta_id_ = saved_meta;
        binding_ = {};
        identity_.reset();
        epoch_moves_ = 0;
    }
}

TEST_F(LocalVideoScopeCapture, AMovedProjectRootFailsWithTheFileSystemsReason) {
    auto held = sources();
    auto scope = runtime::block_on(
        scope_for_project_inner(scratch_.path() / "missing", *ProjectId::parse(kProject), held, true));
    ASSERT_FALSE(scope);
    EXPECT_NE(scope.error(), "Local task project location changed");
}

TEST_F(LocalVideoScopeCapture, ATeamProjectNeedsVerifiedAuthorityOnlyWhenStrict) {
    synced_to("user-1");
    team_ = "team-9";
    auto strict = capture(true);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "Team project authority must be restored before accessing local tasks");

    epoch_reads_ = 0;
    auto provisional = capture(false);
    ASSERT_TRUE(provisional) << provisional.error();
    EXPECT_EQ(provisional->team_id, "team-9");
    EXPECT_EQ(provisional->owner, (LocalJobOwner{kProject, "user-1", kServer}));

    team_authority_ = true;
    epoch_reads_ = 0;
    EXPECT_TRUE(capture(true));
}

TEST_F(LocalVideoScopeCapture, AStoredResultMustStillBelongToAReadableOwner) {
    synced_to("user-1");
    auto held = sources();
    auto result = [&](LocalJobOwner owner) {
        epoch_reads_ = 0;
        return runtime::block_on(capture_provisional_result_scope(root_, std::move(owner), held));
    };
    EXPECT_TRUE(result({kProject, "user-1", kServer}));
    auto foreign = result({kProject, "user-2", kServer});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "Local result belongs to a different account or server");
    auto invalid = result({"not-a-uuid", "user-1", kServer});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Local result project identity is invalid");
}

TEST_F(LocalVideoScopeCapture, AWindowCapturesTheRegisteredProjectItHasOpen) {
    auto session = std::make_shared<state::ProjectSession>(state::app::testing::make_main_state());
    auto held = sources();
    auto window = [&] { return runtime::block_on(capture_scope(session, held)); };
    auto nothing = window();
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "No registered project is open");

    runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
        { *co_await s.project.project_id.write() = *ProjectId::parse(kProject); }
        (co_await s.project.project.write())->project_info.file_path = std::move(entry);
    }(session->state(), (root_ / ".tavik" / "project.tavik").string()));
    epoch_reads_ = 0;
    auto strict = window();
    ASSERT_TRUE(strict) << strict.error();
    EXPECT_EQ(strict->project_root, root_);
    epoch_reads_ = 0;
    auto provisional = runtime::block_on(capture_provisional_scope(session, held));
    ASSERT_TRUE(provisional) << provisional.error();
    EXPECT_EQ(*provisional, *strict);
}

}  // namespace
}  // namespace tavik::commands::local_video_context
