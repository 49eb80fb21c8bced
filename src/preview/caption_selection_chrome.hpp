#pragma once
// The selection box of a caption on the program monitor, as the caption
// selection commands set it: where the box lies (percent of the frame) and
// how the caption is projected, so the box turns with it. The initial value
// draws nothing.

namespace tavik::preview {

struct CaptionSelectionChrome {
    bool visible = false;
    double x = 0, y = 0, width = 0, height = 0;  // percent of the frame
    double anchor_x = 0, anchor_y = 0;           // fractions of the box
    double angle_deg = 0;
    double rotation_x_deg = 0;
    double rotation_y_deg = 0;
    double perspective_distance = 0;  // percent of the frame height
    double pivot_x = 0, pivot_y = 0;  // percent of the frame
};

}  // namespace tavik::preview
