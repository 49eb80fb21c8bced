#include "local_models/package_store.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/local_models/store_fixture.hpp"

namespace tavik::local_models {
namespace {

namespace fs = std::filesystem;

const char* const kModel = "local:sample-model";

struct Staged {
    std::string bytes;
    std::string digest;
};

Staged staged_package(const PackageStore& store, int patch, const std::string& model = kModel) {
    Staged s{test::manifest_bytes(patch, model), {}};
    s.digest = test::digest_of(s.bytes);
    auto r = store.stage(s.bytes, s.digest, s.bytes.size());
    if (!r) ADD_FAILURE() << r.error();
    return s;
}

LibraryArtifact weights_file(const std::string& path, bool managed = true) {
    return {"weights", path, 10, std::string(64, '0'), managed};
}

TEST(RegistryTransactions, StageAndActivate) {
    test::Library lib;
    const auto store = lib.open();
    const Staged a = staged_package(store, 0);
    auto inst = store.list().value().at(0);
    EXPECT_EQ(inst.pending_digest, a.digest);
    EXPECT_FALSE(inst.active_digest);
    EXPECT_EQ(inst.id.size(), 36U);
    EXPECT_TRUE(fs::exists(lib.root() / "registry.json"));

    // Activating the pending digest clears it.
    inst = store.activate_inner(kModel, a.digest, std::nullopt).value();
    EXPECT_EQ(inst.active_digest, a.digest);
    EXPECT_FALSE(inst.pending_digest);
    // Staging the active digest changes nothing.
    EXPECT_FALSE(store.stage(a.bytes, a.digest, a.bytes.size()).value().pending_digest);
    // A second staged digest replaces the first pending one; both files stay.
    const Staged b = staged_package(store, 1);
    const Staged c = staged_package(store, 2);
    EXPECT_EQ(store.list().value().at(0).pending_digest, c.digest);
    EXPECT_TRUE(fs::exists(lib.root() / "packages" / (b.digest + ".json")));
    EXPECT_EQ(store.activate_inner(kModel, b.digest, std::nullopt).error(), "Package is not staged or retained");
    inst = store.activate_inner(kModel, c.digest, std::nullopt).value();
    EXPECT_EQ(inst.previous_digests, std::vector<std::string>{a.digest});
    // Back to a previous one: the active one becomes previous.
    inst = store.activate_inner(kModel, a.digest, std::nullopt).value();
    EXPECT_EQ(inst.active_digest, a.digest);
    EXPECT_EQ(inst.previous_digests, std::vector<std::string>{c.digest});
    inst = store.activate_inner(kModel, a.digest, std::nullopt).value();
    EXPECT_EQ(inst.previous_digests, std::vector<std::string>{c.digest});

    const Staged other = staged_package(store, 0, "local:other");
    EXPECT_EQ(store.activate_inner(kModel, other.digest, std::nullopt).error(), "Package belongs to another model");
}

TEST(RegistryTransactions, ActivationArtifacts) {
    test::Library lib;
    const auto store = lib.open();
    const Staged a = staged_package(store, 0);
    const std::vector<LibraryArtifact> files{weights_file("/models/w.safetensors")};
    ASSERT_TRUE(store.activate_inner(kModel, a.digest, files));
    auto inst = store.activate_inner(kModel, a.digest, files).value();
    EXPECT_EQ(inst.artifacts.size(), 1U);
    LibraryArtifact wrong_size = files[0];
    wrong_size.size_bytes = 11;
    EXPECT_EQ(store.activate_inner(kModel, a.digest, std::vector{wrong_size}).error(),
              "Verified artifact metadata does not match activated package");

    // Uninstalled with the queue: the managed file waits for cleanup, and
    // no activation may bring its path back meanwhile.
    ASSERT_TRUE(store.uninstall_with_cleanup(kModel, true));
    EXPECT_EQ(store.pending_cleanup().value().size(), 1U);
    ASSERT_TRUE(store.stage(a.bytes, a.digest, a.bytes.size()));
    EXPECT_EQ(store.activate_inner(kModel, a.digest, std::vector{weights_file("/models//w.safetensors")}).error(),
              "Model artifact is pending removal; finish cleanup before activation");
    ASSERT_TRUE(store.finish_cleanup("/models/not-queued"));
    EXPECT_EQ(store.pending_cleanup().value().size(), 1U);
    ASSERT_TRUE(store.finish_cleanup("/models/w.safetensors"));
    EXPECT_TRUE(store.pending_cleanup().value().empty());
    EXPECT_TRUE(store.activate_inner(kModel, a.digest, files));
}

TEST(RegistryTransactions, UninstallQueuesOnlyOwnManagedFiles) {
    test::Library lib;
    const auto store = lib.open();
    const Staged a = staged_package(store, 0);
    const Staged b = staged_package(store, 0, "local:other");
    ASSERT_TRUE(store.activate_inner("local:other", b.digest, std::vector{weights_file("/m/shared")}));
    ASSERT_TRUE(store.activate_inner(kModel, a.digest,
                                     std::vector{weights_file("/m/shared"), weights_file("/m/own"),
                                                 weights_file("/m/user", false)}));
    ASSERT_TRUE(store.clone_configuration_inner(kModel, a.digest, "t2v", "Mine", std::nullopt));
    auto removed = store.uninstall_with_cleanup(kModel, true).value();
    EXPECT_EQ(removed.artifacts.size(), 3U);
    const auto queued = store.pending_cleanup().value();
    ASSERT_EQ(queued.size(), 1U);
    EXPECT_EQ(queued[0].path, "/m/own");
    EXPECT_TRUE(store.snapshot().value().configurations.empty());
    ASSERT_TRUE(store.uninstall_with_cleanup("local:other", false));
    EXPECT_EQ(store.pending_cleanup().value().size(), 1U);
    EXPECT_EQ(store.uninstall_with_cleanup("local:other", false).error(), "Installation not found");
}

TEST(RegistryTransactions, Configurations) {
    test::Library lib;
    const auto store = lib.open();
    const Staged a = staged_package(store, 0);
    EXPECT_EQ(store.clone_configuration_inner(kModel, a.digest, "t2v", "Mine", std::nullopt).error(),
              "Configuration requires an activated package");
    ASSERT_TRUE(store.activate_inner(kModel, a.digest, std::nullopt));
    auto c = store.clone_configuration_inner(kModel, a.digest, "t2v", "Mine", std::nullopt).value();
    EXPECT_EQ(c.revision, 1U);
    EXPECT_EQ(c.recipe_version, "1.0.0");
    EXPECT_EQ(c.defaults, (RecipeDefaults{"r720", 49, std::nullopt}));
    EXPECT_EQ(store.clone_configuration_inner(kModel, a.digest, "i2v", "Mine", std::nullopt).error(), "Recipe not found");
    EXPECT_EQ(store.clone_configuration_inner(kModel, a.digest, "t2v", "   ", std::nullopt).error(),
              "Invalid configuration metadata");
    EXPECT_EQ(store.clone_configuration_inner(kModel, a.digest, "t2v", std::string(201, 'n'), std::nullopt).error(),
              "Invalid configuration metadata");
    EXPECT_EQ(store.clone_configuration_inner(kModel, a.digest, "t2v", "x", RecipeDefaults{"r720", 50, {}}).error(),
              "Configuration defaults exceed recipe capabilities");

    const std::string before = test::file_text(lib.root() / "registry.json");
    EXPECT_EQ(store.update_configuration(c.id, 2, "Renamed", c.defaults).error(), "Configuration revision changed");
    EXPECT_EQ(test::file_text(lib.root() / "registry.json"), before);
    auto updated = store.update_configuration(c.id, 1, "Renamed", RecipeDefaults{"r720", 57, "7"}).value();
    EXPECT_EQ(updated.revision, 2U);
    EXPECT_EQ(updated.name, "Renamed");
    EXPECT_EQ(store.update_configuration("nope", 1, "x", c.defaults).error(), "Configuration not found");
    ASSERT_TRUE(store.remove_configuration(c.id));
    EXPECT_EQ(store.remove_configuration(c.id).error(), "Configuration not found");
}

TEST(RegistryTransactions, RegistryValidationOnRead) {
    test::Library lib;
    const auto store = lib.open();
    const Staged a = staged_package(store, 0);
    const fs::path registry = lib.root() / "registry.json";
    const std::string good = test::file_text(registry);
    struct Case {
        const char* what;
        std::string text;
        std::string expected_start;
    };
    std::string two_schema = good;
    two_schema.replace(two_schema.find("\"schema_version\":1"), 18, "\"schema_version\":2");
    std::string extra = good;
    extra.insert(1, "\"x\":1,");
    const Case cases[] = {
        {"schema 2", two_schema, "Invalid library registry bounds"},
        {"unknown key", extra, "Invalid library registry: unknown field `x`"},
        {"trailing text", good + "x", "Invalid library registry: trailing characters"},
    };
    for (const Case& c : cases) {
        test::write_file(registry, c.text);
        auto r = store.snapshot();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().substr(0, c.expected_start.size()), c.expected_start) << c.what;
    }
    test::write_file(registry, good);
    fs::remove(lib.root() / "packages" / (a.digest + ".json"));
    EXPECT_EQ(store.snapshot().error(), "No such file or directory (os error 2)");
    // A failing read blocks every change, and nothing is rewritten.
    EXPECT_EQ(store.finish_cleanup("/x").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(test::file_text(registry), good);
}

// Activation keeps every earlier active digest; the 257th is one too many.
TEST(RegistryTransactions, TwoHundredFiftySeventhPreviousDigestIsRefused) {
    test::Library lib;
    const auto store = lib.open();
    LibraryRegistry r;
    Installation inst{"7c9e6679-7425-40de-944b-e07fc1f90ae7", kModel, {}, {}, {}, {}};
    std::vector<Staged> all;
    for (int i = 0; i <= 257; ++i) {
        Staged s{test::manifest_bytes(i), {}};
        s.digest = test::digest_of(s.bytes);
        test::write_file(lib.root() / "packages" / (s.digest + ".json"), s.bytes);
        all.push_back(s);
    }
    for (int i = 0; i < 256; ++i) inst.previous_digests.push_back(all[i].digest);
    inst.active_digest = all[256].digest;
    inst.pending_digest = all[257].digest;
    r.installations.push_back(inst);
    test::write_file(lib.root() / "registry.json", write_registry(r).value());
    ASSERT_TRUE(store.snapshot()) << store.snapshot().error();
    const std::string before = test::file_text(lib.root() / "registry.json");
    EXPECT_EQ(store.activate_inner(kModel, all[257].digest, std::nullopt).error(), "Invalid installation metadata");
    EXPECT_EQ(test::file_text(lib.root() / "registry.json"), before);
    // Activating a previous one keeps the count and passes.
    EXPECT_TRUE(store.activate_inner(kModel, all[0].digest, std::nullopt));
}

// A process killed in the middle of transactions leaves the old or the new
// registry, never a torn one: every kill is followed by a read that must
// parse and validate.
TEST(RegistryTransactions, KilledWritersLeaveAWholeRegistry) {
    test::Library lib;
    const auto store = lib.open();
    const Staged a = staged_package(store, 0);
    ASSERT_TRUE(store.activate_inner(kModel, a.digest, std::nullopt));
    const auto c = store.clone_configuration_inner(kModel, a.digest, "t2v", "Mine", std::nullopt).value();
    for (int kill = 0; kill < 20; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Rename back and forth; the revision says how far it got.
            for (std::uint64_t i = 0;; ++i) {
                auto now = store.snapshot();
                if (!now) ::_exit(2);
                const auto& conf = now->configurations.at(0);
                if (!store.update_configuration(conf.id, conf.revision, "Name " + std::to_string(i), conf.defaults)) {
                    ::_exit(3);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + (kill * 7) % 40));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
        auto after = store.snapshot();
        ASSERT_TRUE(after) << after.error();
        EXPECT_EQ(after->configurations.at(0).id, c.id);
    }
}

}  // namespace
}  // namespace tavik::local_models
