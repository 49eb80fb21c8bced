#pragma once
// A fresh folder under the test temporary directory, removed afterwards,
// with helpers to lay out files and links in it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace tavik::types::testing {

class TempTree {
public:
    TempTree() {
        std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "tree-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = tmpl;
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(const std::string& rel) const { return root_ / rel; }

    std::filesystem::path file(const std::string& rel, const std::string& content = "x") const {
        const auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::filesystem::path dir(const std::string& rel) const {
        const auto p = root_ / rel;
        std::filesystem::create_directories(p);
        return p;
    }
    std::filesystem::path link(const std::string& rel, const std::filesystem::path& target) const {
        const auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
        return p;
    }

private:
    std::filesystem::path root_;
};

}  // namespace tavik::types::testing
