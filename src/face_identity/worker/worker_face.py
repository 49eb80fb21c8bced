# /// script
# requires-python = "==3.12.*"
# dependencies = [
#   "opencv-python-headless==4.10.0.84",
#   "onnxruntime==1.20.1",
#   "numpy==1.26.4",
# ]
# ///
"""The face worker: one process per preparation or per check.

Preparation (--prepare) fetches and verifies the two pinned weight files.
A check reads one request of still pictures the application rendered (it
never decodes video and never goes online), finds the faces with the YuNet
detector, aligns each on its five landmarks, embeds it with the AuraFace-v1
recognizer and answers, for every face of every take picture, its cosine
similarity to the nearest reference face. The recognizer is known by its
size and digest, never by its file name: InsightFace's antelopev2
recognizer, under a non-commercial licence, has the same name.
"""

import argparse
import hashlib
import json
import math
import os
import sys
import urllib.request

MIN_FACE_PX = 40
MAX_PICTURES = 64
CROP_EDGE = 192
CROP_MARGIN = 0.45
ARC_TEMPLATE = [
    (38.2946, 51.6963),
    (73.5318, 51.5014),
    (56.0252, 71.7366),
    (41.5493, 92.3655),
    (70.7299, 92.2041),
]
BLOCK = 1024 * 1024
MODEL_HUB = os.environ.get("TAVIK_MODEL_HUB", "https://huggingface.co")
MODEL_ZOO = os.environ.get("TAVIK_MODEL_ZOO", "https://github.com/opencv/opencv_zoo/raw")
# name, bytes, SHA-256, where it comes from.
WEIGHTS = [
    ("yunet.onnx", 232589, "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4",
     MODEL_ZOO + "/f12e12798e8314f7c074a6656816c048dcc95b7a/models/face_detection_yunet/"
     "face_detection_yunet_2023mar.onnx"),
    ("glintr100.onnx", 260694151, "a7933ea5330113b01c9b60351d8f4c33003f145d8470ac5f0e52ee2effe25c60",
     MODEL_HUB + "/fal/AuraFace-v1/resolve/af6d057c9b0ec4071d4c49c80e3539258798b609/glintr100.onnx"),
]


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        while True:
            block = handle.read(BLOCK)
            if not block:
                return digest.hexdigest()
            digest.update(block)


def passes(path, size, checksum):
    return os.path.isfile(path) and os.path.getsize(path) == size and sha256_of(path) == checksum


def prepare(cache):
    os.makedirs(cache, exist_ok=True)
    for name, size, checksum, url in WEIGHTS:
        path = os.path.join(cache, name)
        if passes(path, size, checksum):
            continue
        partial = path + ".partial"
        with urllib.request.urlopen(url, timeout=120) as response, open(partial, "wb") as out:
            while True:
                block = response.read(BLOCK)
                if not block:
                    break
                out.write(block)
        if not passes(partial, size, checksum):
            os.remove(partial)
            sys.stderr.write(name + ": checksum mismatch\n")
            sys.exit(1)
        os.replace(partial, path)
    print(json.dumps({"ready": True, "weights": {name: checksum for name, _, checksum, _ in WEIGHTS}}), flush=True)


