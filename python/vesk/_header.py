"""The metadata names of vesk.read_header, as the items write_image writes.

write_image takes a header of item names ("_diffrn.id": ...) and of the
names read_header gives ("wavelength": ...), so that a header read from one
file can be written into another."""

# Names that describe the image itself or follow from other items: they
# come from the array and the file when written, not from the header.
DERIVED = frozenset(("block", "shape", "dtype", "compression", "array_id", "element_id",
                     "detector_id", "timestamp", "timezone"))

# What the goniometer and detector axes work out: computed from the
# file's axis description, which a header of names does not hold, so they
# are not written.
GEOMETRY = frozenset(("goniometer_axes", "rotation_axis", "rotation_start", "rotation_increment",
                      "detector_axes", "distance", "detector_normal", "beam_center",
                      "beam_center_pixels"))

CELL = ("length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma")

# name -> item, for values that are single items.
SINGLE = {
    "diffrn_id": "_diffrn.id",
    "crystal_id": "_diffrn.crystal_id",
    "polarization_ratio": "_diffrn_radiation.polarizn_source_ratio",
    "polarization_norm": "_diffrn_radiation.polarizn_source_norm",
    "divergence_x": "_diffrn_radiation.div_x_source",
    "divergence_y": "_diffrn_radiation.div_y_source",
    "divergence_xy": "_diffrn_radiation.div_x_y_source",
    "detector": "_diffrn_detector.detector",
    "integration_time": "_diffrn_scan_frame.integration_time",
    "date": "_diffrn_scan_frame.date",
}

# name -> column of array_intensities, the row of the image's array.
INTENSITIES = ("gain", "gain_esd", "overload", "undefined_value", "pixel_slow_bin_size",
               "pixel_fast_bin_size")


def items(header, array_id):
    """The header as {item name: value or list of values}; item names pass
    through unchanged.  Unknown names raise ValueError."""
    out = {}
    for key, value in header.items():
        if not isinstance(key, str):
            raise TypeError("header keys are item names such as \"_diffrn.id\" or the names "
                            "read_header gives")
        if key.startswith("_"):
            out[key] = value
        elif key in DERIVED or key in GEOMETRY:
            continue
        elif key in SINGLE:
            out[SINGLE[key]] = value
        elif key in INTENSITIES:
            out["_array_intensities.array_id"] = array_id
            out["_array_intensities." + key] = value
        elif key == "wavelength":
            out["_diffrn_radiation.wavelength_id"] = "WAVELENGTH1"
            out["_diffrn_radiation_wavelength.id"] = "WAVELENGTH1"
            out["_diffrn_radiation_wavelength.wavelength"] = value
        elif key == "pixel_size":
            # Millimetres along the array axes, fastest first; stored in
            # metres.
            sizes = list(value)
            out["_array_element_size.array_id"] = [array_id] * len(sizes)
            out["_array_element_size.index"] = list(range(1, len(sizes) + 1))
            out["_array_element_size.size"] = [float(s) * 0.001 for s in sizes]
        elif key in ("cell", "cell_esd"):
            values = [float(v) for v in value]
            if len(values) != 6:
                raise ValueError(f"write_image: {key} is six numbers: a, b, c, alpha, beta, gamma")
            suffix = "_esd" if key == "cell_esd" else ""
            for name, v in zip(CELL, values):
                out["_cell." + name + suffix] = v
        elif key == "orientation_matrix":
            rows = [[float(v) for v in row] for row in value]
            if len(rows) != 3 or any(len(row) != 3 for row in rows):
                raise ValueError("write_image: orientation_matrix is 3 rows of 3 numbers")
            for i, row in enumerate(rows):
                for j, v in enumerate(row):
                    out[f"_diffrn_orient_matrix.UB[{i + 1}][{j + 1}]"] = v
        else:
            raise ValueError(f"write_image: unknown header name \"{key}\" (item names begin "
                             f"with '_'; the others are those read_header gives)")
    # Items whose category relates to the experiment name it when known.
    diffrn_id = out.get("_diffrn.id")
    if diffrn_id is not None:
        for category in ("_diffrn_radiation", "_diffrn_detector", "_diffrn_orient_matrix"):
            if any(k.startswith(category + ".") for k in out):
                out.setdefault(category + ".diffrn_id", diffrn_id)
        if any(k.startswith("_cell.") for k in out):
            out.setdefault("_cell.entry_id", diffrn_id)
    return out
