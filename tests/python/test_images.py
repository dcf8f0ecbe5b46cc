"""Images through files: write_image, read_image and read_header against
numpy, every dtype and compression, and the errors a caller can meet."""

import os
import re
import threading

import numpy as np
import pytest

import vesk
from conftest import frame

DTYPES = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "float32",
          "float64"]


def compression_present(name):
    if name.split("+")[0] not in vesk.available_compressions():
        pytest.skip(f"this build of the library has no {name} compression")


@pytest.mark.parametrize("compression", vesk.COMPRESSIONS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_every_dtype_and_compression_round_trips(tmp_path, dtype, compression):
    compression_present(compression)
    image = frame((37, 53), dtype)
    path = str(tmp_path / "frame.cbf")
    try:
        vesk.write_image(path, image, compression=compression)
    except vesk.UnsupportedError as e:
        pytest.skip(f"{compression} does not take {dtype}: {e}")
    except vesk.ArgumentError as e:
        # The canonical code has no 8-byte elements; every other refusal is
        # a fault.
        if image.itemsize != 8 or compression != "canonical":
            raise
        pytest.skip(f"{compression} does not take {dtype}: {e}")
    back = vesk.read_image(path)
    assert back.dtype == image.dtype
    assert back.shape == image.shape
    np.testing.assert_array_equal(back, image)
    header = vesk.read_header(path)
    assert header["shape"] == image.shape
    assert header["dtype"] == image.dtype
    assert header["compression"] == compression


@pytest.mark.parametrize("compression", ["packed+flat", "packed+uncorrelated_sections",
                                         "packed_v2+flat", "packed_v2+uncorrelated_sections",
                                         vesk.COMPRESS_PACKED_V2 | vesk.FLAT_IMAGE])
def test_compression_flags_round_trip(tmp_path, compression):
    compression_present(compression if isinstance(compression, str) else "packed_v2")
    image = frame((33, 70), "int16", seed=4)
    path = str(tmp_path / "flags.cbf")
    vesk.write_image(path, image, compression=compression)
    np.testing.assert_array_equal(vesk.read_image(path), image)
    label = compression if isinstance(compression, str) else "packed_v2+flat"
    assert vesk.read_header(path)["compression"] == label


@pytest.mark.parametrize("encoding", vesk.ENCODINGS)
@pytest.mark.parametrize("compression", vesk.COMPRESSIONS)
def test_imgcif_encodings_round_trip(tmp_path, encoding, compression):
    compression_present(compression)
    image = frame((20, 31), "int32", seed=3)
    path = str(tmp_path / "frame.cif")
    vesk.write_image(path, image, compression=compression, encoding=encoding)
    with open(path, "rb") as f:
        assert f.read(19) == b"###CBF: VERSION 1.6"
    np.testing.assert_array_equal(vesk.read_image(path), image)


@pytest.mark.parametrize("shape", [(1,), (7,), (1, 9), (9, 1), (3, 4, 5), (1, 4, 5)])
def test_shapes_come_back(tmp_path, shape):
    image = frame(shape, "int16")
    path = str(tmp_path / "shape.cbf")
    vesk.write_image(path, image)
    back = vesk.read_image(path)
    assert back.shape == shape
    np.testing.assert_array_equal(back, image)


def test_an_image_stored_with_a_slowest_dimension_of_one_is_two_dimensional(tmp_path):
    # The imgCIF image functions (and vesk create) store an image as an
    # array whose slowest dimension is 1 while describing two axes: it reads
    # as (slow, fast), the shape vesk extract --npy gives it.  An array that
    # describes its third axis keeps it.
    image = frame((4, 5), "int32")
    flat = str(tmp_path / "flat.cbf")
    vesk.write_image(flat, image)
    with open(flat, "rb") as f:
        data = f.read()
    second = b"X-Binary-Size-Second-Dimension: 4\r\n"
    assert second in data
    stored = str(tmp_path / "third.cbf")
    with open(stored, "wb") as f:
        f.write(data.replace(second, second + b"X-Binary-Size-Third-Dimension: 1\r\n"))
    assert vesk.read_image(stored).shape == (4, 5)
    assert vesk.read_header(stored)["shape"] == (4, 5)
    np.testing.assert_array_equal(vesk.read_image(stored, out=np.empty((4, 5), np.int32)), image)
    with vesk.read(stored) as doc:
        assert next(iter(doc))["_array_data.data"].shape == (4, 5)
    deep = str(tmp_path / "deep.cbf")
    vesk.write_image(deep, image.reshape(1, 4, 5))
    assert vesk.read_image(deep).shape == (1, 4, 5)


def test_paths_may_be_path_objects_and_bytes(tmp_path):
    image = frame((8, 9), "uint8")
    path = tmp_path / "caf\u00e9 frame.cbf"
    vesk.write_image(path, image)
    np.testing.assert_array_equal(vesk.read_image(path), image)
    np.testing.assert_array_equal(vesk.read_image(os.fsencode(path)), image)
    assert vesk.read_header(path)["shape"] == (8, 9)
    assert vesk.read(path).filename == str(path)
    with pytest.raises(vesk.FileError) as caught:
        vesk.read_image(tmp_path / "absent \u00e9.cbf")
    assert caught.value.filename == str(tmp_path / "absent \u00e9.cbf")
    with pytest.raises(TypeError):
        vesk.read_image(42)


def test_the_bundled_example_reads(example_cbf):
    image = vesk.read_image(example_cbf, flags=vesk.DIGEST_CHECK)
    assert image.shape == (64, 64) and image.dtype == np.int32
    # The example's dead pixels and its overloaded pixel.
    assert image[7, 3] == -1 and image[60, 61] == -1
    assert image[40, 40] == 1048575
    header = vesk.read_header(example_cbf)
    assert header["diffrn_id"] == "SYNTHETIC"
    assert header["array_id"] == "IMAGE"
    assert header["overload"] == 1048575


def test_out_receives_the_image(tmp_path):
    image = frame((40, 30), "uint16")
    path = str(tmp_path / "out.cbf")
    vesk.write_image(path, image)
    out = np.full((40, 30), 7, dtype=np.uint16)
    result = vesk.read_image(path, out=out)
    assert result is out or np.shares_memory(result, out)
    np.testing.assert_array_equal(out, image)


@pytest.mark.parametrize("out, error, pattern", [
    (np.zeros((30, 40), np.uint16), ValueError, r"shape \(30, 40\).*\(40, 30\)"),
    (np.zeros((40, 30), np.int16), TypeError, r"dtype int16.*uint16"),
    (np.zeros((40, 30), ">u2"), TypeError, r"dtype >u2.*uint16"),
    (np.zeros((40, 30), np.float16), TypeError, r"dtype float16.*uint16"),
    (np.zeros((40, 30), bool), TypeError, r"dtype bool.*uint16"),
    (np.zeros((40, 30), "V2"), TypeError, r"dtype \|V2.*uint16"),
    (np.zeros((40, 60), np.uint16)[:, ::2], ValueError, "C-contiguous"),
    ([0] * 1200, TypeError, "numpy array"),
])
def test_a_wrong_out_array_is_refused(tmp_path, out, error, pattern):
    path = str(tmp_path / "out.cbf")
    vesk.write_image(path, frame((40, 30), "uint16"))
    with pytest.raises(error, match=pattern):
        vesk.read_image(path, out=out)


def test_a_read_only_out_array_is_refused(tmp_path):
    path = str(tmp_path / "out.cbf")
    vesk.write_image(path, frame((4, 3), "int32"))
    out = np.zeros((4, 3), np.int32)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="writeable"):
        vesk.read_image(path, out=out)
    assert not out.any()


