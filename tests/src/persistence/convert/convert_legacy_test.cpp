// Legacy file checks, free folder names, content hashes against jq and b3sum,
// the identity of a legacy source (sidecar, links, size cap) and the adoption
// request with its canvas rules.

#include "persistence/convert/convert_legacy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../types/temp_tree.hpp"
#include "support/shell_command.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using types::testing::TempTree;

// What jq and b3sum make of the same text: sorted keys, compact, BLAKE3.
std::string oracle_hash(const std::string& json_text) {
    const auto out = test::shell_output("printf '%s' " + test::shell_quote(json_text) +
                                        " | jq -S -c . | head -c -1 | b3sum --no-names");
    EXPECT_TRUE(out) << "jq or b3sum failed on " << json_text;
    return out ? out->substr(0, 64) : std::string();
}

std::string error_text(const auto& result) { return result ? std::string("<ok>") : result.error().to_string(); }

TEST(HashJson, MatchesJqAndB3sumOnFloatFreeDocuments) {
    const std::vector<std::string> fixtures{
        R"({"b":1,"a":2})",
        R"({"z":{"y":[3,{"d":null,"c":true}],"x":"é/ü"},"a":[],"m":{},"n":-42})",
        R"(["line\nbreak","tab\tquote\"back\\slash","\u0001\u001f","ß😀"])",
        R"({"Z":0,"a":0,"_":0,"é":0,"aa":0,"a\u0000":0})",
        R"({"sidecar_hash":null,"source_hash":"ab","source_path":"/films/show.tavik","version":1})",
        R"("just a string")",
        R"(123456789012345)",
    };
    for (const std::string& text : fixtures) {
        const auto value = nlohmann::json::parse(text);
        const auto ours = hash_json(value);
        ASSERT_TRUE(ours) << text;
        EXPECT_EQ(*ours, oracle_hash(text)) << text;
    }
    EXPECT_EQ(hash_json(nlohmann::json::parse(R"({"b":1,"a":2})")).value(),
              hash_json(nlohmann::json::parse(R"({"a":2,"b":1})")).value());
    EXPECT_EQ(hash_bytes(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(LegacyFileChecks, ExistenceAndAcceptance) {
    TempTree t;
    t.file("show.tavik");
    t.file("cut.tavikproj");
    t.file("Project.TAVIK");
    t.file("show.tavik.bak");
    t.file("noext");
    t.dir("folder.tavik");
    t.link("dangling.tavik", t / "missing");

    EXPECT_EQ(path_exists(t / "show.tavik"), true);
    EXPECT_EQ(path_exists(t / "dangling.tavik"), false);
    if (::geteuid() != 0) {  // root searches any folder
        t.file("locked/inside");
        ::chmod((t / "locked").c_str(), 0);
        const auto r = path_exists(t / "locked/inside");
        ::chmod((t / "locked").c_str(), 0755);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string().find("IO error: inspect "), 0u) << r.error().to_string();
    }

    const std::string unsupported = "Unsupported legacy format (expected .tavik or .tavikproj): ";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"show.tavik", ""},
        {"cut.tavikproj", ""},
        {"Project.TAVIK", unsupported},
        {"show.tavik.bak", unsupported},
        {"noext", unsupported},
        {"folder.tavik", "Not a file: "},
        {"absent.tavik", "Legacy project file not found: "},
        {"dangling.tavik", "Legacy project file not found: "},
    };
    for (const auto& [name, prefix] : cases) {
        const auto r = validate_legacy_file(t / name);
        if (prefix.empty()) {
            EXPECT_TRUE(r) << name << ": " << error_text(r);
        } else {
            ASSERT_FALSE(r) << name;
            EXPECT_EQ(r.error().as<error_kind::Io>()->text, prefix + (t / name).native()) << name;
        }
    }
}

