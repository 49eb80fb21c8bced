#pragma once

// MLT keeps the picture caches of its still-image producers in one table
// of named caches in its global properties, and makes a name's cache the
// first time any producer asks for it, without a lock. Two threads that
// ask first at the same moment (a mix fetches its two stills at once;
// thumbnails and the preview render in parallel) each make one, and the
// second replaces the first while the first is in use: a use after free
// inside mlt_cache_item_close. Making the caches once while the module is
// registered, before any frame is fetched, leaves the producers only
// lookups of existing caches.
void tavik_create_producer_caches();