@pytest.mark.parametrize("array, error, pattern", [
    (np.arange(20, dtype=np.int32).reshape(4, 5)[:, ::2], ValueError, "C-contiguous"),
    (np.arange(20, dtype=np.int32).reshape(4, 5).T, ValueError, "C-contiguous"),
    (np.zeros((0, 5), np.int32), ValueError, "empty"),
    (np.zeros(0, np.uint8), ValueError, "empty"),
    (np.zeros((2, 2), np.float16), TypeError, "float16.*accepted dtypes are int8.*float64"),
    (np.zeros((2, 2), bool), TypeError, "bool.*accepted dtypes"),
    (np.zeros((2, 2), np.complex64), TypeError, "complex64.*accepted dtypes"),
    (np.zeros((2, 2), object), TypeError, "object.*accepted dtypes"),
    (np.zeros((2, 2), ">i4"), TypeError, "big-endian"),
    (np.zeros((2, 2, 2, 2), np.int32), ValueError, "1, 2 or 3 dimensions"),
    ([[1, 2], [3, 4]], TypeError, "numpy array"),
])
def test_arrays_that_cannot_be_stored_are_refused(tmp_path, array, error, pattern):
    path = tmp_path / "refused.cbf"
    with pytest.raises(error, match=pattern):
        vesk.write_image(str(path), array)
    assert not path.exists()


