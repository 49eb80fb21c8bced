#include "commands/local_model_library.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "local_models/asset_lifecycle_lock.hpp"
#include "local_models/local_video_state.hpp"
#include "server/client.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/local_models/store_fixture.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_model_library {
namespace {

namespace fs = std::filesystem;
using namespace tavik::ipc::testing;
using nlohmann::json;

const std::string kModelA = "local:model-a";
const std::string kModelB = "local:model-b";

std::string error_of(const std::string& message) { return "error:" + json(message).dump(); }

// The library commands on a dispatcher of their own, the library folder in
// a private data folder and the product-server client pointed at the
// stand-in with trailing slashes, which every request and cache origin
// must drop.
class LibraryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        app_.managed().manage(state_);
        auto client = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url() + "//", ""});
        ASSERT_TRUE(client);
        app_.managed().manage(std::make_shared<server::TavikServerClient>(std::move(*client)));
        ASSERT_TRUE(register_local_model_library_commands(dispatcher_));
    }

    std::string call(const std::string& command, const json& args = json::object(),
                     platform::AppHandle* app = nullptr) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(make_call(command, args, "main", app ? app : &app_, recorder)));
        return show(recorder.wait());
    }
    json answered(const std::string& command, const json& args = json::object()) {
        const std::string shown = call(command, args);
        EXPECT_TRUE(shown.starts_with("json:")) << command << ": " << shown;
        return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json();
    }

    fs::path data() const { return scratch_.path() / "data" / "tavik" / "local-video"; }
    local_models::PackageStore store() const {
        fs::create_directories(data());
        return local_models::PackageStore::open(data(), "0.80.0").value();
    }

    // A manifest of `model`, served on the package route.
    std::string serve_package(const std::string& model, const std::string& route) {
        const std::string bytes = local_models::test::manifest_bytes(0, model);
        stand_in_.add_route("GET", route, [bytes](const test::HttpRequest&) { return test::HttpReply{.body = bytes}; });
        return bytes;
    }
    static json entry(const std::string& model, const std::string& route, const std::string& bytes) {
        const auto manifest = json::parse(bytes);
        return {{"id", model},
                {"version", manifest["version"]},
                {"label", manifest["label"]},
                {"description", manifest["description"]},
                {"mark", manifest["mark"]},
                {"package",
                 {{"path", route}, {"size_bytes", bytes.size()}, {"sha256", local_models::test::digest_of(bytes)}}}};
    }
    void serve_catalog(const std::string& revision, const json& models) {
        const std::string body = json{{"schema_version", 1}, {"revision", revision}, {"models", models}}.dump();
        stand_in_.add_route("GET", "/v0/local-models/catalog",
                            [body](const test::HttpRequest&) { return test::HttpReply{.body = body}; });
    }
    json cached_catalog() const {
        const fs::path file = data() / "library" / "catalog.json";
        return fs::exists(file) ? json::parse(local_models::test::file_text(file)) : json();
    }

    tavik::test::ScratchDir scratch_{"library-commands"};
    tavik::test::ScopedEnv data_env_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    std::shared_ptr<local_models::LocalVideoState> state_ = std::make_shared<local_models::LocalVideoState>(data());
    tavik::test::ProductServerStandIn stand_in_;
    FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(LibraryCommands, CancelRaisesTheFlagUntilTheOperationEnds) {
    const json args{{"modelId", "local:m"}};
    EXPECT_EQ(call("local_model_library_cancel", args), "error:\"No model operation is running\"");
    auto flag = state_->library()->begin("local:m", false).value();
    EXPECT_EQ(call("local_model_library_cancel", args), "json:null");
    EXPECT_EQ(call("local_model_library_cancel", args), "json:null") << "a second cancel before the end";
    EXPECT_TRUE(flag->load());
    state_->library()->finish("local:m", std::nullopt);
    EXPECT_EQ(call("local_model_library_cancel", args), "error:\"No model operation is running\"");

    const std::string missing = call("local_model_library_cancel", json::object());
    EXPECT_NE(missing.find("modelId"), std::string::npos) << missing;
    FakeApp bare;
    const std::string unmanaged = call("local_model_library_cancel", args, &bare);
    EXPECT_TRUE(unmanaged.starts_with("error:")) << unmanaged;
}

