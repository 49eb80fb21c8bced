#include "run.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "args.hpp"
#include "result.hpp"
#include "sessions.hpp"
#include "tools.hpp"
#include "utils/debug_quote.hpp"
#include "utils/json/value.hpp"

namespace tavik::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHelp =
    "tavik — drive Tavik from the command line. Every command below prints one JSON object.\n"
    "\n"
    "  tavik projects                     the projects on this computer: id, name, folder, and who has each open\n"
    "  tavik open <project-id|folder> [--purpose \"<request>\"]   start a session in a project\n"
    "  tavik new \"<name>\" [--size 1080x1920] [--fps 30] [--purpose \"<request>\"]   start a new project\n"
    "  tavik tools [word]                 list this session's tools and the keys each takes\n"
    "  tavik help <tool>                  a tool's flags, types, fields and an example\n"
    "  tavik <tool> --flag value ...      run a tool, e.g. tavik look_at_sequence --times-tc 00:00:05:00\n"
    "  tavik call <tool> '<json>'         run a tool with raw JSON arguments, sent as written: use the\n"
    "                                     tool's own keys (tavik help <tool>), not another tool's\n"
    "  tavik approve <card> | reject <card>   answer a card a call waits on, as its Run or Reject would\n"
    "                                     (a staged edit's card: approve applies it;\n"
    "                                     a node a run left waiting: approve presses its Run;\n"
    "                                     a node showing a finished draft: approve finalizes it at 1080p)\n"
    "  tavik close --summary \"<what>\"     save the project and end the session; the summary is kept in\n"
    "                                     the project's chat (--no-save ends it without saving)\n"
    "  tavik status                       the app and its open sessions\n"
    "\n"
    "For open/new, pass the user's request as --purpose. It becomes the opening message in the project's chat.\n"
    "open/new start Tavik in the background if needed and print a briefing file: read it first. It is what Tavik "
    "hands its own agent —\n"
    "how the tools work together, and the project as it is now (ids, tracks, media).\n"
    "When the request asks for an edit, apply it with the project tools, inspect the result, and save with tavik "
    "close.\n"
    "Video times are timecodes HH:MM:SS:FF on the sequence's own frames.\n"
    "Pictures a tool returns are saved as files; open the paths in images before judging what the tool saw.\n"
    "Use TAVIK_OUT_DIR to choose where they are saved.\n"
    "--session <id> (or TAVIK_SESSION) picks a session other than the last opened.\n"
    "A Tavik that tavik started quits a couple of minutes after its last session closes.\n"
    "Exit codes: 0 ok · 1 the tool refused or failed (read error and the fields beside it) · 2 usage · 3 Tavik "
    "unreachable\n"
    "· 4 the call needs approval or a prerequisite (read status and next).";

std::string tool_name(std::string_view typed) {
    std::string out(typed);
    for (char& c : out) {
        if (c == '-') c = '_';
    }
    return out;
}

std::optional<std::uint32_t> whole_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Outcome<nlohmann::json> record_value(const auto& record) {
    auto value = json::to_value(record);
    if (!value) return std::unexpected(Failure::local(value.error().to_string()));
    return std::move(*value);
}

Outcome<Printed> call_by_json(const App& app, const std::vector<std::string>& args,
                              const std::optional<std::string>& session_id) {
    if (args.size() < 2) return std::unexpected(Failure::usage("call needs a tool name", "tavik call <tool> '<json>'"));
    const std::string tool = tool_name(args[1]);
    auto arguments = json::from_text<nlohmann::json>(args.size() > 2 ? std::string_view(args[2]) : "{}");
    if (!arguments || !arguments->is_object()) {
        return std::unexpected(Failure::usage("arguments must be a JSON object",
                                              "tavik call <tool> '{\"key\":\"value\"}'"));
    }
    return call_tool(app.data_dir, tool, *arguments, session_id);
}

Outcome<Printed> call_by_flags(const App& app, const std::vector<std::string>& args,
                               const std::optional<std::string>& session_id) {
    const std::string tool = tool_name(args[0]);
    auto picked = Sessions::load(app.data_dir).pick(session_id);
    if (!picked) return std::unexpected(std::move(picked).error());
    auto listed = list(picked->second);
    if (!listed) return std::unexpected(std::move(listed).error());
    const nlohmann::json* found = nullptr;
    for (const auto& candidate : *listed) {
        if (candidate.is_object() && candidate.contains("name") && candidate["name"] == tool) {
            found = &candidate;
            break;
        }
    }
    if (found == nullptr) {
        return std::unexpected(Failure::usage("no tool named " + tool + " in this session", "tavik tools [word]"));
    }
    const nlohmann::json schema = found->contains("inputSchema") ? (*found)["inputSchema"] : nlohmann::json::object();
    const std::vector<std::string> words(args.begin() + 1, args.end());
    auto arguments = args::arguments(tool, schema, words);
    if (!arguments) return std::unexpected(Failure::usage(arguments.error().message, arguments.error().hint));
    auto result = session::mcp(picked->second, "tools/call", {{"name", tool}, {"arguments", *arguments}});
    if (!result) return std::unexpected(std::move(result).error());
    return tool_result(tool, *result);
}

}  // namespace