@pytest.mark.parametrize("kwargs, error, pattern", [
    ({"compression": "zip"}, ValueError, "unknown compression.*byte_offset"),
    ({"compression": "packed+shiny"}, ValueError, "unknown compression flag"),
    ({"encoding": "base99"}, ValueError, "unknown encoding.*base64"),
    ({"header": {"cell.length_a": 1}}, ValueError, "unknown header name"),
    ({"header": {"_cell": 1}}, ValueError, "_category.column"),
    ({"header": {"_cell.length_a": {1: 2}}}, TypeError, "header values"),
    ({"header": ["_cell.length_a"]}, TypeError, "dict"),
])
def test_bad_write_arguments_are_refused(tmp_path, kwargs, error, pattern):
    path = tmp_path / "refused.cbf"
    with pytest.raises(error, match=pattern):
        vesk.write_image(str(path), np.zeros((2, 2), np.int32), **kwargs)
    assert not path.exists()


def test_a_failed_write_leaves_the_old_file(tmp_path):
    path = tmp_path / "keep.cbf"
    path.write_bytes(b"precious")
    with pytest.raises(ValueError):
        vesk.write_image(str(path), np.zeros((2, 2), np.int32), encoding="nope")
    with pytest.raises(vesk.FileError):
        vesk.write_image(str(tmp_path / "no" / "such" / "dir.cbf"), np.zeros(3, np.int32))
    assert path.read_bytes() == b"precious"
    assert sorted(os.listdir(tmp_path)) == ["keep.cbf"]


def written(tmp_path, shape=(60, 50)):
    path = tmp_path / "frame.cbf"
    vesk.write_image(str(path), frame(shape, "int32"))
    return path


@pytest.mark.parametrize("keep", [0.3, 0.6, 0.95, 0.995])
def test_a_truncated_file_raises_format_error_naming_it(tmp_path, keep):
    data = written(tmp_path).read_bytes()
    cut = tmp_path / "cut.cbf"
    cut.write_bytes(data[:int(len(data) * keep)])
    with pytest.raises(vesk.FormatError) as caught:
        vesk.read_image(str(cut))
    assert caught.value.filename == str(cut)
    assert str(cut) in str(caught.value)
    assert caught.value.flags & vesk.ERR_FORMAT


