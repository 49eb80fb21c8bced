#include "utils/named_thread.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace tavik::mlt_engine::session {

std::string kernel_thread_name(std::string_view name) {
    constexpr std::size_t kKernelLimit = 15;
    if (name.size() <= kKernelLimit) return std::string(name);
    std::size_t cut = kKernelLimit;
    // Back off continuation bytes so the cut falls between characters.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
    pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

std::expected<std::thread, std::string> spawn_named_thread(std::string_view name, std::function<void()> body) {
    try {
        return std::thread([name = std::string(name), body = std::move(body)] {
            set_current_thread_name(name);
            body();
        });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace tavik::mlt_engine::session
