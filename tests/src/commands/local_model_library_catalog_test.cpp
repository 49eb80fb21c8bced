#include "commands/local_model_library_catalog.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_models/library_snapshot.hpp"
#include "local_models/library_support.hpp"
#include "src/local_models/store_fixture.hpp"

namespace tavik::commands::local_model_library_catalog {
namespace {

namespace lm = local_models;

lm::LibrarySnapshot snapshot_of(const lm::PackageStore& store, const std::string& origin) {
    return lm::library_snapshot::read(store, origin, lm::library_support::current(), {}, std::nullopt).value();
}

std::string entry_outcome(const lm::PackageStore& store, const std::string& model) {
    auto entry = install_entry(store, snapshot_of(store, "https://s"), model);
    return entry ? "entry " + entry->package.path : entry.error();
}

// Without a catalogue an installation starts from the registered package:
// its route without "local:", its digest and a size of 1.
TEST(LocalModelInstallEntry, FromTheCatalogueElseFromTheRegisteredPackage) {
    lm::test::Library lib;
    const auto store = lib.open();
    EXPECT_EQ(entry_outcome(store, "local:sample-model"), std::string(kCatalogUpdateFirst));

    const std::string bytes = lm::test::manifest_bytes(3);
    const std::string digest = lm::test::digest_of(bytes);
    ASSERT_TRUE(store.stage(bytes, digest, bytes.size()));
    const auto snapshot = snapshot_of(store, "https://s");
    auto made = install_entry(store, snapshot, "local:sample-model");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->id, "local:sample-model");
    EXPECT_EQ(made->version, "1.0.3");
    EXPECT_EQ(made->label, "Sample model");
    EXPECT_EQ(made->package.path, "/v0/local-models/packages/sample-model/1.0.3.json");
    EXPECT_EQ(made->package.sha256, digest);
    EXPECT_EQ(made->package.size_bytes, 1U);
    EXPECT_FALSE(made->memory_guidance);
    EXPECT_EQ(entry_outcome(store, "local:other"), std::string(kCatalogUpdateFirst));

    // A cached catalogue of this server that lists the model wins.
    lm::CatalogModel listed = *made;
    listed.package = {"/v0/local-models/packages/listed.json", bytes.size(), digest};
    const lm::CatalogCache cache{"https://s", lm::Catalog{1, "r", {listed}}};
    ASSERT_TRUE(store.write_catalog(json::to_value(cache).value()));
    EXPECT_EQ(entry_outcome(store, "local:sample-model"), "entry /v0/local-models/packages/listed.json");
}

TEST(LocalModelCatalogPresentation, KeysInThePagesOrder) {
    lm::CatalogModel model;
    model.id = "local:a";
    model.label = "A";
    model.mark = "data:image/png;base64,AA==";
    model.description = {"en", "ko"};
    const auto text = presentation_text(presentation(lm::Catalog{1, "r", {model, model}}));
    ASSERT_TRUE(text) << text.error();
    const std::string one = R"({"id":"local:a","label":"A","mark":"data:image/png;base64,AA==",)"
                            R"("description":{"en":"en","ko":"ko"}})";
    EXPECT_EQ(*text, "[" + one + "," + one + "]");
    EXPECT_EQ(*presentation_text({}), "[]");
}

}  // namespace
}  // namespace tavik::commands::local_model_library_catalog
