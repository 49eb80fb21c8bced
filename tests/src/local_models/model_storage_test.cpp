#include "local_models/model_storage.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_models/disk_space.hpp"
#include "src/local_models/store_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_models::model_storage {
namespace {

namespace fs = std::filesystem;

using local_models::test::write_file;

std::string read_text(const fs::path& path) { return local_models::test::file_text(path); }

struct Storage {
    tavik::test::ScratchDir scratch{"model-storage"};
    fs::path data = scratch.path() / "local-video";
    fs::path default_managed = default_managed_directory(data);
    Storage() { fs::create_directories(data); }
    std::string roots_json(std::size_t count) const {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i) out += (i ? ",\"/m/" : "\"/m/") + std::to_string(i) + "\"";
        return out + "]";
    }
};

TEST(ModelStorage, LoadingTheSettings) {
    Storage s;
    EXPECT_EQ(current(s.data).value(), (ModelStorageConfig{1, {}, s.default_managed.string()}));

    write_file(s.data / "model-roots.json", R"(["/models/a","/models/b"])");
    EXPECT_EQ(current(s.data).value(), (ModelStorageConfig{1, {"/models/a", "/models/b"}, s.default_managed.string()}));

    struct Case {
        std::string text;
        std::string expected;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {R"({"version":1,"roots":)" + s.roots_json(16) + R"(,"managedDirectory":"/m/x"})", ""},
        {R"({"version":1,"roots":)" + s.roots_json(17) + R"(,"managedDirectory":"/m/x"})",
         "Invalid model storage settings or too many model folders"},
        {R"({"version":2,"roots":[],"managedDirectory":"/m/x"})",
         "Invalid model storage settings or too many model folders"},
        {R"({"version":1,"roots":["relative"],"managedDirectory":"/m/x"})",
         "Invalid model storage settings or too many model folders"},
        {R"({"version":1,"roots":[],"managedDirectory":"/m/x","extra":1})", "Invalid model storage settings: "},
        {R"({"version":1,"roots":[]})", "Invalid model storage settings: "},
        {R"({"version":1,"version":1,"roots":[],"managedDirectory":"/m/x"})", "Invalid model storage settings: "},
        {std::string(kConfigByteLimit + 1, ' '), "Invalid model storage configuration file"},
    };
    for (const auto& c : cases) {
        write_file(s.data / "model-storage.json", c.text);
        auto loaded = load_config_blocking(s.data);
        if (c.expected.empty()) {
            EXPECT_TRUE(loaded && *loaded) << c.text;
        } else {
            ASSERT_FALSE(loaded) << c.text;
            EXPECT_TRUE(loaded.error().starts_with(c.expected)) << loaded.error();
        }
    }
    fs::remove(s.data / "model-storage.json");
    fs::create_symlink(s.data / "model-roots.json", s.data / "model-storage.json");
    EXPECT_EQ(load_config_blocking(s.data).error(), "Invalid model storage configuration file");
}

TEST(ModelStorage, WrittenSettingsReadBack) {
    Storage s;
    const ModelStorageConfig config{1, {"/models/a"}, "/models/managed"};
    EXPECT_EQ(encode_config(config).value(),
              "{\n  \"version\": 1,\n  \"roots\": [\n    \"/models/a\"\n  ],\n  \"managedDirectory\": \"/models/managed\"\n}");
    ASSERT_TRUE(write_config_blocking(s.data, config));
    EXPECT_EQ(current(s.data).value(), config);
}