class Faces:
    def __init__(self, cache, crops):
        import cv2
        import numpy
        import onnxruntime

        self.cv2 = cv2
        self.numpy = numpy
        self.crops = crops
        self.detector = cv2.FaceDetectorYN.create(os.path.join(cache, "yunet.onnx"), "", (320, 320), 0.7, 0.3, 5000)
        options = onnxruntime.SessionOptions()
        options.intra_op_num_threads = 2
        self.recognizer = onnxruntime.InferenceSession(os.path.join(cache, "glintr100.onnx"), options,
                                                       providers=["CPUExecutionProvider"])
        self.input_name = self.recognizer.get_inputs()[0].name
        if crops:
            os.makedirs(crops, exist_ok=True)

    def embed(self, image, points):
        cv2, numpy = self.cv2, self.numpy
        matrix, _ = cv2.estimateAffinePartial2D(numpy.array(points, dtype=numpy.float32),
                                                numpy.array(ARC_TEMPLATE, dtype=numpy.float32), method=cv2.LMEDS)
        aligned = cv2.warpAffine(image, matrix, (112, 112), borderValue=(0, 0, 0))
        blob = cv2.dnn.blobFromImage(aligned, 1.0 / 127.5, (112, 112), (127.5, 127.5, 127.5), swapRB=True)
        embedding = self.recognizer.run(None, {self.input_name: blob})[0][0]
        return embedding / numpy.linalg.norm(embedding)

    def crop(self, image, box, name):
        if not self.crops:
            return None
        cv2 = self.cv2
        x, y, w, h = box
        side = max(w, h) * (1 + 2 * CROP_MARGIN)
        cx, cy = x + w / 2, y + h / 2
        height, width = image.shape[:2]
        left, top = int(max(0.0, cx - side / 2)), int(max(0.0, cy - side / 2))
        right, bottom = int(min(float(width), cx + side / 2)), int(min(float(height), cy + side / 2))
        if right <= left or bottom <= top:
            return None
        square = image[top:bottom, left:right]
        scale = CROP_EDGE / max(right - left, bottom - top)
        size = (max(1, round((right - left) * scale)), max(1, round((bottom - top) * scale)))
        path = os.path.join(self.crops, name)
        cv2.imwrite(path, cv2.resize(square, size, interpolation=cv2.INTER_AREA))
        return path

    def of(self, path):
        """The picture, and its faces tallest first (ties keep detection order)."""
        cv2 = self.cv2
        image = cv2.imread(path, cv2.IMREAD_COLOR)
        if image is None:
            return None, []
        height, width = image.shape[:2]
        self.detector.setInputSize((width, height))
        _, detections = self.detector.detect(image)
        faces = []
        for row in detections if detections is not None else []:
            x, y, w, h = (float(v) for v in row[:4])
            if min(w, h) < MIN_FACE_PX:
                continue
            marks = [(float(row[4 + 2 * i]), float(row[5 + 2 * i])) for i in range(5)]
            eyes = sorted(marks[0:2])
            mouth = sorted(marks[3:5])
            points = [eyes[0], eyes[1], marks[2], mouth[0], mouth[1]]
            eye_distance = math.hypot(eyes[1][0] - eyes[0][0], eyes[1][1] - eyes[0][1])
            yaw = (marks[2][0] - (eyes[0][0] + eyes[1][0]) / 2) / max(eye_distance, 0.001)
            faces.append({"embedding": self.embed(image, points), "box": (x, y, w, h), "height": h, "yaw": yaw})
        faces.sort(key=lambda face: -face["height"])
        return image, faces


def score(args):
    request = json.loads(sys.stdin.readline())
    references = [str(p) for p in request.get("references", [])][:MAX_PICTURES]
    frames = [str(p) for p in request.get("frames", [])][:MAX_PICTURES]
    missing = [name for name, size, checksum, _ in WEIGHTS
               if not passes(os.path.join(args.cache, name), size, checksum)]
    if missing:
        sys.stderr.write("weights not prepared: " + ", ".join(missing) + "\n")
        sys.exit(1)
    faces = Faces(args.cache, args.crops)
    reference_faces = []
    for source, path in enumerate(references):
        image, found = faces.of(path)
        if not found:
            continue
        tallest = found[0]
        reference_faces.append({"source": source, "embedding": tallest["embedding"],
                                "crop": faces.crop(image, tallest["box"], "reference-%d.png" % source)})
    answer_frames = []
    for index, path in enumerate(frames):
        image, found = faces.of(path)
        records = []
        for number, face in enumerate(found):
            best, best_source = None, None
            for reference in reference_faces:
                similarity = float(faces.numpy.dot(face["embedding"], reference["embedding"]))
                if best is None or similarity > best:
                    best, best_source = similarity, reference["source"]
            records.append({"similarity": best, "reference": best_source, "height": round(face["height"]),
                            "yaw": round(face["yaw"], 3),
                            "crop": faces.crop(image, face["box"], "frame-%d-%d.png" % (index, number))})
        answer_frames.append(records)
    print(json.dumps({"reference_faces": len(reference_faces),
                      "references": [{"source": r["source"], "crop": r["crop"]} for r in reference_faces],
                      "frames": answer_frames}), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True)
    parser.add_argument("--prepare", action="store_true")
    parser.add_argument("--crops")
    args = parser.parse_args()
    if args.prepare:
        prepare(args.cache)
    else:
        score(args)


if __name__ == "__main__":
    main()
