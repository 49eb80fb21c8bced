#include "producer_caches.hpp"

#include <framework/mlt.h>

#include <array>
#include <cstdlib>

void tavik_create_producer_caches() {
    // The names the stock image producers cache under (gdk, pango, qt).
    static constexpr std::array<const char*, 7> kNames = {
        "pixbuf.image", "pixbuf.alpha", "pixbuf.pixbuf", "pango.image", "qimage.image", "qimage.alpha", "qimage.qimage",
    };
    if (mlt_global_properties() == nullptr) {
        return;
    }
    // Looking up a cache's size makes the cache and leaves its default
    // size; the lookup wants a service, any bare one serves.
    auto* service = static_cast<mlt_service>(std::calloc(1, sizeof(struct mlt_service_s)));
    if (service == nullptr || mlt_service_init(service, nullptr) != 0) {
        std::free(service);
        return;
    }
    for (const char* name : kNames) {
        (void)mlt_service_cache_get_size(service, name);
    }
    // Closing releases what the service holds but not the service itself,
    // which was not made by a constructor of MLT's.
    mlt_service_close(service);
    std::free(service);
}
