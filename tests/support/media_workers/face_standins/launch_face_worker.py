"""Test-only: runs the shipped worker_face.py (from the runtime folder, the
worker's working directory) with stand-ins for what cannot be had here.
The pinned YuNet and AuraFace files are laid down as zero-filled files of
their pinned sizes, so their digests are pinned to those files'; the YuNet
detector becomes one over opencv-data's Haar cascades with the same
detect() rows (box, five landmarks, score); onnxruntime comes from this
folder. Everything else, the request, alignment, crops and matching, is
the worker's own."""
import os
import sys

import cv2
import numpy

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.getcwd())
import worker_face  # noqa: E402
from pinned_zeros import zero_digest  # noqa: E402

CASCADES = "/usr/share/opencv4/haarcascades/"


class HaarFaceDetector:
    def __init__(self):
        self.faces = cv2.CascadeClassifier(CASCADES + "haarcascade_frontalface_default.xml")
        self.eyes = cv2.CascadeClassifier(CASCADES + "haarcascade_eye.xml")

    @staticmethod
    def create(model, config, size, score_threshold, nms_threshold, top_k):
        with open(model, "rb"):
            pass
        return HaarFaceDetector()

    def setInputSize(self, size):
        self.size = size

    def detect(self, image):
        gray = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
        rows = []
        for x, y, w, h in self.faces.detectMultiScale(gray, 1.1, 5, minSize=(24, 24)):
            found = self.eyes.detectMultiScale(gray[y:y + h // 2 + h // 8, x:x + w], 1.1, 5)
            if len(found) >= 2:
                found = sorted(found, key=lambda e: -e[2])[:2]
                eyes = sorted((x + ex + ew / 2, y + ey + eh / 2) for ex, ey, ew, eh in found)
            else:
                eyes = [(x + 0.3 * w, y + 0.38 * h), (x + 0.7 * w, y + 0.38 * h)]
            nose = (x + 0.5 * w, y + 0.58 * h)
            mouth = [(x + 0.36 * w, y + 0.78 * h), (x + 0.64 * w, y + 0.78 * h)]
            points = [coordinate for point in (eyes[0], eyes[1], nose, mouth[0], mouth[1]) for coordinate in point]
            rows.append([x, y, w, h] + points + [0.9])
        return 1, (numpy.array(rows, dtype=numpy.float32) if rows else None)


worker_face.WEIGHTS = [(name, size, zero_digest(size), url) for name, size, _, url in worker_face.WEIGHTS]
cv2.FaceDetectorYN = HaarFaceDetector
sys.argv = [os.path.join(os.getcwd(), "worker_face.py")] + sys.argv[1:]
worker_face.main()
