"""Geometry from Python: read_header's goniometer, detector and cell keys,
the Detector and Goniometer objects, and the cell functions, each checked
against numbers worked out here with numpy (Rodrigues' rotations, the
beam centre by hand, the metric tensor)."""

import gc
import math
import threading

import numpy as np
import pytest

import vesk
from conftest import frame

# A beamline frame: a three-circle goniometer (omega about x, chi about z
# on it, phi about x on chi, phi's origin 0.5 mm along y of chi's frame;
# omega scanned in steps of 0.1 degrees), and a 619 x 487 element of
# 0.172 mm pixels, pitched 5 degrees about y, 250 mm out along the beam on
# a two-theta arm turned 20 degrees about x.  The surface axes put pixel
# (0, 0) at (-41.796, -140) on the surface.  A monoclinic cell (a with its
# uncertainty in parentheses, beta with an _esd item) and an orientation
# matrix.
BEAMLINE = """data_beamline
_diffrn.id EXPT
_diffrn_radiation.diffrn_id EXPT
_diffrn_radiation.wavelength_id WL
_diffrn_radiation_wavelength.id WL
_diffrn_radiation_wavelength.wavelength 0.9795
_diffrn_measurement.diffrn_id EXPT
_diffrn_measurement.id GONIOMETER
_diffrn_detector.diffrn_id EXPT
_diffrn_detector.id DET
_diffrn_detector_element.id ELEMENT1
_diffrn_detector_element.detector_id DET
_diffrn_data_frame.id FRAME1
_diffrn_data_frame.detector_element_id ELEMENT1
_diffrn_data_frame.array_id ARRAY1
_diffrn_data_frame.binary_id 1
loop_
_axis.id
_axis.type
_axis.depends_on
_axis.vector[1]
_axis.vector[2]
_axis.vector[3]
_axis.offset[1]
_axis.offset[2]
_axis.offset[3]
OMEGA rotation . 1 0 0 0 0 0
CHI rotation OMEGA 0 0 1 0 0 0
PHI rotation CHI 1 0 0 0 0.5 0
TWO_THETA rotation . 1 0 0 0 0 0
DETECTOR_Z translation TWO_THETA 0 0 -1 0 0 0
DETECTOR_PITCH rotation DETECTOR_Z 0 1 0 0 0 0
ELEMENT_X translation ELEMENT_Y 1 0 0 0 0 0
ELEMENT_Y translation DETECTOR_PITCH 0 1 0 0 0 0
loop_
_diffrn_measurement_axis.measurement_id
_diffrn_measurement_axis.axis_id
GONIOMETER OMEGA
GONIOMETER CHI
GONIOMETER PHI
loop_
_diffrn_detector_axis.detector_id
_diffrn_detector_axis.axis_id
DET TWO_THETA
DET DETECTOR_Z
DET DETECTOR_PITCH
loop_
_diffrn_scan_axis.axis_id
_diffrn_scan_axis.angle_start
_diffrn_scan_axis.angle_range
_diffrn_scan_axis.angle_increment
_diffrn_scan_axis.displacement_start
_diffrn_scan_axis.displacement_range
_diffrn_scan_axis.displacement_increment
OMEGA 15 0.1 0.1 . . .
CHI 45 0 0 . . .
PHI 60 0 0 . . .
TWO_THETA 20 0 0 . . .
DETECTOR_Z . . . 250 0 0
DETECTOR_PITCH 5 0 0 . . .
loop_
_diffrn_scan_frame_axis.frame_id
_diffrn_scan_frame_axis.axis_id
_diffrn_scan_frame_axis.angle
_diffrn_scan_frame_axis.displacement
FRAME1 OMEGA 15 .
FRAME1 CHI 45 .
FRAME1 PHI 60 .
FRAME1 TWO_THETA 20 .
FRAME1 DETECTOR_Z . 250
FRAME1 DETECTOR_PITCH 5 .
loop_
_array_structure_list.array_id
_array_structure_list.index
_array_structure_list.dimension
_array_structure_list.precedence
_array_structure_list.direction
_array_structure_list.axis_set_id
ARRAY1 1 487 1 increasing ELEMENT_X
ARRAY1 2 619 2 increasing ELEMENT_Y
loop_
_array_structure_list_axis.axis_set_id
_array_structure_list_axis.axis_id
_array_structure_list_axis.displacement
_array_structure_list_axis.displacement_increment
ELEMENT_X ELEMENT_X -41.796 0.172
ELEMENT_Y ELEMENT_Y -140 0.172
loop_
_array_element_size.array_id
_array_element_size.index
_array_element_size.size
ARRAY1 1 0.172e-3
ARRAY1 2 0.172e-3
_cell.entry_id EXPT
_cell.length_a 10.000(5)
_cell.length_b 12
_cell.length_c 15
_cell.angle_alpha 90
_cell.angle_beta 100
_cell.angle_gamma 90
_cell.angle_beta_esd 0.02
_diffrn_orient_matrix.id EXPT
_diffrn_orient_matrix.UB[1][1] 0.0712
_diffrn_orient_matrix.UB[1][2] -0.0215
_diffrn_orient_matrix.UB[1][3] 0.0103
_diffrn_orient_matrix.UB[2][1] 0.0187
_diffrn_orient_matrix.UB[2][2] 0.0804
_diffrn_orient_matrix.UB[2][3] -0.0044
_diffrn_orient_matrix.UB[3][1] -0.0301
_diffrn_orient_matrix.UB[3][2] 0.0092
_diffrn_orient_matrix.UB[3][3] 0.0655
loop_
_array_data.array_id
_array_data.binary_id
_array_data.data
ARRAY1 1 ?
"""

