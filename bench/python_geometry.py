#!/usr/bin/env python3
"""Speed of the detector geometry from Python over a whole frame.

    /usr/bin/python3 bench/python_geometry.py [BUILD_DIR]   (default: build)

Describes a 2527 x 2463 element of 0.172 mm pixels on a two-theta arm (the
frame of the Python geometry tests, scaled up) and reports, as the best and
median of several runs:

- Detector.pixel_coordinates() of every pixel into a new array (the last
  result is freed first, so its pages can be reused): on a flat surface
  three positions from the library and a multiply-add a coordinate;
- the same positions worked out with numpy from the pixels' indices (two
  broadcast products and a sum), the reference for a computation bounded
  by writing the 150 MB result;
- pixel_coordinates() of a curved surface (the fast axis a rotation), which
  calls the library's chain for every pixel;
- pixel_area() of every pixel of the flat surface.
"""

import pathlib
import statistics
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(build / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import numpy as np  # noqa: E402

import vesk  # noqa: E402
from test_geometry import BEAMLINE, PIXEL, rotation  # noqa: E402

SLOW, FAST = 2527, 2463
REPEATS = 7

FRAME = BEAMLINE.replace("ARRAY1 1 487 1", f"ARRAY1 1 {FAST} 1").replace(
    "ARRAY1 2 619 2", f"ARRAY1 2 {SLOW} 2")
CURVED = FRAME.replace("ELEMENT_X translation ELEMENT_Y 1 0 0 0 0 0",
                       "ELEMENT_X rotation DETECTOR_PITCH 0 1 0 0 0 0").replace(
    "ELEMENT_Y translation DETECTOR_PITCH 0 1 0 0 0 0",
    "ELEMENT_Y translation ELEMENT_X 0 1 0 0 0 -100").replace(
    "ELEMENT_X ELEMENT_X -41.796 0.172", "ELEMENT_X ELEMENT_X -10 0.05")


def timed(run):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def report(name, times, pixels=SLOW * FAST):
    best, median = times
    print(f"{name:52s} best {best * 1e3:8.1f} ms  median {median * 1e3:8.1f} ms  "
          f"{pixels / best / 1e6:7.1f} Mpixel/s")


def numpy_positions():
    slow = np.arange(SLOW, dtype=float)[:, None, None]
    fast = np.arange(FAST, dtype=float)[None, :, None]
    turn = rotation([1, 0, 0], 20) @ rotation([0, 1, 0], 5)
    base = rotation([1, 0, 0], 20) @ (rotation([0, 1, 0], 5) @ [-41.796, -140, 0] + [0, 0, -250])
    return base + fast * (PIXEL * turn[:, 0]) + slow * (PIXEL * turn[:, 1])


def main():
    with tempfile.TemporaryDirectory() as folder:
        flat = pathlib.Path(folder) / "flat.cif"
        curved = pathlib.Path(folder) / "curved.cif"
        flat.write_text(FRAME)
        curved.write_text(CURVED)
        with vesk.read_detector(str(flat)) as det, vesk.read_detector(str(curved)) as bent:
            assert det.shape == (SLOW, FAST)
            np.testing.assert_allclose(det.pixel_coordinates(), numpy_positions(), atol=1e-9)
            kept = []
            report("pixel_coordinates(), a new array each time",
                   timed(lambda: kept.append(det.pixel_coordinates()) or kept.clear()))
            report("numpy from the indices, a new array each time",
                   timed(lambda: kept.append(numpy_positions()) or kept.clear()))
            report("pixel_coordinates() of a curved surface", timed(bent.pixel_coordinates))
            report("pixel_area()", timed(det.pixel_area))


if __name__ == "__main__":
    main()
