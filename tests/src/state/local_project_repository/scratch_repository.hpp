#pragma once
// A repository in a private scratch folder with one registered project, and
// the two ways tests reach its rows: statements on the repository's own
// connection, and the sqlite3 program as an outside reader.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "state/local_project_repository/mod.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"

namespace tavik::state::local_project_repository::test {

class ScratchRepository {
public:
    explicit ScratchRepository(const std::string& tag) : scratch_(tag) {
        auto opened = initialize_sqlite(scratch_.path() / "data");
        if (opened) repo_ = *opened;
        else error_ = opened.error().to_string();
    }

    // Empty when the repository opened.
    const std::string& open_error() const { return error_; }
    SqliteProjectRepository& repo() { return *repo_; }
    const std::filesystem::path& root() const { return scratch_.path(); }

    // Registers a project at a fresh folder of the scratch area.
    types::project_model::ProjectId add_project(const std::string& id_text, const std::string& name) {
        using namespace std::chrono;
        auto id = types::project_model::ProjectId::parse(id_text).value();
        auto folder = scratch_.path() / ("project-" + id_text);
        std::filesystem::create_directories(folder);
        types::project_model::ProjectRecord record;
        record.id = id;
        record.display_name = name;
        record.created_at = json::UtcDateTime(seconds(1'700'000'000));
        record.modified_at = json::UtcDateTime(seconds(1'700'000'100));
        auto registered = repo_->register_project(record, folder);
        EXPECT_TRUE(registered) << registered.error().to_string();
        return id;
    }

    // Statements without parameters on the repository's connection.
    void exec(const std::string& statements) {
        auto r = repo_->with_connection([&](const sqlite::Connection& c) { return c.exec(statements); });
        ASSERT_TRUE(r) << r.error().to_string() << "\n" << statements;
    }

    // Rows as the sqlite3 program prints them ("|" between columns).
    std::string sql(const std::string& statements) const {
        return tavik::test::sqlite_cli(scratch_.path() / "data" / "projects.sqlite3", statements)
            .value_or("<sqlite3 failed>");
    }

private:
    tavik::test::ScratchDir scratch_;
    std::shared_ptr<SqliteProjectRepository> repo_;
    std::string error_;
};

}  // namespace tavik::state::local_project_repository::test