TEST_F(LibraryCommands, RemoveConfigurationPassesTheStoreMessageOn) {
    const std::string model = "local:sample-model";
    auto opened = store();
    const std::string bytes = local_models::test::manifest_bytes(0);
    const std::string digest = local_models::test::digest_of(bytes);
    ASSERT_TRUE(opened.stage(bytes, digest, bytes.size()));
    ASSERT_TRUE(opened.activate_inner(model, digest, std::nullopt));
    const auto saved = opened.clone_configuration_inner(model, digest, "t2v", "Mine", std::nullopt).value();

    const json args{{"configurationId", saved.id}};
    EXPECT_EQ(call("local_model_library_remove_configuration", args), "json:null");
    EXPECT_TRUE(opened.snapshot().value().configurations.empty());
    EXPECT_EQ(call("local_model_library_remove_configuration", args), "error:\"Configuration not found\"");
    const std::string wrong = call("local_model_library_remove_configuration", {{"configurationId", 7}});
    EXPECT_NE(wrong.find("configurationId"), std::string::npos) << wrong;
}

TEST_F(LibraryCommands, SnapshotSaysUnsupportedAndInstallIsRefusedWithoutAnOperation) {
    const json first = answered("local_model_library_snapshot");
    EXPECT_EQ(first["support"], json({{"supported", false}, {"reason", "unsupported-platform"}}));
    EXPECT_TRUE(first["catalog"].is_null());
    EXPECT_EQ(call("local_model_library_install", {{"modelId", kModelA}}),
              error_of("Local model execution requires a supported Windows x86-64 app"));
    EXPECT_EQ(call("local_model_library_install", {{"modelId", kModelA}, {"root", "relative"}}),
              error_of("Local model execution requires a supported Windows x86-64 app"));
    EXPECT_TRUE(answered("local_model_library_snapshot")["operations"].empty());
    const std::string missing = call("local_model_library_install", json::object());
    EXPECT_NE(missing.find("modelId"), std::string::npos) << missing;
    FakeApp bare;
    EXPECT_TRUE(call("local_model_library_snapshot", json::object(), &bare).starts_with("error:"));
}

