#pragma once
// Recording what a drag from another application offers while it passes
// over a page, as the drag pasteboard the drop intake reads. No toolkit
// header here.

typedef struct _GtkWidget GtkWidget;

namespace tavik::platform::gtk {

// Watches drags over `view` (the window's web view): at the first motion of
// each drag, asks the source for the picture, HTML and URI-list data it
// offers and records the answers. The view's own drag handling is left as
// it is: answers to these requests never reach it.
void record_drags_over(GtkWidget* view);

}  // namespace tavik::platform::gtk
