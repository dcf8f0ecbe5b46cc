"""The CIF tree as Python objects: a real mmCIF file read item by item
against gemmi, navigation, edits written and read back, binary cells as
numpy arrays, and objects that outlive their nodes."""

import gc

import numpy as np
import pytest

import vesk
from conftest import frame, shared_file

gemmi = pytest.importorskip("gemmi")


def gemmi_items(block):
    """{item name: [values]} of a gemmi block, values as text or None."""
    items = {}
    for item in block:
        if item.pair is not None:
            name, value = item.pair
            items[name.lower()] = [value]
        elif item.loop is not None:
            loop = item.loop
            for i, tag in enumerate(loop.tags):
                items[tag.lower()] = [loop.val(r, i) for r in range(loop.length())]
    return {name: [None if gemmi.cif.is_null(v) else gemmi.cif.as_string(v) for v in values]
            for name, values in items.items()}


def vesk_items(block):
    return {name.lower(): block.column(name).values() for name in block.items}


def test_every_item_of_1cbs_equals_gemmi(mmcif_1cbs):
    doc = vesk.read(mmcif_1cbs)
    ours = vesk_items(doc["1CBS"])
    theirs = gemmi_items(gemmi.cif.read(mmcif_1cbs).sole_block())
    assert sorted(ours) == sorted(theirs)
    for name, values in theirs.items():
        assert ours[name] == values, name
    assert sum(len(v) for v in ours.values()) > 30000


def test_save_frames_of_a_dictionary_equal_gemmi():
    path = shared_file("dictionaries/mmcif_pdbx.dic")
    # Three save-frame names of this dictionary are longer than the reader
    # allows; it says so and reads on.
    doc = vesk.read(path, strict=False)
    assert sum("75 characters" in m for m in doc.messages) == 3
    block = doc[0]
    theirs = {item.frame.name.lower(): item.frame for item in gemmi.cif.read(path).sole_block()
              if item.frame is not None}
    assert sorted(f.name.lower() for f in block.frames) == sorted(theirs)

    def text(values):
        # The reader drops the blanks that end a line of a text field.
        return [v if v is None or "\n" not in v else
                "\n".join(line.rstrip(" \t") for line in v.split("\n")) for v in values]

    for frame_ in block.frames:
        ours = {name.lower(): text(frame_.column(name).values())
                for name in frame_.items}
        expected = {k: text(v) for k, v in gemmi_items(theirs[frame_.name.lower()]).items()}
        assert ours == expected, frame_.name


def test_navigation_reads_like_python(mmcif_1cbs):
    doc = vesk.read(mmcif_1cbs)
    assert len(doc) == 1 and [b.name for b in doc] == ["1CBS"]
    assert "1cbs" in doc and "2XYZ" not in doc
    assert doc[0] == doc["1cbs"] == doc[-1]
    block = doc["1CBS"]
    assert block["_cell.length_a"] == "45.650"
    assert block.get_float("_cell.length_a") == 45.65
    assert block.get_int("_cell.Z_PDB") == 4
    assert block["_diffrn_radiation_wavelength.wavelength"] is None   # "."
    assert block.column("_diffrn_radiation_wavelength.wavelength").type(0) == "null"
    assert "_cell.length_a" in block and "_cell.nothing" not in block and "cell" in block
    atoms = block["atom_site"]
    assert isinstance(block["_atom_site.Cartn_x"], vesk.Column)
    assert len(atoms) == 1213 and len(block["_atom_site.Cartn_x"]) == 1213
    first = atoms[0]
    assert first["group_PDB"] == "ATOM" and first.get_float("Cartn_x") == 16.979
    assert dict(first)["label_atom_id"] == "N"
    assert atoms[-1].get_int("id") == 1213
    assert sum(1 for _ in atoms) == 1213
    assert [r.index for r in atoms][:3] == [0, 1, 2]
    column = atoms["Cartn_x"]
    assert column[-1] == atoms[1212]["Cartn_x"]
    assert column[:3] == [column[0], column[1], column[2]]
    total = sum(atoms["Cartn_x"].get_float(i) for i in range(len(atoms)))
    assert total == pytest.approx(sum(float(v) for v in column))
    assert len(block) == len(block.categories) and block.categories[0].name == "entry"
    with pytest.raises(KeyError):
        doc["2XYZ"]
    with pytest.raises(KeyError):
        block["_cell.nothing"]
    with pytest.raises(KeyError):
        block["no_such_category"]
    with pytest.raises(IndexError):
        atoms[1213]
    with pytest.raises(IndexError):
        doc[1]
    with pytest.raises(vesk.FormatError):
        block.get_float("_struct.title")