SLOW, FAST = 619, 487
PIXEL = 0.172


def rotation(axis, degrees):
    """Rodrigues' formula: the right-handed turn about axis."""
    k = np.asarray(axis, float) / np.linalg.norm(axis)
    t = math.radians(degrees)
    cross = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return math.cos(t) * np.eye(3) + math.sin(t) * cross + (1 - math.cos(t)) * np.outer(k, k)


def pixel_positions(slow, fast):
    """Pixel centres in the laboratory, built by hand: along the surface,
    pitched, out 250 mm along -z, swung with the arm."""
    slow = np.asarray(slow, float)[..., None]
    fast = np.asarray(fast, float)[..., None]
    surface = (-41.796 + PIXEL * fast) * np.array([1, 0, 0]) + \
              (-140 + PIXEL * slow) * np.array([0, 1, 0])
    on_arm = surface @ rotation([0, 1, 0], 5).T + np.array([0, 0, -250])
    return on_arm @ rotation([1, 0, 0], 20).T


def crystal_to_lab(point, omega=15.0):
    """position(): phi's turn, its origin shifted on chi, then chi, omega."""
    p = rotation([1, 0, 0], 60) @ np.asarray(point, float) + np.array([0, 0.5, 0])
    return rotation([1, 0, 0], omega) @ (rotation([0, 0, 1], 45) @ p)


def goniometer_rotation(omega=15.0):
    return rotation([1, 0, 0], omega) @ rotation([0, 0, 1], 45) @ rotation([1, 0, 0], 60)


# The beam (the z axis) meets the surface where the surface's own x is 0,
# which the pitch leaves on the arm's y-z plane: fast index 41.796 / 0.172
# = 243.  There the point (0, y, -250) swung 20 degrees about x has
# y' = y cos 20 + 250 sin 20 = 0, so y = -250 tan 20 and the slow index is
# (140 - 250 tan 20) / 0.172.  The pitch turns the plane after the 250 mm
# translation, so the plane lies 250 cos 5 degrees from the sample.
BEAM_FAST = 41.796 / PIXEL
BEAM_SLOW = (140 - 250 * math.tan(math.radians(20))) / PIXEL
DISTANCE = 250 * math.cos(math.radians(5))
NORMAL = rotation([1, 0, 0], 20) @ rotation([0, 1, 0], 5) @ np.array([0, 0, 1])


@pytest.fixture
def beamline(tmp_path):
    """The frame as imgCIF text without its image, and as a CBF with a
    619 x 487 int32 image."""
    text = tmp_path / "beamline.cif"
    text.write_text(BEAMLINE)
    doc = vesk.read(str(text))
    doc["beamline"]["array_data"]["data"].set_array(0, frame((SLOW, FAST), "int32", seed=5))
    cbf = tmp_path / "beamline.cbf"
    doc.write(str(cbf), format="cbf", flags=vesk.HDR_MIME)
    return str(text), str(cbf)


def variant(tmp_path, name, old, new):
    """The beamline text with one line changed."""
    assert old in BEAMLINE
    path = tmp_path / name
    path.write_text(BEAMLINE.replace(old, new))
    return str(path)


