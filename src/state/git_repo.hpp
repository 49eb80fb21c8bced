#pragma once
// The history store of an open project, opened once the project has one; the
// project domain keeps an optional shared handle on it.

namespace tavik::state {

class GitRepo {
public:
    GitRepo() = default;
    GitRepo(const GitRepo&) = delete;
    GitRepo& operator=(const GitRepo&) = delete;
};

}  // namespace tavik::state