TEST(LegacyFileChecks, FreeFolderNamesBasenamesAndCleanup) {
    TempTree t;
    EXPECT_EQ(pick_unused_folder(t.root(), "Demo"), t / "Demo");
    t.dir("Demo");
    t.file("Demo 2");  // a file takes the name too
    EXPECT_EQ(pick_unused_folder(t.root(), "Demo"), t / "Demo 1");
    t.dir("Demo 1");
    EXPECT_EQ(pick_unused_folder(t.root(), "Demo"), t / "Demo 3");
    for (int i = 3; i <= 999; ++i) t.dir("Demo " + std::to_string(i));
    const auto full = pick_unused_folder(t.root(), "Demo");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().as<error_kind::Io>()->text,
              "Could not find an unused folder name under " + t.root().native() + " starting with Demo");
    EXPECT_FALSE(fs::exists(t / "Demo 0"));

    const std::vector<std::pair<std::string, std::string>> names{
        {"/a/My Show.tavik", "My Show"},
        {"/a/cut.final.tavikproj", "cut.final"},
        {"/a/.hidden.tavik", ".hidden"},
        {"/a/\xff\xfe.tavik", "Imported Project"},
        {"/", "Imported Project"},
    };
    for (const auto& [path, name] : names) EXPECT_EQ(legacy_basename(path), name) << path;

    log::Capture capture;
    cleanup_owned_directory(t / "never-made", "legacy import staging");
    t.file("staging/deep/file");
    cleanup_owned_directory(t / "staging", "legacy import staging");
    EXPECT_FALSE(fs::exists(t / "staging"));
    EXPECT_TRUE(capture.with_message("failed to clean owned directory").empty());

    EXPECT_EQ(unavailable_catalog_error(std::nullopt).to_json()["details"], "local project catalog unavailable");
    EXPECT_EQ(unavailable_catalog_error("disk gone").to_json()["code"], "ProjectRepository");
}

LegacySourceIdentity identity(const fs::path& path) {
    auto r = runtime::block_on(legacy_source_identity(path));
    EXPECT_TRUE(r) << error_text(r);
    return r ? std::move(*r) : LegacySourceIdentity{};
}

TEST(LegacySourceIdentity, DescribesFileAndSidecar) {
    TempTree t;
    const fs::path file = t.file("films/show.tavik", "project {}\n");
    t.link("via", t / "films");

    const LegacySourceIdentity bare = identity(file);
    EXPECT_EQ(bare.source_path, fs::canonical(file));
    EXPECT_EQ(bare.source_bytes, "project {}\n");
    EXPECT_EQ(bare.source_hash, test::shell_output("printf 'project {}\\n' | b3sum --no-names").value().substr(0, 64));
    EXPECT_EQ(bare.sidecar_name, std::nullopt);
    EXPECT_EQ(bare.sidecar_hash, std::nullopt);
    const std::string document = R"({"version":1,"source_path":")" + fs::canonical(file).native() +
                                 R"(","source_hash":")" + bare.source_hash + R"(","sidecar_hash":null})";
    EXPECT_EQ(bare.request_hash, oracle_hash(document));
    EXPECT_EQ(bare.import_key, "legacy:" + bare.request_hash);
    EXPECT_EQ(bare.import_key.size(), 71u);

    // One source through a link, two sources for one content at two places.
    EXPECT_EQ(identity(t / "via/show.tavik"), bare);
    fs::copy_file(file, t / "films/copy.tavik");
    EXPECT_NE(identity(t / "films/copy.tavik").import_key, bare.import_key);

    t.file("films/show.tavik.meta", R"({"version":2})");
    const LegacySourceIdentity with_sidecar = identity(file);
    EXPECT_EQ(with_sidecar.sidecar_name, "show.tavik.meta");
    EXPECT_EQ(with_sidecar.sidecar_bytes, R"({"version":2})");
    EXPECT_EQ(with_sidecar.sidecar_hash, hash_bytes(R"({"version":2})"));
    EXPECT_NE(with_sidecar.import_key, bare.import_key);
    // A .tavikproj file shares the .tavik.meta sidecar name.
    t.file("films/show.tavikproj", "{}");
    EXPECT_EQ(identity(t / "films/show.tavikproj").sidecar_name, "show.tavik.meta");
}

