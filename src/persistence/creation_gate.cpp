#include "persistence/creation_gate.hpp"

namespace tavik::commands::project {

runtime::AsyncMutex& create_local_project_gate() {
    static runtime::AsyncMutex gate;
    return gate;
}

}  // namespace tavik::commands::project
