// The core headers and the project records, for the layers from the records
// up to the preview (cmake/PrecompiledHeaders.cmake).
#pragma once

#include "precompiled_core.hpp"
#include "types/project.hpp"