std::string_view help_text() { return kHelp; }

Outcome<Printed> projects(const App& app) {
    auto endpoint = app.endpoint();
    if (!endpoint) return std::unexpected(std::move(endpoint).error());
    auto result = app::call(*endpoint, "projects", nlohmann::json::object());
    if (!result) return std::unexpected(std::move(result).error());
    return Printed{{{"ok", true},
                    {"projects", *result},
                    {"next", "tavik open <project_id|folder> — one open_by a user is theirs until they close it"}},
                   0};
}

Outcome<Printed> status(const App& app) {
    auto endpoint = app.endpoint();
    if (!endpoint) return std::unexpected(std::move(endpoint).error());
    auto result = app::call(*endpoint, "status", nlohmann::json::object());
    if (!result) return std::unexpected(std::move(result).error());
    return Printed{{{"ok", true}, {"status", *result}}, 0};
}

Outcome<Printed> open_session(const App& app, std::string_view command, std::vector<std::string> args) {
    const std::string purpose = take_flag(args, "--purpose").value_or("Command-line session");
    control::NewProject made;
    if (command == "new") {
        if (auto size = take_flag(args, "--size")) {
            const std::size_t x = size->find('x');
            std::optional<std::uint32_t> width;
            std::optional<std::uint32_t> height;
            if (x != std::string::npos) {
                width = whole_u32(std::string_view(*size).substr(0, x));
                height = whole_u32(std::string_view(*size).substr(x + 1));
            }
            if (!width || !height) {
                return std::unexpected(Failure::usage("--size " + utils::debug_quoted(*size) + " is not WIDTHxHEIGHT",
                                                      "tavik new \"<name>\" --size 1080x1920"));
            }
            made.width = width;
            made.height = height;
        }
        if (auto fps = take_flag(args, "--fps")) {
            auto rate = whole_u32(*fps);
            if (!rate) {
                return std::unexpected(Failure::usage("--fps " + utils::debug_quoted(*fps) + " is not a whole number",
                                                      "tavik new \"<name>\" --fps 30"));
            }
            made.fps = rate;
        }
    }
    if (args.empty()) {
        return std::unexpected(
            Failure::usage("which project?", "tavik open <project-id|folder>   or   tavik new \"<name>\""));
    }
    control::ProjectRef project;
    if (command == "new") {
        made.name = args[0];
        project.kind = std::move(made);
    } else {
        struct stat info{};
        if (::stat(args[0].c_str(), &info) == 0) {
            std::error_code error;
            const fs::path canonical = fs::canonical(args[0], error);
            if (error) return std::unexpected(Failure::local(error.message()));
            project.kind = control::ProjectRef::Path{canonical.string()};
        } else {
            project.kind = control::ProjectRef::Id{args[0]};
        }
    }

    auto endpoint = app.endpoint();
    if (!endpoint) return std::unexpected(std::move(endpoint).error());
    auto params = record_value(control::SessionStart{std::move(project), purpose});
    if (!params) return std::unexpected(std::move(params).error());
    auto result = app::call(*endpoint, "session.start", *params);
    if (!result) return std::unexpected(std::move(result).error());
    auto started = json::from_value<control::SessionStarted>(*result);
    if (!started) {
        return std::unexpected(Failure::local("unexpected session.start answer: " + started.error().to_string()));
    }

    Sessions registry = Sessions::load(app.data_dir);
    registry.remember(started->session_id, Saved{started->mcp_url, started->project_id});
    if (auto saved = registry.save(app.data_dir); !saved) return std::unexpected(std::move(saved).error());

    auto dir = out_dir();
    if (!dir) return std::unexpected(Failure::local("could not save the briefing: " + dir.error()));
    const fs::path briefing = *dir / ("session-" + started->session_id + "-briefing.md");
    // The id comes from the application; a name that leaves the folder is
    // not written.
    if (briefing.filename().string() != "session-" + started->session_id + "-briefing.md") {
        return std::unexpected(Failure::local("could not save the briefing: the session id is not a file name"));
    }
    if (auto written = write_out_file(briefing, started->briefing); !written) {
        return std::unexpected(Failure::local("could not save the briefing: " + written.error()));
    }
    return Printed{{{"ok", true},
                    {"session_id", started->session_id},
                    {"project_id", started->project_id},
                    {"briefing", briefing.string()},
                    {"next", "read the briefing, then tavik tools"}},
                   0};
}

