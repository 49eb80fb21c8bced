#pragma once
// The sqlite3 command-line program as the oracle of the repository tests:
// statements run in a process of their own, outside the code under test.

#include <filesystem>
#include <optional>
#include <string>

#include "support/shell_command.hpp"

namespace tavik::test {

// The output of `sqlite3 -batch <db> <sql>` ("|"-separated columns, one row
// a line), its error messages included; nothing when it could not run.
inline std::optional<std::string> sqlite_cli(const std::filesystem::path& db, const std::string& sql) {
    return shell_output("sqlite3 -batch " + shell_quote(db.string()) + " " + shell_quote(sql) + " 2>&1; true");
}

// Runs a script file against `db`; false when sqlite3 failed.
inline bool sqlite_cli_script(const std::filesystem::path& db, const std::filesystem::path& script) {
    return shell_output("sqlite3 -batch -bail " + shell_quote(db.string()) + " < " + shell_quote(script.string()))
        .has_value();
}

}  // namespace tavik::test