def test_read_header_gives_the_geometry(beamline):
    text, cbf = beamline
    header = vesk.read_header(cbf)
    # The keys it had before the geometry keep their values.
    assert header["diffrn_id"] == "EXPT" and header["wavelength"] == 0.9795
    assert header["array_id"] == "ARRAY1" and header["shape"] == (SLOW, FAST)
    assert header["pixel_size"] == pytest.approx((PIXEL, PIXEL))

    axes = header["goniometer_axes"]
    assert list(axes) == ["OMEGA", "CHI", "PHI"]     # the laboratory frame's first
    assert axes["OMEGA"] == {"type": "rotation", "depends_on": ".", "vector": (1.0, 0.0, 0.0),
                             "offset": (0.0, 0.0, 0.0), "setting": 15.0, "increment": 0.1}
    assert axes["CHI"]["depends_on"] == "OMEGA" and axes["CHI"]["setting"] == 45.0
    assert axes["PHI"]["offset"] == (0.0, 0.5, 0.0) and axes["PHI"]["setting"] == 60.0
    assert header["rotation_axis"] == (1.0, 0.0, 0.0)
    assert header["rotation_start"] == 15.0 and header["rotation_increment"] == 0.1

    detector = header["detector_axes"]
    assert list(detector) == ["TWO_THETA", "DETECTOR_Z", "DETECTOR_PITCH"]
    assert detector["DETECTOR_Z"]["type"] == "translation"
    assert detector["DETECTOR_Z"]["setting"] == 250.0
    assert detector["TWO_THETA"]["setting"] == 20.0
    assert header["distance"] == pytest.approx(DISTANCE, abs=1e-9)
    assert header["detector_normal"] == pytest.approx(tuple(NORMAL), abs=1e-12)
    # Fast first, as pixel_size.
    assert header["beam_center_pixels"] == pytest.approx((BEAM_FAST, BEAM_SLOW), abs=1e-9)
    assert header["beam_center"] == pytest.approx((BEAM_FAST * PIXEL, BEAM_SLOW * PIXEL),
                                                  abs=1e-9)

    assert header["cell"] == (10.0, 12.0, 15.0, 90.0, 100.0, 90.0)
    assert header["cell_esd"] == pytest.approx((0.005, 0, 0, 0, 0.02, 0))
    assert header["orientation_matrix"] == ((0.0712, -0.0215, 0.0103), (0.0187, 0.0804, -0.0044),
                                            (-0.0301, 0.0092, 0.0655))
    # The text form says the same.
    assert {k: v for k, v in vesk.read_header(text).items() if k not in ("shape", "dtype",
                                                                         "compression")} == \
        {k: v for k, v in header.items() if k not in ("shape", "dtype", "compression")}


def test_reference_settings_and_inferred_pixel_sizes(tmp_path):
    # Without array_element_size the surface axes' steps are the pixel
    # sizes.  At the reference settings (none stated: 0, the distance its
    # displacement) the arm and the pitch stand at 0: the plane faces the
    # beam 250 mm out and the beam meets it at (41.796, 140) mm.
    path = variant(tmp_path, "no_sizes.cif", "ARRAY1 1 0.172e-3\nARRAY1 2 0.172e-3\n",
                   "ARRAY2 1 0.1e-3\n")
    header = vesk.read_header(path)
    assert header["pixel_size"] == pytest.approx((PIXEL, PIXEL))
    with vesk.read_detector(path, reference=True) as det:
        assert det.distance == pytest.approx(250, abs=1e-12)
        np.testing.assert_allclose(det.normal, [0, 0, 1], atol=1e-15)
        assert det.beam_center == pytest.approx((41.796, 140), abs=1e-9)
        assert det.beam_center_pixels == pytest.approx((243, 140 / PIXEL), abs=1e-9)


def test_header_without_geometry_has_none_of_its_keys(tmp_path, beamline):
    plain = str(tmp_path / "plain.cbf")
    vesk.write_image(plain, frame((4, 5), "int16"))
    header = vesk.read_header(plain)
    for key in ("goniometer_axes", "detector_axes", "distance", "beam_center", "cell",
                "orientation_matrix", "rotation_axis"):
        assert key not in header
    # The cell and orientation carry over into a new file; what the axes
    # work out is not written, since the axes are not.
    copied = str(tmp_path / "copied.cbf")
    vesk.write_image(copied, frame((4, 5), "int16"), header=vesk.read_header(beamline[1]))
    again = vesk.read_header(copied)
    assert again["cell"] == (10.0, 12.0, 15.0, 90.0, 100.0, 90.0)
    assert again["cell_esd"] == pytest.approx((0.005, 0, 0, 0, 0.02, 0))
    assert again["orientation_matrix"][1] == (0.0187, 0.0804, -0.0044)
    assert "distance" not in again and "goniometer_axes" not in again


