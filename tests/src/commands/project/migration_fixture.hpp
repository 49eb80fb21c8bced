#pragma once
// A window with its own catalogue and managed projects folder, the
// migration commands bound, and project folders made on disk by the
// application's own scaffold, with media around them.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "commands/project/bulk_migration.hpp"
#include "persistence/open/initialize.hpp"
#include "persistence/project_id.hpp"
#include "creation_fixture.hpp"
#include "support/file_text.hpp"
#include "support/shell_command.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::testing {

class MigrationFixture : public CreationFixture {
protected:
    void SetUp() override {
        CreationFixture::SetUp();
        auto bound = register_migration_commands(dispatcher_);
        ASSERT_TRUE(bound) << bound.error().to_string();
    }

    fs::path managed() const { return videos() / "Tavik"; }
    std::shared_ptr<state::LocalProjectCatalog::Repository> repository() const {
        return *catalog_->current().repository();
    }

    // A split workspace scaffold at `folder`, canonical.
    fs::path make_workspace(const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        auto made = runtime::block_on(initialize_workspace(folder, name));
        EXPECT_TRUE(made) << made.error().to_string();
        return fs::canonical(folder);
    }
    // Gives the workspace `id` in its meta.json.
    void set_project_id(const fs::path& root, const std::string& name, const std::string& id) {
        auto meta = initial_meta_json(name, id, std::nullopt);
        ASSERT_TRUE(meta);
        write(root / ".tavik" / "meta.json", *meta);
    }
    void register_at(const std::string& id, const std::string& name, const fs::path& folder) {
        types::project_model::ProjectRecord record;
        record.id = *types::project_model::ProjectId::parse(id);
        record.display_name = name;
        record.created_at = record.modified_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
        ASSERT_TRUE(repository()->register_project(record, folder));
    }

    static void write(const fs::path& path, const std::string& bytes) { test::write_text(path, bytes); }
    // Sets the file's modification time to a fixed moment with nanoseconds,
    // so that a copy that does not keep it shows.
    static void age(const fs::path& path, long seconds = 1500000000, long nanos = 123456789) {
        const struct ::timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    // Media beside the `.tavik` folder: small files in folders and one
    // larger one, all aged.
    void add_media(const fs::path& root) {
        write(root / "footage" / "a.mov", std::string(4096, 'a'));
        write(root / "footage" / "day 2" / "b.wav", "bbbb");
        write(root / "big.bin", std::string(1 << 20, 'z'));
        write(root / "notes.txt", "take 3 was best\n");
        for (const char* file : {"footage/a.mov", "footage/day 2/b.wav", "big.bin", "notes.txt"}) age(root / file);
    }

    static std::string sh(const std::string& command) { return test::shell_output(command).value_or("<failed>"); }
    static std::string q(const fs::path& path) { return test::shell_quote(path.string()); }
    // "name mtime-with-nanoseconds" of every file below `root` outside .tavik.
    static std::string mtimes(const fs::path& root) {
        return sh("cd " + q(root) + " && find . -path ./.tavik -prune -o -type f -printf '%P %T@\\n' | LC_ALL=C sort");
    }
    // The hidden staging folders left in the managed folder.
    std::string staging_left() const {
        return sh("find " + q(managed()) + " -maxdepth 1 -name '.*tavik-import-*' 2>/dev/null");
    }
};

}  // namespace tavik::commands::project::testing
