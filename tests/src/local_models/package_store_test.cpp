#include "local_models/package_store.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "src/local_models/store_fixture.hpp"

namespace tavik::local_models {
namespace {

namespace fs = std::filesystem;

TEST(PackageStore, OpenRules) {
    test::Library lib;
    EXPECT_EQ(PackageStore::open("relative/local-video", "0.80.0").error(),
              "Library requires an absolute instance directory");
    EXPECT_EQ(PackageStore::open(lib.scratch.path() / "a" / ".." / "local-video", "0.80.0").error(),
              "Library requires an absolute instance directory");
    fs::create_directories(lib.scratch.path() / "a");
    EXPECT_TRUE(PackageStore::open(lib.scratch.path() / "a" / "." / "local-video", "0.80.0"));
    auto store = lib.open();
    EXPECT_TRUE(fs::is_directory(lib.root() / "packages"));
    EXPECT_EQ(store.snapshot().value(), LibraryRegistry{});
    EXPECT_FALSE(fs::exists(lib.root() / "registry.json"));
}

TEST(PackageStore, ManifestsAreContentAddressed) {
    test::Library lib;
    const auto store = lib.open();
    const std::string bytes = test::manifest_bytes(0);
    const std::string digest = test::digest_of(bytes);
    ASSERT_TRUE(store.cache_package(bytes, digest, bytes.size())) << store.cache_package(bytes, digest, bytes.size()).error();
    const fs::path file = lib.root() / "packages" / (digest + ".json");
    // The name is the SHA-256 of the bytes, as sha256sum computes it.
    EXPECT_EQ(test::command_output("sha256sum " + file.string()).substr(0, 64), digest);
    const auto first_write = fs::last_write_time(file);
    ASSERT_TRUE(store.cache_package(bytes, digest, bytes.size()));
    EXPECT_EQ(fs::last_write_time(file), first_write);
    EXPECT_EQ(store.read_package(digest).value().version, "1.0.0");

    struct Case {
        std::string digest;
        std::uint64_t size;
        std::string expected;
    };
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Case cases[] = {
        {upper, bytes.size(), "Invalid package SHA-256"},
        {digest.substr(0, 63), bytes.size(), "Invalid package SHA-256"},
        {digest + "0", bytes.size(), "Invalid package SHA-256"},
        {digest, bytes.size() + 1, "Package size or digest mismatch"},
        {std::string(64, 'a'), bytes.size(), "Package size or digest mismatch"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store.cache_package(bytes, c.digest, c.size).error(), c.expected) << c.digest;
    }
    EXPECT_EQ(store.read_package(upper).error(), "Invalid package SHA-256");
    // A stored copy edited behind the store's back is caught, not replaced.
    test::write_file(file, bytes + " ");
    EXPECT_EQ(store.cache_package(bytes, digest, bytes.size()).error(), "Installed package digest mismatch");
    EXPECT_EQ(test::file_text(file), bytes + " ");

    const std::string too_large(kManifestByteLimit + 1, ' ');
    EXPECT_EQ(verify_package_bytes("0.80.0", too_large, test::digest_of(too_large), too_large.size()).error(),
              "Package size or digest mismatch");
}

TEST(PackageStore, CatalogCacheEnvelope) {
    test::Library lib;
    const auto store = lib.open();
    EXPECT_EQ(store.read_catalog().value(), std::nullopt);
    struct Case {
        nlohmann::json envelope;
        bool ok;
    };
    const Case cases[] = {
        {{{"origin", "https://server"}, {"catalog", nlohmann::json::object()}}, true},
        {{{"origin", std::string(8192, 'o')}, {"catalog", nlohmann::json::object()}}, true},
        {{{"origin", std::string(8193, 'o')}, {"catalog", nlohmann::json::object()}}, false},
        {{{"origin", ""}, {"catalog", nlohmann::json::object()}}, false},
        {{{"origin", "o"}, {"catalog", nlohmann::json::array()}}, false},
        {{{"origin", "o"}, {"catalog", nlohmann::json::object()}, {"extra", 1}}, false},
        {nlohmann::json::array(), false},
    };
    for (const Case& c : cases) {
        auto r = store.write_catalog(c.envelope);
        EXPECT_EQ(r.has_value(), c.ok) << c.envelope.dump().substr(0, 80);
        if (!r) {
            EXPECT_EQ(r.error(), "Invalid catalog cache envelope");
        }
    }
    // Written compactly with every object's keys in byte order, as jq -S -c
    // writes them.
    const auto envelope = nlohmann::json::parse(R"({"origin":"https://s","catalog":{"z":1,"a":{"y":[1,{"b":2,"a":1}],"x":"é"}}})");
    ASSERT_TRUE(store.write_catalog(envelope));
    const fs::path file = lib.root() / "catalog.json";
    const std::string written = test::file_text(file);
    EXPECT_EQ(written, R"({"catalog":{"a":{"x":"é","y":[1,{"a":1,"b":2}]},"z":1},"origin":"https://s"})");
    EXPECT_EQ(test::command_output("jq -S -c . " + file.string()), written + "\n");
    EXPECT_EQ(store.read_catalog().value(), envelope);
    test::write_file(file, R"({"origin":"o"})");
    EXPECT_EQ(store.read_catalog().error(), "Invalid catalog cache envelope");
}

}  // namespace
}  // namespace tavik::local_models