def test_detector_places_pixels_as_worked_out(beamline):
    with vesk.read_detector(beamline[1]) as det:
        assert det.shape == (SLOW, FAST) and det.element == 0
        assert det.distance == pytest.approx(DISTANCE, abs=1e-9)
        np.testing.assert_allclose(det.normal, NORMAL, atol=1e-12)
        assert det.pixel_size == (pytest.approx(PIXEL), pytest.approx(PIXEL))
        centre = det.beam_center_pixels
        assert (centre.fast, centre.slow) == (pytest.approx(BEAM_FAST, abs=1e-9),
                                              pytest.approx(BEAM_SLOW, abs=1e-9))
        assert det.beam_center == pytest.approx((BEAM_FAST * PIXEL, BEAM_SLOW * PIXEL), abs=1e-9)
        # On the beam: the point of the z axis on the plane of normal n at
        # distance d, z = -d / n_z.
        on_beam = det.pixel_coordinates(centre.slow, centre.fast)
        assert on_beam.shape == (3,)
        np.testing.assert_allclose(on_beam, [0, 0, -DISTANCE / NORMAL[2]], atol=1e-9)
        assert list(det.axes) == ["TWO_THETA", "DETECTOR_Z", "DETECTOR_PITCH"]

        # The whole frame in one call, against numpy and against the
        # per-pixel call.
        whole = det.pixel_coordinates()
        assert whole.shape == (SLOW, FAST, 3) and whole.dtype == np.float64
        slow, fast = np.indices((SLOW, FAST))
        np.testing.assert_allclose(whole, pixel_positions(slow, fast), rtol=0, atol=1e-9)
        np.testing.assert_array_equal(det.pixel_coordinates(slow, fast), whole)
        rng = np.random.default_rng(7)
        for s, f in zip(rng.integers(0, SLOW, 40), rng.integers(0, FAST, 40)):
            np.testing.assert_allclose(det.pixel_coordinates(int(s), int(f)), whole[s, f],
                                       rtol=0, atol=1e-10)
        # Broadcasting, real indices, and points beyond the image.
        column = det.pixel_coordinates(np.arange(5)[:, None], [0.5, -3.25, 1000])
        assert column.shape == (5, 3, 3)
        np.testing.assert_allclose(column, pixel_positions(np.arange(5)[:, None],
                                                           [0.5, -3.25, 1000]), atol=1e-9)

        # Areas: the step squared; as seen from the sample, the pixel's
        # first corner's share of it along the ray.
        area, projected = det.pixel_area(10, 20)
        assert area == pytest.approx(PIXEL * PIXEL, rel=1e-12)
        corner = pixel_positions(9.5, 19.5)
        assert projected == pytest.approx(area * abs(corner @ NORMAL) / np.linalg.norm(corner),
                                          rel=1e-9)
        # Many pixels at once, against numpy and against the pixel-by-pixel
        # call.
        some = (slow[::10, ::10], fast[::10, ::10])
        areas, projections = det.pixel_area(*some)
        assert areas.shape == projections.shape == some[0].shape
        corners = pixel_positions(some[0] - 0.5, some[1] - 0.5)
        np.testing.assert_allclose(areas, PIXEL ** 2, rtol=1e-11)
        np.testing.assert_allclose(projections, PIXEL ** 2 * np.abs(corners @ NORMAL) /
                                   np.linalg.norm(corners, axis=-1), rtol=1e-9)
        for s, f in [(0, 0), (300, 170), (610, 480)]:
            one = det.pixel_area(s, f)
            assert one == pytest.approx((areas[s // 10, f // 10], projections[s // 10, f // 10]),
                                        rel=1e-11)
        whole_areas = det.pixel_area()
        assert whole_areas[0].shape == (SLOW, FAST)
        np.testing.assert_array_equal(whole_areas[1][::10, ::10], projections)
        normals = det.pixel_normal()
        assert normals.shape == (SLOW, FAST, 3)
        np.testing.assert_allclose(normals, np.broadcast_to(NORMAL, normals.shape), atol=1e-12)
        np.testing.assert_allclose(det.pixel_normal(300, 400), NORMAL, atol=1e-12)
    assert det.closed


def test_a_curved_surface_is_placed_pixel_by_pixel(tmp_path):
    # The fast axis turns the slow one, 100 mm out, about y: a cylinder of
    # pixels 0.05 degrees apart.
    path = tmp_path / "curved.cif"
    text = BEAMLINE.replace("ELEMENT_X translation ELEMENT_Y 1 0 0 0 0 0",
                            "ELEMENT_X rotation DETECTOR_PITCH 0 1 0 0 0 0")
    text = text.replace("ELEMENT_Y translation DETECTOR_PITCH 0 1 0 0 0 0",
                        "ELEMENT_Y translation ELEMENT_X 0 1 0 0 0 -100")
    text = text.replace("ELEMENT_X ELEMENT_X -41.796 0.172", "ELEMENT_X ELEMENT_X -10 0.05")
    path.write_text(text)
    slow, fast = np.indices((SLOW, FAST))[:, ::7, ::5]
    theta = np.radians(-10 + 0.05 * fast)
    y = -140 + PIXEL * slow
    on_cylinder = np.stack([-100 * np.sin(theta), y, -100 * np.cos(theta)], axis=-1)
    expected = (on_cylinder @ rotation([0, 1, 0], 5).T + [0, 0, -250]) @ \
        rotation([1, 0, 0], 20).T
    with vesk.read_detector(str(path)) as det:
        many = det.pixel_coordinates(slow, fast)
        np.testing.assert_allclose(many, expected, rtol=0, atol=1e-9)
        np.testing.assert_allclose(det.pixel_coordinates()[::7, ::5], expected, rtol=0, atol=1e-9)
        for s, f in [(0, 0), (14, 400), (616, 485)]:
            np.testing.assert_array_equal(det.pixel_coordinates(s, f), many[s // 7, f // 5])
        # Normals point back at the cylinder's axis, turned with the surface;
        # areas and normals pixel by pixel too.
        normals = det.pixel_normal(slow, fast)
        inward = np.stack([np.sin(theta), np.zeros_like(theta), np.cos(theta)], axis=-1)
        np.testing.assert_allclose(np.abs(np.sum(normals * (inward @ rotation([0, 1, 0], 5).T @
                                                            rotation([1, 0, 0], 20).T), axis=-1)),
                                   1, atol=1e-6)
        areas, _ = det.pixel_area(slow, fast)
        assert det.pixel_area(14, 400)[0] == areas[2, 80]


def test_goniometer_turns_points_as_worked_out(beamline):
    text = beamline[0]
    with vesk.read_goniometer(text) as gonio:
        assert list(gonio.axes) == ["OMEGA", "CHI", "PHI"]
        np.testing.assert_array_equal(gonio.rotation_axis, [1, 0, 0])
        assert gonio.rotation_start == 15.0 and gonio.rotation_increment == 0.1
        points = np.array([[1.0, 0, 0], [0, 2, 0], [0.3, -0.4, 5]])
        expected = np.array([crystal_to_lab(p) for p in points])
        np.testing.assert_allclose(gonio.position(points), expected, atol=1e-12)
        np.testing.assert_allclose(gonio.position(points[0]), expected[0], atol=1e-12)
        # Half a step on: omega at 15.05 degrees.
        np.testing.assert_allclose(gonio.position(points, ratio=0.5),
                                   [crystal_to_lab(p, 15.05) for p in points], atol=1e-12)
        np.testing.assert_allclose(gonio.initial_position(expected), points, atol=1e-12)
        # Directions ignore phi's offset.
        np.testing.assert_allclose(gonio.rotate(points), points @ goniometer_rotation().T,
                                   atol=1e-12)

        # Scattering vectors of the pixels' rays, back in the crystal frame.
        wavelength = 0.9795
        with vesk.read_detector(text) as det:
            rays = det.pixel_coordinates(np.arange(0, SLOW, 50)[:, None], np.arange(0, FAST, 50))
        s = rays / (np.linalg.norm(rays, axis=-1, keepdims=True) * wavelength) + \
            np.array([0, 0, 1 / wavelength])
        np.testing.assert_allclose(gonio.reciprocal(rays, wavelength),
                                   s @ goniometer_rotation(), atol=1e-12)
        with pytest.raises(vesk.ArgumentError):
            gonio.reciprocal([0, 0, 0], wavelength)
        with pytest.raises(vesk.ArgumentError, match="wavelength"):
            gonio.reciprocal(rays, 0.0)
        with pytest.raises(ValueError, match="3 coordinates"):
            gonio.position([1, 2])


def test_a_document_gives_the_same_geometry_and_stays_unchanged(tmp_path, beamline):
    doc = vesk.read(beamline[0])
    before = str(tmp_path / "before.cif")
    doc.write(before)
    det = doc.detector()
    gonio = doc["beamline"].goniometer()
    with vesk.read_detector(beamline[0]) as reference:
        np.testing.assert_array_equal(det.pixel_coordinates(), reference.pixel_coordinates())
    after = str(tmp_path / "after.cif")
    doc.write(after)
    with open(before, "rb") as a, open(after, "rb") as b:
        assert a.read() == b.read()
    # The detector keeps the tree it was built from: dropping the document
    # first frees nothing it needs.
    expected = det.pixel_coordinates(3, 4)
    del doc
    gc.collect()
    np.testing.assert_array_equal(det.pixel_coordinates(3, 4), expected)
    assert det.distance == pytest.approx(DISTANCE, abs=1e-9)
    np.testing.assert_allclose(gonio.position([1, 0, 0]), crystal_to_lab([1, 0, 0]), atol=1e-12)
    # Closed objects refuse, twice closed is fine.
    det.close()
    det.close()
    gonio.close()
    for use in (lambda: det.distance, lambda: det.pixel_coordinates(0, 0),
                lambda: det.beam_center, lambda: gonio.position([0, 0, 0]),
                lambda: gonio.rotation_axis):
        with pytest.raises(ValueError, match="closed"):
            use()
    assert "closed" in repr(det) and "closed" in repr(gonio)


def test_a_detector_outlives_its_closed_document(beamline):
    with vesk.read(beamline[1]) as doc:
        block = doc["beamline"]
        cell = block["cell"]
        column = block.column("_axis.id")
        row = cell[0]
        det = doc.detector()
        expected = det.pixel_coordinates()
    assert doc.closed and "closed" in repr(doc)
    doc.close()
    # What pointed into the tree refuses; the detector holds the tree.
    for use in (lambda: doc["beamline"], lambda: len(doc), lambda: block.name,
                lambda: cell.columns, lambda: column[0], lambda: row["length_a"],
                lambda: block["_cell.length_b"], lambda: doc.detector(),
                lambda: block.goniometer(), lambda: doc.write("never.cif")):
        with pytest.raises(ValueError, match="closed"):
            use()
    gc.collect()
    np.testing.assert_array_equal(det.pixel_coordinates(), expected)
    assert det.beam_center_pixels == pytest.approx((BEAM_FAST, BEAM_SLOW), abs=1e-9)
    det.close()


def test_threads_share_a_detector(beamline):
    with vesk.read_detector(beamline[1]) as det:
        expected = det.pixel_coordinates()
        results = [None] * 4

        def compute(i):
            for _ in range(3):
                results[i] = det.pixel_coordinates()

        threads = [threading.Thread(target=compute, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for result in results:
            np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("old, new, opens, match", [
    # No detector at all, and no experiment.
    ("_diffrn_detector.diffrn_id EXPT", "_diffrn_detector.diffrn_id OTHER", "detector",
     "no detector"),
    ("_diffrn.id EXPT", "_diffrn.id ?", "goniometer", "no experiment"),
    # Axes mounted on each other in a cycle.
    ("OMEGA rotation . ", "OMEGA rotation PHI ", "goniometer", "cycle"),
    ("DETECTOR_Z translation TWO_THETA", "DETECTOR_Z translation DETECTOR_PITCH", "detector",
     "cycle"),
    # An axis on one that is not described.
    ("CHI rotation OMEGA", "CHI rotation KAPPA", "goniometer", "KAPPA"),
    # A surface axis without its description.
    ("ELEMENT_Y ELEMENT_Y -140 0.172", "ELEMENT_Z ELEMENT_Y -140 0.172", "detector",
     "ELEMENT_Y has no axis"),
])
def test_descriptions_that_cannot_be_built_raise(tmp_path, old, new, opens, match):
    path = variant(tmp_path, "broken.cif", old, new)
    reader = vesk.read_detector if opens == "detector" else vesk.read_goniometer
    with pytest.raises(vesk.NotFoundError, match=match) as caught:
        reader(path)
    assert caught.value.filename == path
    assert caught.value.flags & vesk.ERR_NOTFOUND
    assert path in str(caught.value)
    # read_header leaves out what cannot be built and gives the rest.
    header = vesk.read_header(path)
    assert ("detector_axes" if opens == "detector" else "goniometer_axes") not in header
    assert header["cell"] == (10.0, 12.0, 15.0, 90.0, 100.0, 90.0)


def long_goniometer(tmp_path, parent):
    """The beamline with its goniometer mounted on 10 000 more axes, A0 on
    the laboratory and A(k) on parent(k)."""
    ids = [f"A{k}" for k in range(10000)]
    text = BEAMLINE
    for old, rows in (
            ("OMEGA rotation . ", "".join(f"{a} rotation {parent(k)} 1 0 0 0 0 0\n"
                                          for k, a in enumerate(ids)) + "OMEGA rotation A9999 "),
            ("GONIOMETER PHI\n", "GONIOMETER PHI\n" + "".join(f"GONIOMETER {a}\n" for a in ids)),
            ("PHI 60 0 0 . . .\n", "PHI 60 0 0 . . .\n" + "".join(f"{a} 0 0 0 . . .\n" for a in ids)),
            ("FRAME1 PHI 60 .\n", "FRAME1 PHI 60 .\n" + "".join(f"FRAME1 {a} 0 .\n" for a in ids))):
        assert old in text
        text = text.replace(old, rows, 1)
    path = tmp_path / "long.cif"
    path.write_text(text)
    return str(path)


def chain_link(k):
    return f"A{k - 1}" if k else "."


def test_descriptions_of_many_axes_are_built(tmp_path):
    # 10 008 axis rows in all: the goniometer is built in time linear in
    # them, and so is the reason a broken one cannot be.
    path = long_goniometer(tmp_path, chain_link)
    with vesk.read_goniometer(path) as gonio:
        axes = list(gonio.axes)
        assert len(axes) == 10003
        assert axes[:2] == ["A0", "A1"] and axes[-3:] == ["OMEGA", "CHI", "PHI"]
    header = vesk.read_header(path)
    assert len(header["goniometer_axes"]) == 10003
    assert header["distance"] == pytest.approx(DISTANCE, abs=1e-9)

    broken = [
        # A walk of 10 003 steps from OMEGA ends at A9997, where the cycle
        # is named from; past ten axes it is counted.
        (lambda k: "A9999" if k == 0 else chain_link(k),
         r"axes A9997, A9996, .*, A9988 and 9990 more are mounted on each other in a cycle \("),
        (lambda k: "NOSUCH" if k == 5000 else chain_link(k),
         "axis A5000 is mounted on NOSUCH, which is not one of the goniometer's axes"),
        (lambda k: "A10" if k == 7000 else chain_link(k),
         "axes A11 and A7000 are both mounted on A10, so they form no single chain"),
    ]
    for parent, match in broken:
        path = long_goniometer(tmp_path, parent)
        with pytest.raises(vesk.NotFoundError, match=match):
            vesk.read_goniometer(path)
        header = vesk.read_header(path)
        assert "goniometer_axes" not in header
        assert header["distance"] == pytest.approx(DISTANCE, abs=1e-9)


def test_missing_geometry_and_elements_raise(tmp_path, beamline):
    plain = str(tmp_path / "plain.cbf")
    vesk.write_image(plain, frame((4, 5), "int16"))
    for make in (vesk.read_detector, vesk.read_goniometer,
                 lambda p: vesk.read(p).detector(), lambda p: vesk.read(p).goniometer()):
        with pytest.raises(vesk.NotFoundError):
            make(plain)
    with pytest.raises(vesk.NotFoundError, match="1 element, not 2"):
        vesk.read_detector(beamline[1], element=1)
    with pytest.raises(vesk.FileError):
        vesk.read_detector(str(tmp_path / "absent.cbf"))
    with pytest.raises(vesk.NotFoundError, match="no data block"):
        vesk.Document().detector()
    with vesk.read_detector(beamline[1]) as det:
        with pytest.raises(TypeError, match="both"):
            det.pixel_coordinates(1)
        with pytest.raises(ValueError, match="broadcast"):
            det.pixel_coordinates(np.arange(3), np.arange(4))
        with pytest.raises(TypeError, match="numbers"):
            det.pixel_coordinates("a", 1)


def test_cell_volume_and_reciprocal_of_a_cubic_cell():
    cubic = (10.0, 10.0, 10.0, 90.0, 90.0, 90.0)
    assert vesk.cell_volume(cubic) == pytest.approx(1000.0, rel=1e-14)
    # sigma(V) / V = sqrt of the sum of (sigma / edge)^2; right angles
    # leave the volume still to first order.
    volume, esd = vesk.cell_volume(cubic, esd=(0.01, 0.02, 0.03, 0.1, 0.1, 0.1))
    assert volume == pytest.approx(1000.0)
    assert esd == pytest.approx(1000.0 * math.sqrt(0.001 ** 2 + 0.002 ** 2 + 0.003 ** 2),
                                rel=1e-6)
    assert vesk.reciprocal_cell(cubic) == pytest.approx((0.1, 0.1, 0.1, 90, 90, 90), rel=1e-12)
    rcell, resd = vesk.reciprocal_cell(cubic, [0.01, 0, 0, 0, 0, 0])
    assert rcell == pytest.approx((0.1, 0.1, 0.1, 90, 90, 90), rel=1e-12)
    assert resd == pytest.approx((0.01 / 100, 0, 0, 0, 0, 0), abs=1e-9)


def test_cell_volume_and_reciprocal_of_a_monoclinic_cell():
    a, b, c, beta = 10.0, 12.0, 15.0, 100.0
    sa, sbeta = 0.005, 0.02
    cell = (a, b, c, 90, beta, 90)
    sin, cos = math.sin(math.radians(beta)), math.cos(math.radians(beta))
    volume = a * b * c * sin
    assert vesk.cell_volume(cell) == pytest.approx(volume, rel=1e-13)
    v, v_esd = vesk.cell_volume(cell, (sa, 0, 0, 0, sbeta, 0))
    assert v == pytest.approx(volume, rel=1e-13)
    assert v_esd == pytest.approx(math.hypot(volume * sa / a,
                                             volume * cos / sin * math.radians(sbeta)), rel=1e-6)
    # a* = 1 / (a sin beta), b* = 1 / b, c* = 1 / (c sin beta), beta* = 180 - beta.
    expected = (1 / (a * sin), 1 / b, 1 / (c * sin), 90, 180 - beta, 90)
    assert vesk.reciprocal_cell(cell) == pytest.approx(expected, rel=1e-12)
    rcell, resd = vesk.reciprocal_cell(cell, (sa, 0, 0, 0, sbeta, 0))
    assert rcell == pytest.approx(expected, rel=1e-12)
    sa_star = math.hypot(sa / (a * a * sin), cos * math.radians(sbeta) / (a * sin * sin))
    sc_star = cos * math.radians(sbeta) / (c * sin * sin)
    assert resd[0] == pytest.approx(sa_star, rel=1e-5)
    assert resd[2] == pytest.approx(abs(sc_star), rel=1e-5)
    assert resd[4] == pytest.approx(sbeta, rel=1e-5)
    assert resd[1] == pytest.approx(0, abs=1e-9) and resd[3] == pytest.approx(0, abs=1e-9)


def test_triclinic_reciprocal_is_the_inverse_metric():
    cell = (7.1, 8.3, 9.6, 81.0, 76.5, 69.2)
    a, b, c = cell[:3]
    ca, cb, cg = (math.cos(math.radians(x)) for x in cell[3:])
    metric = np.array([[a * a, a * b * cg, a * c * cb],
                       [a * b * cg, b * b, b * c * ca],
                       [a * c * cb, b * c * ca, c * c]])
    inverse = np.linalg.inv(metric)
    lengths = np.sqrt(np.diag(inverse))
    angles = [math.degrees(math.acos(inverse[1, 2] / (lengths[1] * lengths[2]))),
              math.degrees(math.acos(inverse[0, 2] / (lengths[0] * lengths[2]))),
              math.degrees(math.acos(inverse[0, 1] / (lengths[0] * lengths[1])))]
    assert vesk.cell_volume(cell) == pytest.approx(math.sqrt(np.linalg.det(metric)), rel=1e-12)
    assert vesk.reciprocal_cell(cell) == pytest.approx((*lengths, *angles), rel=1e-10)


@pytest.mark.parametrize("cell, esd, error, match", [
    # No cell has an angle larger than the other two together.
    ((10, 10, 10, 10, 10, 170), None, vesk.ArgumentError, "no cell"),
    ((10, 10, 10, 90, 90, 90), (0.1, 0, 0, 0, -0.1, 0), vesk.ArgumentError, "uncertainties"),
    ((10, 10, 10, 90, 90), None, ValueError, "six numbers"),
    ("10 10 10 90 90 90", None, TypeError, "numbers"),
])
def test_impossible_cells_raise(cell, esd, error, match):
    with pytest.raises(error, match=match):
        vesk.cell_volume(cell, esd)
    with pytest.raises(error):
        vesk.reciprocal_cell(cell, esd)
