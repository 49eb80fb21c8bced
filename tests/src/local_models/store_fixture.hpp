#pragma once
// A library folder in a scratch folder, manifests that differ by version,
// and small helpers to read what the store left on disk.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "local_models/package_store.hpp"
#include "src/local_models/package_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"

namespace tavik::local_models::test {

// The manifest of model `model` at version 1.0.`patch`.
inline std::string manifest_bytes(int patch, const std::string& model = "local:sample-model") {
    auto m = manifest();
    m["id"] = model;
    m["version"] = "1.0." + std::to_string(patch);
    return bytes(m);
}

inline std::string digest_of(const std::string& bytes) { return utils::sha256_hex(bytes); }

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The output of a shell command.
inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

struct Library {
    tavik::test::ScratchDir scratch{"local-models"};
    std::filesystem::path folder = scratch.path() / "local-video";

    PackageStore open() const {
        auto store = PackageStore::open(folder, "0.80.0");
        if (!store) throw std::runtime_error(store.error());
        return *store;
    }
    std::filesystem::path root() const { return folder / "library"; }
};

}  // namespace tavik::local_models::test
