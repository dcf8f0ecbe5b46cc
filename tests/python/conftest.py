"""Shared fixtures of the Python binding's tests.  CTest runs them with the
build tree's package on PYTHONPATH; VESK_SOURCE_DIR names the source tree."""

import os
import pathlib

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", pathlib.Path(__file__).parents[2]))


@pytest.fixture
def example_cbf():
    return str(SOURCE_DIR / "examples" / "data" / "example.cbf")


def shared_file(relative):
    """A file of the shared test data (../shared/data from the project),
    or a skip when it is not there."""
    for base in (SOURCE_DIR / ".." / "shared" / "data", SOURCE_DIR.parent.parent / "shared" / "data",
                 pathlib.Path("/work/shared/data")):
        if (base / relative).exists():
            return str(base / relative)
    pytest.skip(f"the shared test data ({relative}) is not there")


@pytest.fixture
def mmcif_1cbs():
    return shared_file("cif/1cbs.cif")


def frame(shape, dtype, seed=0):
    """A detector-like frame: low counts with noise, a few bright spots, and
    the extremes of the type in two corners."""
    rng = np.random.default_rng(seed)
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        data = rng.normal(100.0, 30.0, size=shape).astype(dtype)
        flat = data.reshape(-1)
        flat[0] = np.finfo(dtype).max
        flat[-1] = -np.finfo(dtype).tiny
        flat[len(flat) // 2] = np.inf
        return data
    info = np.iinfo(dtype)
    data = rng.poisson(7, size=shape).astype(np.int64)
    flat = data.reshape(-1)
    spots = rng.integers(0, flat.size, size=max(1, flat.size // 500))
    flat[spots] = rng.integers(1000, 60000, size=spots.size)
    data = np.clip(data, info.min, info.max).astype(dtype)
    flat = data.reshape(-1)
    flat[0] = info.max
    flat[-1] = info.min
    return data