TEST_F(LibraryCommands, RefreshFetchesOnceFromTheBaseWithoutSlashesAndCachesIt) {
    const std::string route = "/v0/local-models/packages/model-a/1.0.0.json";
    const std::string bytes = serve_package(kModelA, route);
    serve_catalog("r1", json::array({entry(kModelA, route, bytes)}));

    const json snapshot = answered("local_model_library_refresh");
    ASSERT_TRUE(snapshot["catalog"].is_object()) << snapshot.dump().substr(0, 200);
    EXPECT_EQ(snapshot["catalog"]["revision"], "r1");
    EXPECT_TRUE(snapshot["packages"].contains(local_models::test::digest_of(bytes)));
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/local-models/catalog").size(), 1U);
    EXPECT_EQ(stand_in_.recorded("GET", route).size(), 1U);
    EXPECT_EQ(cached_catalog()["origin"], stand_in_.base_url());

    // A manifest already in the store is not fetched again.
    answered("local_model_library_refresh");
    EXPECT_EQ(stand_in_.recorded("GET", route).size(), 1U);

    ASSERT_EQ(answered("local_model_catalog_presentation").size(), 1U);
    const std::string raw = call("local_model_catalog_presentation");
    EXPECT_TRUE(raw.starts_with(R"(json:[{"id":"local:model-a","label":"Sample model","mark":"data:)")) << raw;
    EXPECT_NE(raw.find(R"(","description":{"en":"A sample")"), std::string::npos) << raw;
}

TEST_F(LibraryCommands, RefreshStopsAtTheFirstFailingPackageAndKeepsTheOldCache) {
    serve_catalog("r0", json::array());
    answered("local_model_library_refresh");
    ASSERT_EQ(cached_catalog()["catalog"]["revision"], "r0");

    const std::string route_a = "/v0/local-models/packages/model-a/1.0.0.json";
    const std::string route_b = "/v0/local-models/packages/model-b/1.0.0.json";
    const std::string bytes_a = serve_package(kModelA, route_a);
    const std::string bytes_b = local_models::test::manifest_bytes(0, kModelB);
    serve_catalog("r1", json::array({entry(kModelA, route_a, bytes_a), entry(kModelB, route_b, bytes_b)}));
    EXPECT_EQ(call("local_model_library_refresh"), error_of("Local model catalog returned HTTP 404"));
    EXPECT_TRUE(store().read_package(local_models::test::digest_of(bytes_a))) << "the first stays cached";
    EXPECT_EQ(cached_catalog()["catalog"]["revision"], "r0");

    // One byte of the mark off: the server's manifest is not the one listed.
    json listed = entry(kModelB, route_b, serve_package(kModelB, route_b));
    std::string mark = listed["mark"];
    mark.back() = mark.back() == 'A' ? 'B' : 'A';
    listed["mark"] = mark;
    serve_catalog("r2", json::array({entry(kModelA, route_a, bytes_a), listed}));
    EXPECT_EQ(call("local_model_library_refresh"), error_of("Package does not match its catalog entry"));
    EXPECT_EQ(cached_catalog()["catalog"]["revision"], "r0");
    EXPECT_TRUE(call("local_model_catalog_presentation").starts_with(R"(json:[{"id":"local:model-a")"));
}

TEST_F(LibraryCommands, RegisterPackageFromTextOrARegularFile) {
    const std::string bytes = local_models::test::manifest_bytes(0, kModelA);
    const std::string digest = local_models::test::digest_of(bytes);
    const json from_text = answered("local_model_library_register_package", {{"packageJson", " \n\t" + bytes}});
    ASSERT_EQ(from_text["registry"]["installations"].size(), 1U);
    EXPECT_EQ(from_text["registry"]["installations"][0]["pending_digest"], local_models::test::digest_of(" \n\t" + bytes))
        << "the text is registered unchanged, white space included";

    const fs::path file = scratch_.path() / "package.json";
    local_models::test::write_file(file, bytes);
    const json from_file = answered("local_model_library_register_package", {{"packageJson", file.string()}});
    EXPECT_EQ(from_file["registry"]["installations"][0]["pending_digest"], digest);
    answered("local_model_library_register_package", {{"packageJson", file.string()}});
    EXPECT_EQ(answered("local_model_library_snapshot")["registry"]["installations"][0]["pending_digest"], digest)
        << "the same bytes twice are the same package";

    const std::string refused = error_of("Custom model package file exceeds size limit or is not regular");
    local_models::test::write_file(scratch_.path() / "big.json", std::string(4'194'305, ' '));
    local_models::test::write_file(scratch_.path() / "limit.json", std::string(4'194'304, ' '));
    ASSERT_EQ(::mkfifo((scratch_.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(file, scratch_.path() / "link.json");
    struct Case {
        fs::path path;
        std::string expected;
    };
    const Case cases[] = {
        {scratch_.path(), refused},
        {scratch_.path() / "big.json", refused},
        {scratch_.path() / "fifo", refused},
        {scratch_.path() / "link.json", refused},
        {"/dev/zero", refused},
        {scratch_.path() / "missing.json", error_of("No such file or directory")},
    };
    auto register_path = [&](const fs::path& path) {
        return call("local_model_library_register_package", {{"packageJson", path.string()}});
    };
    for (const Case& c : cases) EXPECT_EQ(register_path(c.path), c.expected) << c.path;
    // At the limit the bytes reach the manifest reader.
    const std::string at_limit = register_path(scratch_.path() / "limit.json");
    EXPECT_TRUE(at_limit.starts_with("error:")) << at_limit;
    EXPECT_NE(at_limit, refused);
}

TEST_F(LibraryCommands, ActivateOnlyAnActiveOrPreviousPackageOfTheModel) {
    const std::string model = "local:sample-model";
    auto opened = store();
    const std::string first = local_models::test::manifest_bytes(0);
    const std::string second = local_models::test::manifest_bytes(1);
    const std::string d1 = local_models::test::digest_of(first);
    const std::string d2 = local_models::test::digest_of(second);
    ASSERT_TRUE(opened.stage(first, d1, first.size()));
    const std::string pending_only = error_of("Finish installing this version before activating it");
    EXPECT_EQ(call("local_model_library_activate", {{"modelId", model}, {"digest", d1}}), pending_only);
    ASSERT_TRUE(opened.activate_inner(model, d1, std::nullopt));
    ASSERT_TRUE(opened.stage(second, d2, second.size()));
    ASSERT_TRUE(opened.activate_inner(model, d2, std::nullopt));

    EXPECT_EQ(call("local_model_library_activate", {{"modelId", kModelA}, {"digest", d1}}),
              error_of("Package belongs to another model"));
    EXPECT_EQ(call("local_model_library_activate", {{"modelId", model}, {"digest", d1}}), "json:null");
    EXPECT_EQ(opened.list().value()[0].active_digest, d1);
    auto busy = state_->library()->begin(model, true).value();
    EXPECT_EQ(call("local_model_library_activate", {{"modelId", model}, {"digest", d2}}),
              error_of("Wait for this model's generation or installation to finish"));
    state_->library()->finish(model, std::nullopt);

    const std::string other = local_models::test::manifest_bytes(0, kModelB);
    ASSERT_TRUE(opened.cache_package(other, local_models::test::digest_of(other), other.size()));
    EXPECT_EQ(call("local_model_library_activate", {{"modelId", kModelB}, {"digest", local_models::test::digest_of(other)}}),
              error_of("Installation not found"));
}

TEST_F(LibraryCommands, SaveConfigurationClonesThenUpdatesByRevision) {
    const std::string model = "local:sample-model";
    auto opened = store();
    const std::string bytes = local_models::test::manifest_bytes(0);
    const std::string digest = local_models::test::digest_of(bytes);
    ASSERT_TRUE(opened.stage(bytes, digest, bytes.size()));
    ASSERT_TRUE(opened.activate_inner(model, digest, std::nullopt));
    const json defaults{{"resolution_id", "r720"}, {"frames", 49}, {"seed", nullptr}};
    json args{{"modelId", model}, {"recipeId", "t2v"}, {"baseDigest", digest}, {"name", "Mine"}, {"defaults", defaults}};
    EXPECT_EQ(call("local_model_library_save_configuration", args), "json:null");
    const auto saved = opened.snapshot().value().configurations;
    ASSERT_EQ(saved.size(), 1U);

    args["configurationId"] = saved[0].id;
    args["name"] = "Renamed";
    EXPECT_EQ(call("local_model_library_save_configuration", args), error_of("Configuration revision required"));
    args["expectedRevision"] = saved[0].revision;
    EXPECT_EQ(call("local_model_library_save_configuration", args), "json:null");
    EXPECT_EQ(opened.snapshot().value().configurations[0].name, "Renamed");
    args["recipeId"] = "other";
    EXPECT_EQ(call("local_model_library_save_configuration", args),
              error_of("Configuration recipe cannot be replaced; clone it instead"));
    args["defaults"] = "r720";
    EXPECT_NE(call("local_model_library_save_configuration", args).find("defaults"), std::string::npos);
}

TEST_F(LibraryCommands, UninstallForgetsTheModel) {
    const std::string model = "local:sample-model";
    auto opened = store();
    const std::string bytes = local_models::test::manifest_bytes(0);
    const std::string digest = local_models::test::digest_of(bytes);
    ASSERT_TRUE(opened.stage(bytes, digest, bytes.size()));
    ASSERT_TRUE(opened.activate_inner(model, digest, std::nullopt));
    EXPECT_EQ(call("local_model_library_uninstall", {{"modelId", model}, {"removeFiles", false}}), "json:null");
    EXPECT_TRUE(opened.list().value().empty());
    const std::string again = call("local_model_library_uninstall", {{"modelId", model}, {"removeFiles", true}});
    EXPECT_TRUE(again.starts_with("error:")) << again;
    EXPECT_EQ(state_->library()->maintenance_error().value(), json::parse(again.substr(6)).get<std::string>())
        << "an uninstall's failure is the library's maintenance error";
    EXPECT_NE(call("local_model_library_uninstall", {{"modelId", model}}).find("removeFiles"), std::string::npos);
}

// The first snapshot starts the one automatic cleanup; it waits here for
// the lifecycle lock the test holds, so the second snapshot and a retry
// must answer without it.
TEST_F(LibraryCommands, FirstSnapshotStartsOneCleanupAndARetryDuringItAnswersAtOnce) {
    auto held = local_models::lock_asset_lifecycle_blocking();
    answered("local_model_library_snapshot");
    answered("local_model_library_snapshot");
    answered("local_model_library_retry_cleanup");
    EXPECT_FALSE(state_->library()->begin_cleanup(false).value()) << "the automatic cleanup has been started";
    EXPECT_FALSE(state_->library()->begin_cleanup(true).value()) << "and is still running";
    held.release();
    // Once the worker has finished, a forced cleanup may start again.
    bool free_again = false;
    for (int i = 0; i < 1000 && !free_again; ++i) {
        free_again = state_->library()->begin_cleanup(true).value();
        if (!free_again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(free_again);
    state_->library()->finish_cleanup(std::nullopt);
    const json retried = answered("local_model_library_retry_cleanup");
    EXPECT_TRUE(retried["maintenance_error"].is_null());
    EXPECT_FALSE(state_->library()->begin_cleanup(false).value()) << "no second automatic cleanup";
}

}  // namespace
}  // namespace tavik::commands::local_model_library
