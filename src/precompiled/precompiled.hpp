// The model's headers and those of the application state and the commands,
// for the layers from the state up and for the tests
// (cmake/PrecompiledHeaders.cmake).
#pragma once

#include "precompiled_model.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
