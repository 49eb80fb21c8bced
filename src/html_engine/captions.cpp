#include "html_engine/captions.hpp"

#include "utils/log.hpp"

namespace tavik::html_engine {

namespace {
constexpr std::string_view kLogTarget = "tavik_app_lib::html_engine::captions";
}

bool wait_for_fonts(Composition& composition) {
    auto value = composition.evaluate("window.__tavikFontsReady || Promise.resolve(true)",
                                      std::chrono::seconds(30));
    if (value && *value == "true") return true;
    log::warn(kLogTarget, "HTML engine could not load imported fonts",
              {{"result", value ? *value : value.error().to_string()}});
    return false;
}

}  // namespace tavik::html_engine
