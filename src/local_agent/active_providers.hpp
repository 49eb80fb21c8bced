#pragma once
// Which local agent runs each chat session's turn right now. A local turn
// registers its session for as long as it runs (the guard's lifetime), so
// that tools executing for that session can tell which provider asked.

#include <optional>
#include <string>
#include <string_view>

#include "local_agent/local_provider.hpp"

namespace tavik::local_agent {

// Holds one session's entry; dropping it removes the entry. Registering a
// session again replaces its provider, and the older guard then removes
// nothing.
class ProviderGuard {
public:
    ProviderGuard(std::string session_id, LocalProvider provider);
    ~ProviderGuard();
    ProviderGuard(const ProviderGuard&) = delete;
    ProviderGuard& operator=(const ProviderGuard&) = delete;

private:
    std::string session_id_;
    unsigned long long generation_;
};

// The provider registered for `session_id`, or none.
std::optional<LocalProvider> provider_for_session(std::string_view session_id);

}  // namespace tavik::local_agent