Outcome<Printed> answer_card(const App& app, std::string_view command, const std::vector<std::string>& args,
                             const std::optional<std::string>& session_id) {
    if (args.empty()) {
        return std::unexpected(Failure::usage(
            "which card?",
            "tavik " + std::string(command) + " <card>   — the card of a call that printed waiting_for_approval"));
    }
    const std::string& card = args[0];
    auto picked = Sessions::load(app.data_dir).pick(session_id);
    if (!picked) return std::unexpected(std::move(picked).error());
    auto endpoint = app.endpoint();
    if (!endpoint) return std::unexpected(std::move(endpoint).error());
    const bool approve = command == "approve";
    auto params = record_value(control::CardAnswer{picked->first, card, approve});
    if (!params) return std::unexpected(std::move(params).error());
    auto result = app::call(*endpoint, "card.answer", *params);
    if (!result) return std::unexpected(std::move(result).error());
    return Printed{{{"ok", true},
                    {"card", card},
                    {"approved", approve},
                    {"next", "a call's card: run the same command again for its result; a node: tavik "
                             "get_task_status --node-ids " + card}},
                   0};
}

Outcome<Printed> close(const App& app, std::vector<std::string> args, const std::optional<std::string>& session_id) {
    const std::string summary = take_flag(args, "--summary").value_or("");
    bool no_save = false;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == "--no-save") {
            no_save = true;
            args.erase(it);
            break;
        }
    }
    Sessions registry = Sessions::load(app.data_dir);
    auto picked = registry.pick(session_id);
    if (!picked) return std::unexpected(std::move(picked).error());
    if (!no_save) {
        auto saved = session::mcp(picked->second, "tools/call",
                                  {{"name", "save_project"}, {"arguments", nlohmann::json::object()}});
        if (!saved) return std::unexpected(std::move(saved).error());
        Printed result = tool_result("save_project", *saved);
        if (result.code != 0) {
            nlohmann::json error = result.object.is_object() && result.object.contains("error")
                                       ? result.object["error"]
                                       : nlohmann::json(nullptr);
            return Printed{{{"ok", false},
                            {"error", std::move(error)},
                            {"hint", "the session is still open: fix what save_project says, or end it unsaved "
                                     "with tavik close --no-save"}},
                           result.code};
        }
    }
    auto endpoint = app.endpoint();
    if (!endpoint) return std::unexpected(std::move(endpoint).error());
    auto params = record_value(control::SessionEnd{picked->first, summary});
    if (!params) return std::unexpected(std::move(params).error());
    auto ended = app::call(*endpoint, "session.end", *params);
    if (!ended) return std::unexpected(std::move(ended).error());
    registry.forget(picked->first);
    if (auto saved = registry.save(app.data_dir); !saved) return std::unexpected(std::move(saved).error());
    return Printed{{{"ok", true}, {"closed", picked->first}, {"saved", !no_save}}, 0};
}

Outcome<Printed> run(std::vector<std::string> args, const std::optional<std::string>& session_id) {
    if (args.empty()) return std::unexpected(Failure::usage("no command", "tavik --help"));
    auto app = App::from_env();
    if (!app) return std::unexpected(std::move(app).error());
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "projects") return projects(*app);
    if (command == "status") return status(*app);
    if (command == "open" || command == "new") return open_session(*app, command, rest);
    if (command == "approve" || command == "reject") return answer_card(*app, command, rest, session_id);
    if (command == "close") return close(*app, rest, session_id);
    if (command == "tools") {
        return tools(app->data_dir, rest.empty() ? std::nullopt : std::optional(rest[0]), session_id);
    }
    if (command == "help") {
        if (rest.empty()) return std::unexpected(Failure::usage("help needs a tool name", "tavik help <tool>"));
        return help(app->data_dir, tool_name(rest[0]), session_id);
    }
    if (command == "call") return call_by_json(*app, args, session_id);
    return call_by_flags(*app, args, session_id);
}

int main_entry(std::vector<std::string> args) {
    if (args.empty() || (args.size() == 1 && (args[0] == "-h" || args[0] == "help" || args[0] == "--help"))) {
        const std::string text = std::string(kHelp) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    std::optional<std::string> session_id = take_flag(args, "--session");
    if (!session_id) {
        if (const char* from_env = std::getenv("TAVIK_SESSION"); from_env != nullptr) session_id = from_env;
    }
    auto outcome = run(std::move(args), session_id);
    if (!outcome) {
        print(outcome.error().printed());
        return outcome.error().code;
    }
    print(outcome->object);
    return outcome->code;
}

}  // namespace tavik::cli
