#!/usr/bin/python3
"""Reference positions from OpenCV's normalised template matching: the 25 x 25
patch of the first frame centred on (x, y), found in every later frame.

Usage: match_template.py FRAMES WIDTH HEIGHT COUNT X Y
FRAMES holds COUNT luma frames of WIDTH x HEIGHT bytes one after another.
Prints "x y" (the matched centre) for each frame after the first."""

import sys

import cv2
import numpy as np

path = sys.argv[1]
width, height, count, x, y = (int(v) for v in sys.argv[2:7])
frames = np.fromfile(path, dtype=np.uint8).reshape(count, height, width)
r = 12
template = frames[0, y - r:y + r + 1, x - r:x + r + 1]
for frame in frames[1:]:
    scores = cv2.matchTemplate(frame, template, cv2.TM_CCOEFF_NORMED)
    _, _, _, (left, top) = cv2.minMaxLoc(scores)
    print(left + r, top + r)
