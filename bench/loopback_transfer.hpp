#pragma once
// What the transfer benchmarks share: the body size, a scratch folder, a
// file of that size, and a loopback server that streams a body out of one
// 1 MiB block and reads uploads into nothing, so that only the client's
// path is timed against curl's.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace tavik_bench {

// The body size: TAVIK_BENCH_TRANSFER_MIB when set, else `fallback`.
inline std::uint64_t transfer_bytes_or(std::uint64_t fallback) {
    if (const char* mib = std::getenv("TAVIK_BENCH_TRANSFER_MIB"); mib != nullptr && *mib != '\0') {
        return std::strtoull(mib, nullptr, 10) << 20;
    }
    return fallback;
}

// A fresh folder under $TMPDIR named for the benchmark and this process.
inline std::filesystem::path make_scratch_folder(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp)
                                                                : std::filesystem::temp_directory_path();
    std::filesystem::path made = base / (std::string(prefix) + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    return made;
}

inline void fill_letters(std::array<char, 1 << 20>& block) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
}

// A file of `bytes` letters, written 1 MiB at a time.
inline void write_letters_file(const std::filesystem::path& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::array<char, 1 << 20> block{};
    fill_letters(block);
    for (std::uint64_t left = bytes; left > 0;) {
        const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), n);
        left -= static_cast<std::uint64_t>(n);
    }
}

// The loopback server: routes are added through `routes()`, then `start()`.
class BlockServer {
public:
    BlockServer() { fill_letters(block_); }
    BlockServer(const BlockServer&) = delete;
    BlockServer& operator=(const BlockServer&) = delete;
    ~BlockServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    httplib::Server& routes() { return server_; }

    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Answers `bytes` of the block, repeated, as `content_type`.
    void serve_block(httplib::Response& res, std::uint64_t bytes, const char* content_type) const {
        res.set_content_provider(bytes, content_type,
                                 [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t at = offset % block_.size();
                                     return sink.write(block_.data() + at, std::min(length, block_.size() - at));
                                 });
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::array<char, 1 << 20> block_{};
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tavik_bench