def test_edits_are_written_and_read_back(tmp_path, mmcif_1cbs):
    doc = vesk.read(mmcif_1cbs)
    block = doc["1CBS"]
    block["_cell.length_a"] = 46.125
    block["_cell.length_b"] = "47.0"
    block["_cell.angle_gamma"] = None
    block["_exptl.method"] = "NEUTRON DIFFRACTION"
    del block["_cell.length_c"]
    del block["struct_keywords"]
    block["_vesk_test.n"] = [1, 2, 3]
    block["_vesk_test.text"] = ["plain", "two words", "it's \"quoted\"\nand folded"]
    atoms = block["atom_site"]
    atoms[0]["Cartn_x"] = -1.5
    atoms.add_row({"id": "1214", "group_PDB": "HETATM", "Cartn_x": "0.0"})
    del atoms[1]
    block.name = "EDITED"
    frame_ = block.new_frame("extras")
    frame_["_extra.note"] = "in a save frame"
    extra = doc.new_block("second")
    extra["_thing.value"] = 7
    out = str(tmp_path / "edited.cif")
    doc.write(out)

    back = vesk.read(out)
    assert [b.name for b in back] == ["EDITED", "second"]
    b = back["EDITED"]
    assert b["_cell.length_a"] == "46.125" and b["_cell.length_b"] == "47.0"
    assert b["_cell.angle_gamma"] is None
    assert "_cell.length_c" not in b and "struct_keywords" not in b
    assert b["_exptl.method"] == "NEUTRON DIFFRACTION"
    assert b["_vesk_test.n"].values() == ["1", "2", "3"]
    assert b["_vesk_test.text"].values() == ["plain", "two words", "it's \"quoted\"\nand folded"]
    atoms_back = b["atom_site"]
    assert len(atoms_back) == 1213
    assert atoms_back[0]["Cartn_x"] == "-1.5"
    assert atoms_back[1]["id"] == "3"
    assert atoms_back[-1]["group_PDB"] == "HETATM" and atoms_back[-1]["type_symbol"] is None
    assert b.frame("extras")["_extra.note"] == "in a save frame"
    assert back["second"]["_thing.value"] == "7"
    # An independent reader agrees.
    g = gemmi.cif.read(out)
    assert g["EDITED"].find_value("_cell.length_a") == "46.125"
    assert [gemmi.cif.as_string(v) for v in g["EDITED"].find_values("_vesk_test.text")] == [
        "plain", "two words", "it's \"quoted\"\nand folded"]
    # Everything not edited is unchanged.
    original = vesk_items(vesk.read(mmcif_1cbs)["1CBS"])
    edited = vesk_items(b)
    for name in original:
        if name.startswith(("_cell.", "_exptl.", "_struct_keywords.", "_atom_site.")):
            continue
        assert edited[name] == original[name], name


