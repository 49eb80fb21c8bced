#include "local_models/library_snapshot.hpp"

#include <string>

#include <gtest/gtest.h>

#include "local_models/package_configuration.hpp"
#include "src/local_models/store_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::local_models {
namespace {

const char* const kSnapshotModel = "local:sample-model";

struct StagedManifest {
    std::string bytes;
    std::string digest;
};

StagedManifest stage_manifest(const PackageStore& store, const nlohmann::ordered_json& m) {
    StagedManifest s{test::bytes(m), {}};
    s.digest = test::digest_of(s.bytes);
    auto r = store.stage(s.bytes, s.digest, s.bytes.size());
    if (!r) ADD_FAILURE() << r.error();
    return s;
}

nlohmann::json catalog_envelope(const std::string& origin, const std::string& digest) {
    return nlohmann::json::parse(R"({"origin":")" + origin + R"(","catalog":{"schema_version":1,"revision":"r","models":[
        {"id":"local:other","version":"1.0.0","label":"Other","description":{"en":"e","ko":"k"},
         "mark":"data:image/png;base64,AA==","package":{"path":"/v0/local-models/packages/o.json","size_bytes":10,
         "sha256":")" + digest + R"("}}]}})");
}

TEST(LibrarySnapshot, CatalogueOnlyForTheCurrentServer) {
    test::Library lib;
    const auto store = lib.open();
    const auto pending = stage_manifest(store, test::manifest());
    auto other = test::manifest();
    other["id"] = "local:other";
    const std::string other_bytes = test::bytes(other);
    const std::string other_digest = test::digest_of(other_bytes);
    ASSERT_TRUE(store.cache_package(other_bytes, other_digest, other_bytes.size()));
    const LibrarySupport support = library_support::current();

    auto snap = library_snapshot::read(store, "https://s", support, {}, std::nullopt).value();
    EXPECT_FALSE(snap.catalog);
    // A pending-only installation still brings its manifest.
    ASSERT_EQ(snap.packages.size(), 1U);
    EXPECT_TRUE(snap.packages.contains(pending.digest));

    ASSERT_TRUE(store.write_catalog(catalog_envelope("https://s", other_digest)));
    EXPECT_FALSE(library_snapshot::read(store, "https://s/api", support, {}, std::nullopt).value().catalog);
    snap = library_snapshot::read(store, "https://s", support, {}, "cleanup failed").value();
    ASSERT_TRUE(snap.catalog);
    EXPECT_EQ(snap.packages.size(), 2U);
    // An entry whose manifest was never fetched adds nothing and no error.
    ASSERT_TRUE(store.write_catalog(catalog_envelope("https://s", std::string(64, 'e'))));
    snap = library_snapshot::read(store, "https://s", support, {}, std::nullopt).value();
    EXPECT_TRUE(snap.catalog);
    EXPECT_EQ(snap.packages.size(), 1U);
    // A cached catalogue that fails validation is dropped silently.
    ASSERT_TRUE(store.write_catalog(catalog_envelope("https://s", "short")));
    EXPECT_FALSE(library_snapshot::read(store, "https://s", support, {}, std::nullopt).value().catalog);

    const std::string text = *json::to_text(snap);
    EXPECT_TRUE(text.starts_with(R"({"support":{"supported":false,"reason":"unsupported-platform"},"catalog":{)")) << text.substr(0, 100);
    EXPECT_NE(text.find(R"(,"operations":[],"maintenance_error":null})"), std::string::npos);
}

std::string configuration_outcome(const PackageStore& store, LocalVideoOperation op,
                                  const std::optional<std::string>& model,
                                  const std::optional<LocalLibrarySelection>& selection) {
    auto r = package_configuration::configuration(store, op, model, selection);
    return r ? r->dump() : r.error();
}

TEST(GenerationConfiguration, ResolvesPackageRecipeAndConfiguration) {
    test::Library lib;
    const auto store = lib.open();
    const auto G = LocalVideoOperation::Generate;
    EXPECT_EQ(configuration_outcome(store, G, std::nullopt, std::nullopt), "Install or link this local model in Settings");
    const auto a = stage_manifest(store, test::manifest());
    EXPECT_EQ(configuration_outcome(store, G, std::nullopt, std::nullopt), "Finish preparing this local model");
    ASSERT_TRUE(store.activate_inner(kSnapshotModel, a.digest, std::nullopt));
    EXPECT_EQ(configuration_outcome(store, G, std::string("local:nope"), std::nullopt),
              "Install or link this local model in Settings");
    EXPECT_EQ(configuration_outcome(store, LocalVideoOperation::Restyle, std::nullopt, std::nullopt),
              "This package does not support the selected operation");

    auto value = package_configuration::configuration(store, G, std::nullopt, std::nullopt).value();
    EXPECT_EQ(value["library"], (nlohmann::json{{"configurationId", nullptr}, {"configurationRevision", nullptr},
                                                 {"packageDigest", a.digest}, {"recipeId", "t2v"}}));
    EXPECT_EQ(value["frameCounts"][0]["frames"], 49);
    EXPECT_DOUBLE_EQ(value["frameCounts"][0]["durationSeconds"].get<double>(), 49.0 / 24.0);
    EXPECT_EQ(value["inputCombinations"], nlohmann::json::parse(R"([[],["first_frame"]])"));
    EXPECT_EQ(value["resolutions"][0]["aspectRatio"], "16:9");
    EXPECT_EQ(value["maxReferenceImages"], 0);
    EXPECT_FALSE(value.contains("maxTotalReferences"));
    EXPECT_FALSE(value.contains("referencePromptStyle"));
    EXPECT_EQ(value["duration"]["defaultFrames"], 49);
    EXPECT_EQ(value["defaults"], nlohmann::json::parse(R"({"frames":49,"resolution_id":"r720","seed":null})"));

    auto c = store.clone_configuration_inner(kSnapshotModel, a.digest, "t2v", "Mine", RecipeDefaults{"r720", 121, {}}).value();
    LocalLibrarySelection selection;
    selection.configuration_id = c.id;
    value = package_configuration::configuration(store, G, std::nullopt, selection).value();
    EXPECT_EQ(value["library"]["configurationRevision"], 1);
    EXPECT_EQ(value["frameCounts"][0]["durationSeconds"].dump(), "5.041666666666667");
    EXPECT_EQ(value["duration"]["defaultFrames"], 121);
    selection.configuration_revision = 0;
    EXPECT_EQ(configuration_outcome(store, G, std::nullopt, selection),
              "Local model configuration changed; select its current version");
    selection.configuration_revision.reset();
    selection.package_digest = std::string(64, 'b');
    EXPECT_EQ(configuration_outcome(store, G, std::nullopt, selection),
              "Local model configuration changed; select its current version");
    ASSERT_TRUE(store.remove_configuration(c.id));
    selection.package_digest.reset();
    EXPECT_EQ(configuration_outcome(store, G, std::nullopt, selection), "Local model configuration was removed");
}

}  // namespace
}  // namespace tavik::local_models
