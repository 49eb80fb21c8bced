#include "dev_qa.hpp"

#include "ipc/bind.hpp"

namespace tavik::dev_qa {

Result<void> dev_qa_read(const ipc::CallingWindow&) {
    return std::unexpected(TavikError::io(std::string(kDevelopmentOnly)));
}

Result<void> dev_qa_quit(const ipc::CallingWindow&) {
    return std::unexpected(TavikError::io(std::string(kDevelopmentOnly)));
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto read = ipc::bind_command(dispatcher, "dev_qa_read", &dev_qa_read,
                                      ipc::arg::window("window"));
        !read) {
        return read;
    }
    return ipc::bind_command(dispatcher, "dev_qa_quit", &dev_qa_quit, ipc::arg::window("window"));
}

}  // namespace tavik::dev_qa
