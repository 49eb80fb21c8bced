// The generator of the command table, the rows and the page's wrappers
// (cmake/gen_command_table.py) run on small lists: a line it cannot turn into
// a row stops the build with the line and the reason, and a good line turns
// into the row and the wrapper it declares.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::ipc {
namespace {

const std::string kGeneratorListHeader = "@condition\tnative_preview\tyes\tbuilt\npath\tmode\towner\tcondition\targs\tanswer\tfailure\tpage_answer\n";

struct GeneratorRun {
    int status = -1;
    std::string output;
};

std::string generator_script() { return std::string(TAVIK_TEST_DATA_DIR) + "/../../cmake/gen_command_table.py"; }

std::string read_generated(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the generator in one of its forms on a list of `lines` below the header.
GeneratorRun run_generator(const test::ScratchDir& dir, const std::string& lines, const std::string& form) {
    const auto list = dir.path() / "commands.tsv";
    std::ofstream(list) << kGeneratorListHeader << lines;
    std::string command = "python3 '" + generator_script() + "' ";
    if (form == "page") {
        command += "--page '" + list.string() + "' '" + (dir.path() / "commands.gen.ts").string() + "'";
    } else {
        command += "'" + list.string() + "' '" + (dir.path() / "table.cpp").string() + "' '" +
                   (dir.path() / "rows.cpp").string() + "'";
    }
    GeneratorRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    run.status = ::pclose(pipe);
    return run;
}

TEST(CommandListGenerator, ALineItCannotReadStopsTheBuildNamingTheLineAndTheReason) {
    test::ScratchDir dir("command-list");
    ASSERT_FALSE(dir.path().empty());
    const std::string twelve = "a:string, b:string, c:string, d:string, e:string, f:string, g:string, h:string, "
                               "i:string, j:string, k:string, l:string";
    const struct {
        std::string args, answer, failure, page, form, message;
    } cases[] = {
        {"title:text", "null", "message", "-", "cpp",
         "commands.tsv:3: unknown argument kind 'text' for 'title' (one of string, boolean,"},
        {"settings:record", "null", "message", "-", "cpp",
         "commands.tsv:3: argument 'settings' of kind record names no type: record(Type)"},
        {"title:string(Title)", "null", "message", "-", "cpp",
         "commands.tsv:3: argument 'title' of kind string takes no type"},
        {"title:string, title?:string", "null", "message", "-", "cpp", "commands.tsv:3: argument 'title' is read twice"},
        {"title_text:string", "null", "message", "-", "cpp",
         "commands.tsv:3: argument key 'title_text' is not lower camel case"},
        {"title string", "null", "message", "-", "cpp", "commands.tsv:3: cannot read the argument 'title string'"},
        {"title:string", "text", "message", "-", "cpp", "commands.tsv:3: unknown answer form 'text'"},
        {"title:string", "null", "error", "-", "cpp", "commands.tsv:3: unknown failure form 'error'"},
        {"title:string", "-", "-", "-", "cpp",
         "commands.tsv:3: a command without an answer form declares no arguments and no failure form"},
        {twelve, "null", "message", "-", "cpp", "commands.tsv:3: 12 arguments; a row holds at most 11"},
        {"title:string", "json", "message", "Title[]", "page",
         "set_title: the page type Title is not one the generator knows the module of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.answer + " " + c.failure + " " + c.page);
        const GeneratorRun run = run_generator(
            dir, "commands::set_title\tsync\tOwner\t-\t" + c.args + "\t" + c.answer + "\t" + c.failure + "\t" + c.page + "\n",
            c.form);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

TEST(CommandListGenerator, ALineTurnsIntoItsRowAndItsPageWrapper) {
    test::ScratchDir dir("command-list");
    ASSERT_FALSE(dir.path().empty());
    const std::string lines =
        "commands::edit_sequence\tasync\tOwner\t-\tstate:session, command:record(EditCommand), "
        "transient?:boolean, sequenceId?:uuid, coordinator:managed(UpdateLifecycleCoordinator)\tvalue\ttavik_error\tEditResult\n"
        "commands::get_thumbnail\tasync\tOwner\t-\t-\t-\t-\tUint8Array\n"
        "commands::app_started_at\tsync\tOwner\t-\tapp:app\tbare\tnever\t-\n"
        "commands::settle_launch\tsync\tOwner\tnot native_preview\terror?:string\tnull\tmessage\tnull\n";
    GeneratorRun run = run_generator(dir, lines, "cpp");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string rows = read_generated(dir.path() / "rows.cpp");
    EXPECT_NE(rows.find("kCommandRows[2] = {"), std::string::npos) << rows;
    EXPECT_NE(rows.find(R"({"edit_sequence", CommandMode::async, {{"state", ArgKind::session, false, ""}, )"
                        R"({"command", ArgKind::record, false, "EditCommand"}, {"transient", ArgKind::boolean, true, ""}, )"
                        R"({"sequenceId", ArgKind::uuid, true, ""}, )"
                        R"({"coordinator", ArgKind::managed, false, "UpdateLifecycleCoordinator"}}, )"
                        R"(AnswerForm::value, FailureForm::tavik_error},)"),
              std::string::npos)
        << rows;
    EXPECT_NE(rows.find(R"({"app_started_at", CommandMode::sync, {{"app", ArgKind::app, false, ""}}, )"
                        R"(AnswerForm::bare, FailureForm::never},)"),
              std::string::npos)
        << rows;

    run = run_generator(dir, lines, "page");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string page = read_generated(dir.path() / "commands.gen.ts");
    for (const std::string wrapper : {
             R"(  editSequence: (args: { command: EditCommand; transient?: boolean | null; sequenceId?: Uuid | null }) => invoke<EditResult>("edit_sequence", args),)",
             R"(  getThumbnail: (args?: InvokeArgs) => invoke<Uint8Array>("get_thumbnail", args),)",
             R"(  appStartedAt: () => invoke<unknown>("app_started_at"),)",
         }) {
        EXPECT_NE(page.find(wrapper + "\n"), std::string::npos) << wrapper << "\n" << page;
    }
    // A command this build leaves out has no wrapper.
    EXPECT_EQ(page.find("settleLaunch"), std::string::npos) << page;
    EXPECT_NE(page.find(R"(import type { EditResult, Uuid } from "./records";)"), std::string::npos) << page;
    EXPECT_NE(page.find(R"(import type { EditCommand } from "./editCommands.gen";)"), std::string::npos) << page;
}

}  // namespace
}  // namespace tavik::ipc
