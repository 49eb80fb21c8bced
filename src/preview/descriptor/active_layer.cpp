#include "preview/descriptor/active_layer.hpp"

namespace tavik::preview::descriptor {

const utils::Uuid& layer_id(const ActiveLayer& layer) {
    return std::visit([](const auto& item) -> const utils::Uuid& { return item.id; }, layer);
}

}  // namespace tavik::preview::descriptor
