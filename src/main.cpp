#include <string>
#include <vector>

#include "app/lib.hpp"
#include "platform/gtk/gtk_app.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (const auto mode = tavik::entry_mode(args); mode != tavik::EntryMode::application) {
        return tavik::run_one_shot(mode);
    }
    return tavik::run(std::move(args), &tavik::platform::gtk::run_app);
}