TEST(LegacySourceIdentity, Refusals) {
    TempTree t;
    const fs::path file = t.file("show.tavik", "x");
    for (const char* sidecar : {"", "not json", "{}"}) {
        t.file("show.tavik.meta", sidecar);
        const auto r = runtime::block_on(legacy_source_identity(file));
        ASSERT_FALSE(r) << sidecar;
        EXPECT_EQ(r.error().code(), "ProjectCorrupted");
        EXPECT_NE(r.error().to_string().find("legacy metadata is invalid and cannot be migrated safely (" +
                                             (t / "show.tavik.meta").native() + "): "),
                  std::string::npos)
            << r.error().to_string();
    }
    fs::remove(t / "show.tavik.meta");

    const auto missing = runtime::block_on(legacy_source_identity(t / "gone.tavik"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().as<error_kind::Io>()->text.find("resolve " + (t / "gone.tavik").native() + ": "), 0u);

    // Beyond the cap, the file is refused before it is read into memory
    // (sparse, so the test writes nothing).
    const fs::path huge = t / "huge.tavik";
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxLegacySourceBytes + 1)), 0);
    ::close(fd);
    const auto big = runtime::block_on(legacy_source_identity(huge));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().as<error_kind::Io>()->text,
              "read legacy " + fs::canonical(huge).native() + ": the file is larger than 256 MiB");

    fs::rename(huge, t / "big.tavik.meta");
    t.file("big.tavik", "x");
    const auto big_sidecar = runtime::block_on(legacy_source_identity(t / "big.tavik"));
    ASSERT_FALSE(big_sidecar);
    EXPECT_EQ(big_sidecar.error().as<error_kind::Io>()->text,
              "read legacy sidecar " + fs::canonical(t / "big.tavik.meta").native() +
                  ": the file is larger than 256 MiB");
}

TEST(CanvasShape, RecognisesUpgradesAndMeasures) {
    const auto tab = R"({"id":"t","title":"T","graph":{"nodes":[],"edges":[],"extra":1}})";
    struct Case {
        std::string text;
        bool v4;
        bool upgradable;
        bool content;
    };
    const std::vector<Case> cases{
        {std::string(R"({"version":4,"activeTabId":"t","tabs":[)") + tab + "]}", true, false, false},
        {R"({"version":4,"activeTabId":"t","tabs":[]})", true, false, false},
        {R"({"version":4.0,"activeTabId":"t","tabs":[]})", false, true, false},
        {std::string(R"({"version":3,"activeTabId":"t","tabs":[)") + tab + "]}", false, true, false},
        {R"({"activeTabId":"t","tabs":[]})", false, true, false},
        {R"({"version":"2","activeTabId":"t","tabs":[]})", false, true, false},
        {R"({"version":5,"activeTabId":"t","tabs":[]})", false, false, false},
        {R"({"version":4,"activeTabId":"t","tabs":[{"id":"t","graph":{"nodes":[],"edges":[]}}]})", false, false,
         false},
        {R"({"version":4,"activeTabId":"t","tabs":[{"id":"t","title":"T","graph":{"nodes":[],"edges":{}}}]})", false,
         false, false},
        {R"({"version":2,"nodes":[{}]})", false, false, true},
        {R"({"deep":[{"x":{"edges":[1]}}]})", false, false, true},
        {R"([])", false, false, false},
    };
    for (const Case& c : cases) {
        const auto v = nlohmann::json::parse(c.text);
        EXPECT_EQ(is_canvas_document(v), c.v4) << c.text;
        const auto up = upgrade_pre_v4_canvas(v);
        EXPECT_EQ(up.has_value(), c.upgradable) << c.text;
        if (up) {
            EXPECT_EQ((*up)["version"], 4) << c.text;
        }
        EXPECT_EQ(canvas_payload_has_content(v), c.content) << c.text;
    }
}

types::ProjectState named_project(const std::string& name) {
    types::ProjectState p;
    p.project_info.name = name;
    return p;
}

Result<state::local_project_repository::WorkspaceAdoption> adopt(const fs::path& root,
                                                                 const std::optional<nlohmann::json>& over = {}) {
    const types::ProjectState project = named_project("Film");
    return runtime::block_on(build_workspace_adoption_with_canvas(
        over, *utils::Uuid::parse("90000000-0000-4000-8000-000000000009"), root, project));
}

