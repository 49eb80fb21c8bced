#include "previz_shot/page_runtime.hpp"

namespace tavik::previz_shot {

std::string_view page_runtime() {
    return "window.__tavikReady=Promise.reject(new Error(\"previz shot: runtime not built yet\"));"
           "window.__tavikReady.catch(function(){});";
}

}  // namespace tavik::previz_shot
