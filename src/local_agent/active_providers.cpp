#include "local_agent/active_providers.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace tavik::local_agent {

namespace {

struct ActiveEntry {
    LocalProvider provider;
    unsigned long long generation;
};

struct ActiveProviders {
    std::mutex mutex;
    std::map<std::string, ActiveEntry, std::less<>> sessions;
    unsigned long long next_generation = 1;
};

ActiveProviders& ACTIVE_PROVIDERS() {
    static ActiveProviders providers;
    return providers;
}

}  // namespace

ProviderGuard::ProviderGuard(std::string session_id, LocalProvider provider) : session_id_(std::move(session_id)) {
    auto& active = ACTIVE_PROVIDERS();
    std::lock_guard lock(active.mutex);
    generation_ = active.next_generation++;
    active.sessions.insert_or_assign(session_id_, ActiveEntry{provider, generation_});
}

ProviderGuard::~ProviderGuard() {
    auto& active = ACTIVE_PROVIDERS();
    std::lock_guard lock(active.mutex);
    // A later turn of the same session owns the entry now: leave it.
    if (auto it = active.sessions.find(session_id_); it != active.sessions.end() && it->second.generation == generation_) {
        active.sessions.erase(it);
    }
}

std::optional<LocalProvider> provider_for_session(std::string_view session_id) {
    auto& active = ACTIVE_PROVIDERS();
    std::lock_guard lock(active.mutex);
    auto it = active.sessions.find(session_id);
    if (it == active.sessions.end()) return std::nullopt;
    return it->second.provider;
}

}  // namespace tavik::local_agent
