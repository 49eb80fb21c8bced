#!/usr/bin/env bash
# Bakes the well-formed .cube fixtures with OpenColorIO's ociobakelut (Debian
# opencolorio-tools), a writer independent of the reader under test. Run from
# this folder; the output is committed.
set -euo pipefail
grade=(--slope 1.1 0.9 1.05 --offset 0.01 -0.02 0.03 --power 1.2 1.0 0.8 --sat 0.8)
ociobakelut "${grade[@]}" --format iridas_cube --cubesize 9 baked_3d_9.cube
ociobakelut "${grade[@]}" --format resolve_cube --cubesize 5 baked_3d_resolve_5.cube
ociobakelut --slope 1.1 0.9 1.05 --power 1.2 1.0 0.8 --format resolve_cube --cubesize 1024 \
  baked_1d_1024.cube