def test_new_documents_and_categories(tmp_path):
    doc = vesk.Document()
    assert len(doc) == 0
    block = doc.new_block("made")
    cat = block.new_category("reflns")
    for name in ("h", "k", "l", "intensity"):
        cat.new_column(name)
    cat.add_row([0, 0, 1, 12.5])
    cat.add_row({"h": 1, "k": 0, "l": 0, "intensity": 3.25e-7})
    with pytest.raises(ValueError):
        cat.add_row([1, 2])
    with pytest.raises(KeyError):
        cat.add_row({"nope": 1})
    assert len(cat) == 2
    with pytest.raises(ValueError):
        block["_reflns.h"] = [1, 2, 3]
    with pytest.raises(TypeError):
        block["_reflns_x.flag"] = True
    with pytest.raises(TypeError):
        block["_reflns.h"] = [1, {"not": "a value"}]
    with pytest.raises(TypeError):
        cat.add_row([1, 2, 3, object()])
    # Refused values change nothing.
    assert "reflns_x" not in block and len(cat) == 2
    assert cat["h"].values() == ["0", "1"]
    path = str(tmp_path / "made.cif")
    doc.write(path)
    back = vesk.read(path)["made"]["reflns"]
    assert [r.values() for r in back] == [["0", "0", "1", "12.5"], ["1", "0", "0", "3.25e-07"]]
    assert back[1].get_float("intensity") == 3.25e-7


def test_binary_cells_are_numpy_arrays(tmp_path):
    image = frame((30, 40), "int32", seed=5)
    path = str(tmp_path / "image.cbf")
    vesk.write_image(path, image, header={"_diffrn.id": "D"})
    doc = vesk.read(path)
    block = doc[0]
    assert block["_diffrn.id"] == "D"
    data = block["_array_data.data"]
    np.testing.assert_array_equal(data, image)
    assert block.column("_array_data.data").type(0) == "bnry"
    # A new array in the tree, written as CBF and as imgCIF.
    block["_array_data.data"] = image * 2
    block.column("_array_data.data").set_array(0, image[::-1].copy(), compression="none")
    for fmt, encoding in (("cbf", None), ("cif", "base64"), ("cif", "base16")):
        out = str(tmp_path / f"out.{fmt}")
        doc.write(out, format=fmt, encoding=encoding)
        np.testing.assert_array_equal(vesk.read_image(out), image[::-1])
        np.testing.assert_array_equal(vesk.read(out)[0]["_array_data.data"], image[::-1])
    with pytest.raises(ValueError):
        block["_array_data.data"] = image[:, ::2]
    with pytest.raises(TypeError):
        block.column("_array_data.data").set_array(0, [1, 2])


def test_objects_of_removed_nodes_raise(mmcif_1cbs):
    doc = vesk.read(mmcif_1cbs)
    block = doc["1CBS"]
    cell = block["cell"]
    row = block["atom_site"][5]
    column = block["atom_site"]["Cartn_y"]
    del block["cell"]
    del block["_atom_site.Cartn_y"]
    with pytest.raises(vesk.NotFoundError, match="cell.*removed"):
        len(cell)
    with pytest.raises(vesk.NotFoundError, match="Cartn_y.*removed"):
        column[0]
    with pytest.raises(KeyError):
        row["Cartn_y"]
    assert row["Cartn_x"] == block["atom_site"][5]["Cartn_x"]
    del doc["1CBS"]
    with pytest.raises(vesk.NotFoundError):
        row["Cartn_x"]
    with pytest.raises(vesk.NotFoundError):
        block.name
    # Objects keep the document alive after it is dropped.
    doc2 = vesk.read(mmcif_1cbs)
    atoms = doc2["1CBS"]["atom_site"]
    del doc2
    gc.collect()
    assert atoms[0]["id"] == "1"


def test_folded_text_fields_read_unfolded(tmp_path):
    long_line = "word " * 30
    path = tmp_path / "folded.cif"
    path.write_text("data_f\n_t.folded\n;\\\nfirst part \\\nsecond part\nnext line\n;\n"
                    "_t.plain\n;\n\\ not a fold marker\n;\n")
    doc = vesk.read(str(path))
    assert doc[0]["_t.folded"] == "first part second part\nnext line"
    assert doc[0]["_t.plain"] == "\n\\ not a fold marker"   # as gemmi reads it
    doc[0]["_t.long"] = long_line.strip()
    out = str(tmp_path / "out.cif")
    doc.write(out)
    assert max(len(line) for line in open(out)) <= 81
    back = vesk.read(out)[0]
    assert back["_t.long"] == long_line.strip()
    assert back["_t.folded"] == "first part second part\nnext line"


