#pragma once
// The spatial records: dimension values, the clip transform with its
// position, scale and crop, and the colour grade with its parts.

#include "types/spatial/dimension.hpp"
#include "types/spatial/transform.hpp"
