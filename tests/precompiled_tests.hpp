// The back end's precompiled headers and the test framework's, for the
// back end's test program (cmake/PrecompiledHeaders.cmake).
#pragma once

#include "support/build_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "precompiled/precompiled.hpp"
