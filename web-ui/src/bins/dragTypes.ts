// The drag type that carries a media id from the bin to the timeline; a
// drop of it on a bin moves the item there.
export const MEDIA_DRAG_ID_TYPE = "application/x-tavik-media";
