#pragma once
// A cheaply copied handle on the per-user project catalogue. Copies refer to
// the same catalogue. A catalogue that could not be opened holds only the
// reason, and every operation on it fails with that reason.

#include <memory>
#include <string>

namespace tavik::state {

class LocalProjectCatalog {
public:
    static LocalProjectCatalog unavailable(std::string reason) {
        return LocalProjectCatalog(std::make_shared<const Inner>(Inner{std::move(reason)}));
    }

    bool is_available() const { return false; }
    const std::string& unavailable_reason() const { return inner_->reason; }
    // Whether two handles refer to one catalogue.
    bool same_catalog(const LocalProjectCatalog& other) const { return inner_ == other.inner_; }

private:
    struct Inner {
        std::string reason;
    };
    explicit LocalProjectCatalog(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<const Inner> inner_;
};

}  // namespace tavik::state
