#pragma once
// What the server command sources share: the client argument every command
// reads from the managed state, and the shapes of their answers.

#include <expected>
#include <memory>
#include <string>

#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"

namespace tavik::commands::server {

using ClientRef = std::shared_ptr<tavik::server::TavikServerClient>;
template <class T>
using Answered = runtime::Task<std::expected<T, std::string>>;

inline auto client_arg() { return ipc::arg::state<tavik::server::TavikServerClient>("serverClient"); }

}  // namespace tavik::commands::server