TEST(WorkspaceAdoption, TimelineFirstThenTheFoldersCanvas) {
    TempTree t;
    const fs::path root = t.dir("film");
    const auto plain = adopt(root);
    ASSERT_TRUE(plain) << error_text(plain);
    ASSERT_EQ(plain->documents.size(), 1u);
    EXPECT_EQ(plain->documents[0].kind, types::project_model::DocumentKind::Timeline);
    EXPECT_EQ(plain->documents[0].schema_version, 1u);
    // The timeline comes as the canonical text of its tree, never as the tree.
    EXPECT_EQ(plain->documents[0].snapshot_text,
              json::to_canonical_json(timeline_persistence(named_project("Film"))->snapshot).value());
    EXPECT_TRUE(plain->documents[0].snapshot.is_null());
    EXPECT_EQ(plain->documents[0].content_hash, hash_bytes(plain->documents[0].snapshot_text));
    EXPECT_EQ(plain->project.display_name, "Film");
    EXPECT_EQ(plain->project.id.to_string(), "90000000-0000-4000-8000-000000000009");
    EXPECT_EQ(plain->workspace_path, root);
    EXPECT_TRUE(plain->project.last_opened_at.has_value());
    const auto again = adopt(root);
    EXPECT_NE(again->documents[0].document_id, plain->documents[0].document_id);
    EXPECT_EQ(again->documents[0].content_hash, plain->documents[0].content_hash);

    const std::string good_v3 = R"({"version":3,"activeTabId":"t","tabs":[]})";
    struct Case {
        std::string file;
        int documents;  // -1: refused
        std::string refusal;
        std::string event;
    };
    const std::string unrecognized = "legacy Canvas payload has an unrecognized shape: ";
    const std::vector<Case> cases{
        {R"({"version":4,"activeTabId":"t","tabs":[],"keep":{"a":1}})", 2, "", ""},
        {good_v3, 2, "", "upgrading pre-v4 Canvas payload to v4"},
        {R"({"nodes":[]})", 1, "", "dropping empty pre-v4 Canvas payload"},
        {R"({"version":2})", 1, "", "dropping empty pre-v4 Canvas payload"},
        {R"({"version":2,"nodes":[{}]})", -1, unrecognized, ""},
        {R"({"version":5})", -1, unrecognized, ""},
        {R"({"version":4})", -1, unrecognized, ""},
        {"{broken", -1, "", ""},
    };
    const fs::path canvas_file = root / ".tavik/ai-studio/space-graph.json";
    for (const Case& c : cases) {
        t.file("film/.tavik/ai-studio/space-graph.json", c.file);
        log::Capture capture;
        const auto r = adopt(root);
        if (c.documents < 0) {
            ASSERT_FALSE(r) << c.file;
            if (!c.refusal.empty()) {
                EXPECT_EQ(r.error().to_string(), "Project corrupted: " + c.refusal + canvas_file.native());
            } else {
                EXPECT_EQ(r.error().code(), "Serialization") << c.file;
            }
            continue;
        }
        ASSERT_TRUE(r) << c.file << ": " << error_text(r);
        ASSERT_EQ(r->documents.size(), static_cast<std::size_t>(c.documents)) << c.file;
        if (c.documents == 2) {
            const auto& canvas = r->documents[1];
            EXPECT_EQ(canvas.kind, types::project_model::DocumentKind::Canvas);
            EXPECT_EQ(canvas.schema_version, 4u);
            EXPECT_EQ(canvas.snapshot["version"], 4);
            EXPECT_EQ(canvas.content_hash, hash_json(canvas.snapshot).value());
        }
        if (!c.event.empty()) {
            const auto events = capture.with_message(c.event);
            ASSERT_EQ(events.size(), 1u) << c.file;
            EXPECT_EQ(events[0].field("path"), canvas_file.native());
        }
    }

    // An override is used as given, never upgraded, and the file is not read.
    const auto v4 = nlohmann::json::parse(R"({"version":4,"activeTabId":"o","tabs":[]})");
    const auto with_override = adopt(root, v4);  // the file on disk is broken now
    ASSERT_TRUE(with_override) << error_text(with_override);
    EXPECT_EQ(with_override->documents.at(1).snapshot, v4);
    t.file("film/.tavik/ai-studio/space-graph.json", R"({"version":4,"activeTabId":"t","tabs":[]})");
    const auto old_override = adopt(root, nlohmann::json::parse(good_v3));
    ASSERT_FALSE(old_override);
    EXPECT_EQ(old_override.error().to_string(), "Project corrupted: Canvas override has an unrecognized shape");
}

}  // namespace
}  // namespace tavik::commands::project
