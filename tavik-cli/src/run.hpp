#pragma once
// The command line of `tavik`: help, the session option, the dispatch table
// and the commands that talk to the application's control endpoint.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "failure.hpp"

namespace tavik::cli {

// The help text, without a final newline.
std::string_view help_text();

Outcome<Printed> run(std::vector<std::string> args, const std::optional<std::string>& session_id);

// The whole program: prints one JSON object (or the help) and answers the
// exit code.
int main_entry(std::vector<std::string> args);

// The commands of the control endpoint, with their arguments after the
// command word.
Outcome<Printed> projects(const App& app);
Outcome<Printed> status(const App& app);
Outcome<Printed> open_session(const App& app, std::string_view command, std::vector<std::string> args);
Outcome<Printed> answer_card(const App& app, std::string_view command, const std::vector<std::string>& args,
                             const std::optional<std::string>& session_id);
Outcome<Printed> close(const App& app, std::vector<std::string> args, const std::optional<std::string>& session_id);

}  // namespace tavik::cli