def test_values_keep_every_byte(tmp_path):
    path = tmp_path / "bytes.cif"
    path.write_bytes(b"data_b\n_t.latin caf\xe9\n_t.utf8 'na\xc3\xafve'\n_t.q ?\n_t.dot .\n")
    block = vesk.read(str(path))["b"]
    assert block["_t.utf8"] == "na\u00efve"
    assert block["_t.q"] is None and block["_t.dot"] is None
    latin = block["_t.latin"]
    assert latin.encode("utf-8", "surrogateescape") == b"caf\xe9"
    block["_t.copy"] = latin
    out = tmp_path / "out.cif"
    vesk.read(str(path)).write(str(out))
    assert b"caf\xe9" in out.read_bytes()
    with pytest.raises(ValueError):
        block["_t.nul"] = "a\0b"


def test_malformed_files_raise_format_error_with_the_line(tmp_path):
    path = tmp_path / "bad.cif"
    path.write_text("data_x\n_a.b 1\nloop_\n_c.d\n_c.e\n1 2\n_f.g 1 2\n")
    with pytest.raises(vesk.FormatError) as caught:
        vesk.read(str(path))
    assert caught.value.filename == str(path)
    assert "line 7" in str(caught.value) and "value without tag" in str(caught.value)
    with pytest.raises(vesk.FileError):
        vesk.read(str(tmp_path / "absent.cif"))


def test_a_tree_read_past_complaints_when_not_strict(tmp_path):
    path = tmp_path / "complaints.cif"
    long_name = "x" * 80
    path.write_text(f"data_a\n_a.b 1\nsave_{long_name}\n_c.d 2\nsave_\n_e.f 3 4\n_g.h 5\n")
    with pytest.raises(vesk.FormatError, match="75 characters"):
        vesk.read(str(path))
    doc = vesk.read(str(path), strict=False)
    block = doc["a"]
    assert block["_a.b"] == "1" and block["_g.h"] == "5"
    assert block.frame(long_name)["_c.d"] == "2"
    assert any("75 characters" in m for m in doc.messages)
    assert any("value without tag" in m for m in doc.messages)
    assert vesk.read(str(tmp_path / "complaints.cif"), strict=False).messages == doc.messages
    with pytest.raises(vesk.FileError):
        vesk.read(str(tmp_path / "absent.cif"), strict=False)


def test_write_options(tmp_path, mmcif_1cbs):
    doc = vesk.read(mmcif_1cbs)
    wide = tmp_path / "wide.cif"
    doc.write(str(wide), wide=True)
    assert vesk_items(vesk.read(str(wide), wide=True)[0]) == vesk_items(doc[0])
    with pytest.raises(ValueError, match="format"):
        doc.write(str(tmp_path / "x"), format="pdb")
    with pytest.raises(ValueError, match="encoding"):
        doc.write(str(tmp_path / "x"), encoding="rot13")
    with pytest.raises(vesk.ArgumentError):
        doc.write(str(tmp_path / "x"), flags=vesk.HDR_PLAIN | vesk.HDR_MIME)
    assert not (tmp_path / "x").exists()


def test_closed_documents_refuse_and_free_their_tree(tmp_path, mmcif_1cbs):
    with vesk.read(mmcif_1cbs) as doc:
        block = doc["1CBS"]
        atoms = block["atom_site"]
        x = atoms["Cartn_x"]
        assert len(atoms) > 0 and not doc.closed
    assert doc.closed
    for use in (lambda: doc.blocks, lambda: block["_cell.length_a"], lambda: len(atoms),
                lambda: x[0], lambda: atoms[0]["Cartn_x"], lambda: doc.new_block("more"),
                lambda: doc.write(str(tmp_path / "never.cif"))):
        with pytest.raises(ValueError, match="the document is closed"):
            use()
    assert not (tmp_path / "never.cif").exists()
    doc.close()   # again: nothing happens
    new = vesk.Document()
    new.new_block("made")
    new.close()
    with pytest.raises(ValueError, match="closed"):
        new["made"]