TEST(ModelStorage, ChoosingTheDownloadFolder) {
    Storage s;
    const ModelStorageConfig start{1, {}, s.default_managed.string()};

    // The default folder itself: kept, no marker.
    fs::create_directories(s.default_managed);
    const auto same = select_destination(s.default_managed, s.default_managed, start).value();
    EXPECT_EQ(same.managed_directory, fs::canonical(s.default_managed).string());
    EXPECT_FALSE(fs::exists(s.default_managed / kMarkerName));

    // A plain parent with the user's files: "Tavik Models" beneath it, marked;
    // the old managed folder joins the roots.
    const fs::path parent = s.scratch.path() / "Movies";
    fs::create_directories(parent);
    write_file(parent / "holiday.mov", "x");
    const auto moved = select_destination(parent, s.default_managed, start).value();
    const fs::path made = fs::canonical(parent) / kManagedFolderName;
    EXPECT_EQ(moved.managed_directory, made.string());
    EXPECT_EQ(read_text(made / kMarkerName), kMarkerText);
    EXPECT_EQ(moved.roots, std::vector<std::string>{s.default_managed.string()});
    EXPECT_EQ(read_text(parent / "holiday.mov"), "x");

    // A marked folder is taken as it is, and never listed among the roots.
    const ModelStorageConfig with_root{1, {made.string()}, s.default_managed.string()};
    const auto marked = select_destination(made, s.default_managed, with_root).value();
    EXPECT_EQ(marked.managed_directory, made.string());
    EXPECT_EQ(marked.roots, std::vector<std::string>{s.default_managed.string()});

    // A "Tavik Models" that already holds other files is refused.
    const fs::path busy = s.scratch.path() / "Busy";
    fs::create_directories(busy / kManagedFolderName);
    write_file(busy / kManagedFolderName / "notes.txt", "mine");
    EXPECT_EQ(select_destination(busy, s.default_managed, start).error(),
              "Cannot initialize model download folder: Folder contains existing or unrecognized files");
    EXPECT_EQ(read_text(busy / kManagedFolderName / "notes.txt"), "mine");

    // The 17th root.
    ModelStorageConfig full{1, {}, s.default_managed.string()};
    for (int i = 0; i < 16; ++i) full.roots.push_back("/m/" + std::to_string(i));
    EXPECT_EQ(select_destination(parent, s.default_managed, full).error(),
              "Invalid model storage settings or too many model folders");

    EXPECT_EQ(select_destination("relative", s.default_managed, start).error(), "Download folder must be an absolute path");
    write_file(s.scratch.path() / "file", "x");
    EXPECT_EQ(select_destination(s.scratch.path() / "file", s.default_managed, start).error(),
              "Download folder must be a directory");
}

TEST(ModelStorage, MarkersAndValidation) {
    Storage s;
    struct Case {
        std::string content;
        bool second_link;
        bool completed;
    };
    const std::vector<Case> cases = {
        {"", false, true},
        {"tavik-mod", false, true},
        {std::string(kMarkerText), false, true},
        {"tavik-other", false, false},
        {std::string(kMarkerText) + "x", false, false},
        {"tavik-mod", true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path folder = s.scratch.path() / ("m" + std::to_string(n++));
        fs::create_directories(folder);
        write_file(folder / kMarkerName, c.content);
        if (c.second_link) fs::create_hard_link(folder / kMarkerName, s.scratch.path() / ("link" + std::to_string(n)));
        auto made = recover_marker(folder);
        EXPECT_EQ(made.has_value(), c.completed) << c.content;
        if (c.completed) {
            EXPECT_EQ(read_text(folder / kMarkerName), kMarkerText);
        } else {
            EXPECT_EQ(made.error(), "Folder contains existing or unrecognized files");
            EXPECT_EQ(read_text(folder / kMarkerName), c.content);
        }
    }

    const fs::path marked = s.scratch.path() / "m2";
    fs::create_symlink(marked, s.scratch.path() / "marked-link");
    EXPECT_TRUE(validate_destination(marked, s.default_managed));
    EXPECT_EQ(validate_destination(s.scratch.path() / "marked-link", s.default_managed).error(),
              "Download folder must be a regular directory");
    const fs::path foreign = s.scratch.path() / "foreign";
    fs::create_directories(foreign);
    EXPECT_EQ(validate_destination(foreign, s.default_managed).error(),
              "This download folder is not managed by Tavik. Choose another parent folder; existing files were left "
              "unchanged");
    EXPECT_TRUE(validate_destination(s.default_managed, s.default_managed));
    EXPECT_TRUE(fs::is_directory(s.default_managed));

    const ModelStorageConfig settings{1, {foreign.string(), marked.string()}, s.default_managed.string()};
    EXPECT_EQ(owned_libraries(s.data, settings),
              (std::vector<fs::path>{fs::canonical(s.default_managed) / "library", fs::canonical(marked) / "library"}));
}

TEST(ModelStorage, FreeSpaceMatchesDf) {
    tavik::test::ScratchDir dir("disk-space");
    const std::string command = "df --output=avail -B1 " + dir.path().string() + " | tail -1";
    const unsigned long long df_bytes = std::stoull(local_models::test::command_output(command));
    const std::uint64_t ours = disk_space::available_bytes(dir.path()).value();
    // Other writers on the shared volume move the figure a little between the two reads.
    const double ratio = static_cast<double>(ours) / static_cast<double>(df_bytes);
    EXPECT_NEAR(ratio, 1.0, 0.01);
    EXPECT_EQ(disk_space::available_bytes(dir.path() / "missing").has_value(), false);
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_EQ(disk_space::available_bytes(dir.path() / "file").error(), "download location is not a directory");

    const auto at = location_blocking(dir.path() / "not" / "yet");
    EXPECT_EQ(at.directory, (dir.path() / "not" / "yet").string());
    ASSERT_TRUE(at.available_bytes);
    EXPECT_NEAR(static_cast<double>(*at.available_bytes) / static_cast<double>(df_bytes), 1.0, 0.01);
}

}  // namespace
}  // namespace tavik::local_models::model_storage