def test_a_section_whose_data_end_early_raises_format_error(tmp_path):
    # The text around the section is whole; the data are a third short.
    data = written(tmp_path).read_bytes()
    start = data.index(b"\x0c\x1a\x04\xd5") + 4
    end = data.index(b"\r\n--CIF-BINARY-FORMAT-SECTION----")
    short = data[:start] + data[start:end - (end - start) // 3] + data[end:]
    path = tmp_path / "short.cbf"
    path.write_bytes(short)
    with pytest.raises(vesk.FormatError) as caught:
        vesk.read_image(str(path))
    assert caught.value.filename == str(path)


def test_a_lying_element_count_is_refused_before_allocating(tmp_path):
    data = written(tmp_path).read_bytes()
    lie = re.sub(rb"X-Binary-Number-of-Elements: \d+", b"X-Binary-Number-of-Elements: 900000000000",
                 data)
    lie = re.sub(rb"X-Binary-Size-Second-Dimension: \d+",
                 b"X-Binary-Size-Second-Dimension: 18000000000", lie)
    path = tmp_path / "lie.cbf"
    path.write_bytes(lie)
    with pytest.raises(vesk.FormatError, match="claims 900000000000 elements"):
        vesk.read_image(str(path))


def test_garbage_and_missing_files(tmp_path, mmcif_1cbs):
    garbage = tmp_path / "garbage.cbf"
    garbage.write_bytes(b"\x00\xff" * 1000 + b"data_x\n_a.b 'unterminated\n")
    with pytest.raises(vesk.FormatError) as caught:
        vesk.read_image(str(garbage))
    assert caught.value.filename == str(garbage)
    with pytest.raises(vesk.FileError) as caught:
        vesk.read_image(str(tmp_path / "absent.cbf"))
    assert caught.value.flags == vesk.ERR_FILEOPEN
    assert "absent.cbf" in str(caught.value)
    with pytest.raises(vesk.FileError, match="folder"):
        vesk.read_image(str(tmp_path))
    with pytest.raises(vesk.NotFoundError, match="no binary section"):
        vesk.read_image(mmcif_1cbs)
    with pytest.raises(vesk.NotFoundError, match="1 binary sections, not 2"):
        vesk.read_image(str(written(tmp_path)), element=1)


def test_error_classes_carry_flags_and_names():
    assert issubclass(vesk.FormatError, vesk.Error)
    assert issubclass(vesk.NotFoundError, LookupError)
    assert issubclass(vesk.FileError, OSError)
    error = vesk._errors.error_for_flags("f: bad", vesk.ERR_FORMAT | vesk.ERR_FILEREAD, "f")
    assert type(error) is vesk.FormatError
    assert error.flag_names == ["VESK_ERR_FORMAT", "VESK_ERR_FILEREAD"]
    assert str(error) == "f: bad" and error.filename == "f"
    assert vesk.error_names(vesk.ERR_NOTFOUND | 0x20000000) == "VESK_ERR_NOTFOUND|0x20000000"
    # The flags of the Python side are the library's.
    for name in dir(vesk._flags):
        if name.startswith("ERR_"):
            assert getattr(vesk._flags, name) == getattr(vesk._vesk, name), name


def test_header_items_are_written_and_read(tmp_path):
    path = str(tmp_path / "header.cbf")
    image = frame((6, 4), "int32")
    vesk.write_image(path, image, header={
        "_diffrn.id": "EXP1",
        "_diffrn_radiation.diffrn_id": "EXP1",
        "_diffrn_radiation.wavelength_id": "WL2",
        "_diffrn_radiation_wavelength.id": ["WL1", "WL2"],
        "_diffrn_radiation_wavelength.wavelength": [1.5418, 0.9795],
        "_array_element_size.array_id": ["image_1", "image_1"],
        "_array_element_size.index": [1, 2],
        "_array_element_size.size": [172e-6, 175e-6],
        "_array_intensities.array_id": "image_1",
        "_array_intensities.overload": np.int32(1048575),
        "_array_intensities.gain": None,
        "_diffrn_scan_frame.integration_time": 0.25,
        "_diffrn_scan_frame.date": "2026-12-31T23:59:59.5",
    })
    header = vesk.read_header(path)
    assert header["diffrn_id"] == "EXP1"
    assert header["wavelength"] == 0.9795
    assert header["pixel_size"] == pytest.approx((0.172, 0.175))
    assert header["overload"] == 1048575
    assert "gain" not in header
    assert header["integration_time"] == 0.25
    assert header["date"] == "2026-12-31T23:59:59.5"
    assert header["shape"] == (6, 4)
    np.testing.assert_array_equal(vesk.read_image(path), image)


def test_header_names_write_and_read_back(tmp_path):
    names = {
        "diffrn_id": "EXP9", "crystal_id": "XTAL2", "wavelength": 0.9795,
        "polarization_ratio": 0.98, "polarization_norm": 0.0, "divergence_x": 0.01,
        "divergence_y": 0.02, "divergence_xy": 0.0, "detector": "PIXEL ARRAY",
        "pixel_size": (0.172, 0.175), "gain": 1.25, "gain_esd": 0.05, "overload": 1048500,
        "undefined_value": -1, "pixel_slow_bin_size": 1, "pixel_fast_bin_size": 2,
        "integration_time": 0.1, "date": "2026-03-04T05:06:07.5+01:00",
    }
    image = frame((7, 11), "int32")
    first = str(tmp_path / "first.cbf")
    vesk.write_image(first, image, header=names)
    header = vesk.read_header(first)
    for name, value in names.items():
        assert header[name] == pytest.approx(value), name
    assert header["timezone"] == 60 and "timestamp" in header
    # A header read from one file carries over into another.
    second = str(tmp_path / "second.cbf")
    vesk.write_image(second, image[::-1].copy(), compression="none", header=header)
    again = vesk.read_header(second)
    assert {k: v for k, v in again.items() if k != "compression"} == \
        {k: v for k, v in header.items() if k != "compression"}
    with pytest.raises(ValueError, match="unknown header name \"wavelenght\""):
        vesk.write_image(str(tmp_path / "typo.cbf"), image, header={"wavelenght": 1.0})
    assert not (tmp_path / "typo.cbf").exists()


def test_header_follows_the_detector_description(tmp_path):
    # Two detector elements, each with its frame's array; element 1's items
    # are those of its own array.
    path = str(tmp_path / "detector.cbf")
    vesk.write_image(path, frame((5, 6), "uint16"), header={
        "_diffrn.id": "SCAN1",
        "_diffrn.crystal_id": "XTAL",
        "_diffrn_radiation.diffrn_id": "SCAN1",
        "_diffrn_radiation.wavelength_id": "WL",
        "_diffrn_radiation.polarizn_source_ratio": 0.99,
        "_diffrn_radiation.polarizn_source_norm": 0.0,
        "_diffrn_radiation_wavelength.id": "WL",
        "_diffrn_radiation_wavelength.wavelength": 1.0332,
        "_diffrn_detector.diffrn_id": "SCAN1",
        "_diffrn_detector.id": "DET",
        "_diffrn_detector_element.id": ["ELEMENT_A", "ELEMENT_B"],
        "_diffrn_detector_element.detector_id": ["DET", "DET"],
        "_diffrn_data_frame.id": ["F1", "F1"],
        "_diffrn_data_frame.detector_element_id": ["ELEMENT_A", "ELEMENT_B"],
        "_diffrn_data_frame.array_id": ["image_1", "ARRAY_B"],
        "_array_structure_list.array_id": ["ARRAY_B", "ARRAY_B"],
        "_array_structure_list.index": [1, 2],
        "_array_structure_list.dimension": [6, 5],
        "_array_structure_list.precedence": [1, 2],
        "_array_structure_list.direction": ["increasing", "increasing"],
        "_array_element_size.array_id": ["ARRAY_B", "ARRAY_B"],
        "_array_element_size.index": [1, 2],
        "_array_element_size.size": [75e-6, 80e-6],
        "_array_intensities.array_id": "ARRAY_B",
        "_array_intensities.gain": 1.5,
        "_array_intensities.gain_esd": 0.1,
        "_array_intensities.overload": 65000,
        "_diffrn_scan_frame.integration_time": 0.5,
        "_diffrn_scan_frame.date": "1970-01-02T00:00:01.25-05:00",
    })
    first = vesk.read_header(path)
    assert first["element_id"] == "ELEMENT_A" and first["detector_id"] == "DET"
    assert first["array_id"] == "image_1"
    assert first["crystal_id"] == "XTAL"
    assert first["wavelength"] == 1.0332
    assert first["polarization_ratio"] == 0.99
    assert "gain" not in first
    assert first["timestamp"] == 86401.25 and first["timezone"] == -300
    second = vesk.read_header(path, element=1)
    assert second["element_id"] == "ELEMENT_B" and second["array_id"] == "ARRAY_B"
    assert second["pixel_size"] == pytest.approx((0.075, 0.080))
    assert second["gain"] == 1.5 and second["gain_esd"] == 0.1 and second["overload"] == 65000
    assert "shape" not in second   # the file holds one section only


def test_threads_read_at_once(tmp_path):
    images = [frame((200, 150), "int32", seed=s) for s in range(4)]
    paths = []
    for i, image in enumerate(images):
        paths.append(str(tmp_path / f"f{i}.cbf"))
        vesk.write_image(paths[-1], image)
    results = [None] * 4

    def read(i):
        for _ in range(5):
            results[i] = vesk.read_image(paths[i])

    threads = [threading.Thread(target=read, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for image, result in zip(images, results):
        np.testing.assert_array_equal(result, image)


def test_damaged_files_raise_errors_and_never_crash(tmp_path):
    # Seeded damage to a small CBF: bytes changed in the header lines and in
    # the data, cuts, and repeated lines.  Every read either succeeds with
    # an array of the type the header states or raises a vesk.Error.
    image = frame((24, 32), "int32", seed=9)
    good = tmp_path / "good.cbf"
    vesk.write_image(str(good), image)
    data = good.read_bytes()
    header_end = data.index(b"\x0c\x1a\x04\xd5")
    rng = np.random.default_rng(2027)
    path = tmp_path / "damaged.cbf"
    outcomes = {"read": 0, "refused": 0}
    for trial in range(300):
        damaged = bytearray(data)
        kind = trial % 4
        if kind == 0:      # a digit or letter of the header changed
            for _ in range(rng.integers(1, 4)):
                at = int(rng.integers(0, header_end))
                damaged[at] = int(rng.choice(list(b"0123456789-+ \r\n;'_x\x00\xff")))
        elif kind == 1:    # data bytes changed
            for _ in range(rng.integers(1, 20)):
                at = int(rng.integers(header_end, len(damaged)))
                damaged[at] = int(rng.integers(0, 256))
        elif kind == 2:    # cut anywhere
            damaged = damaged[:int(rng.integers(0, len(damaged)))]
        else:              # a header line repeated or dropped
            lines = bytes(damaged[:header_end]).split(b"\n")
            i = int(rng.integers(0, len(lines)))
            if trial % 8 == 3:
                lines.insert(i, lines[int(rng.integers(0, len(lines)))])
            else:
                lines.pop(i)
            damaged = bytearray(b"\n".join(lines)) + damaged[header_end:]
        path.write_bytes(bytes(damaged))
        try:
            result = vesk.read_image(str(path), flags=vesk.DIGEST_CHECK if trial % 2 else 0)
            assert isinstance(result, np.ndarray)
            outcomes["read"] += 1
        except vesk.Error as e:
            assert e.filename == str(path)
            outcomes["refused"] += 1
        try:
            vesk.read_header(str(path))
            vesk.read(str(path), strict=False)
        except vesk.Error:
            pass
    assert outcomes["refused"] > 50 and outcomes["read"] > 10, outcomes


@pytest.mark.parametrize("module", ["gzip", "bz2", "lzma"])
def test_a_compressed_file_reads_as_the_file_it_holds(tmp_path, module):
    import importlib
    compressor = importlib.import_module(module)
    image = frame((60, 50), "int32")
    plain = tmp_path / "frame.cbf"
    vesk.write_image(str(plain), image)
    packed = tmp_path / "frame.cbf.packed"
    packed.write_bytes(compressor.compress(plain.read_bytes()))
    np.testing.assert_array_equal(vesk.read_image(str(packed)), image)
    assert vesk.read_header(str(packed)) == vesk.read_header(str(plain))
    cut = tmp_path / "cut.cbf"
    cut.write_bytes(packed.read_bytes()[:-20])
    with pytest.raises(vesk.FormatError) as caught:
        vesk.read_image(str(cut))
    assert caught.value.filename == str(cut)
    assert "truncated" in str(caught.value)


def test_the_decompressed_size_is_bounded_as_for_the_tool(tmp_path, monkeypatch):
    import gzip
    image = frame((60, 50), "int32")
    plain = tmp_path / "frame.cbf"
    vesk.write_image(str(plain), image)
    size = plain.stat().st_size
    packed = tmp_path / "frame.cbf.gz"
    packed.write_bytes(gzip.compress(plain.read_bytes()))
    path = str(packed)
    readers = [lambda **kw: vesk.read_image(path, **kw), lambda **kw: vesk.read_header(path, **kw),
               lambda **kw: vesk.read(path, **kw)]
    monkeypatch.delenv("VESK_MAX_DECOMPRESSED", raising=False)
    # The keyword: bytes or a size text; a bound below the size refuses it.
    for read in readers:
        read(max_decompressed=size)
        read(max_decompressed="1M")
        with pytest.raises(vesk.FormatError) as caught:
            read(max_decompressed=size - 1)
        assert caught.value.flags & vesk.ERR_OVERFLOW
        assert caught.value.filename == path
        assert "max_decompressed" in str(caught.value)
        for wrong in (0, -1, "", "12Q", "M", 2**64, 1.5, True):
            with pytest.raises(vesk.ArgumentError):
                read(max_decompressed=wrong)
    # The environment, as the tool reads it; the keyword goes before it.
    for text, fits in (("1K", False), (str(size - 1), False), (str(size), True), ("1M", True),
                       ("16GiB", True), ("2GB", True)):
        monkeypatch.setenv("VESK_MAX_DECOMPRESSED", text)
        for read in readers:
            if fits:
                read()
            else:
                with pytest.raises(vesk.FormatError) as caught:
                    read()
                assert "VESK_MAX_DECOMPRESSED" in str(caught.value)
        readers[0](max_decompressed="1M")
    np.testing.assert_array_equal(vesk.read_image(path), image)
    for text in ("lots", "-5", "0", "12Q", "99999999999999999999"):
        monkeypatch.setenv("VESK_MAX_DECOMPRESSED", text)
        for read in readers:
            with pytest.raises(vesk.ArgumentError) as caught:
                read()
            assert "VESK_MAX_DECOMPRESSED" in str(caught.value) and text in str(caught.value)
        # The keyword replaces the environment's bound, a bad one too.
        np.testing.assert_array_equal(vesk.read_image(path, max_decompressed="1M"), image)
    # A plain file is not bounded.
    monkeypatch.setenv("VESK_MAX_DECOMPRESSED", "1K")
    np.testing.assert_array_equal(vesk.read_image(str(plain)), image)
