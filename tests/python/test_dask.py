"""Frame series on Dask: a lazy array of 20 generated frames gives the sums
of reading them one by one, under the threaded scheduler and on a local
cluster of two worker processes."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vesk
from conftest import frame

dask = pytest.importorskip("dask")
import vesk.dask  # noqa: E402

FRAMES = 20
SHAPE = (64, 48)


@pytest.fixture
def series(tmp_path):
    folder = tmp_path / "scan"
    folder.mkdir()
    paths = []
    for i in range(FRAMES):
        paths.append(str(folder / f"frame_{i:04d}.cbf"))
        vesk.write_image(paths[-1], frame(SHAPE, "int32", seed=100 + i))
    return folder, paths


def one_by_one(paths):
    return [vesk.read_image(p) for p in paths]


def test_threaded_scheduler_matches_reading_one_by_one(series):
    folder, paths = series
    frames = vesk.dask.imread(str(folder / "frame_*.cbf"))
    assert frames.shape == (FRAMES,) + SHAPE and frames.dtype == np.int32
    assert frames.chunks[0] == (1,) * FRAMES
    expected = one_by_one(paths)
    with dask.config.set(scheduler="threads", num_workers=4):
        total = int(frames.sum(dtype=np.int64).compute())
        per_frame = frames.sum(axis=(1, 2), dtype=np.int64).compute()
        np.testing.assert_array_equal(frames[7].compute(), expected[7])
    assert total == sum(int(f.sum(dtype=np.int64)) for f in expected)
    np.testing.assert_array_equal(per_frame, [f.sum(dtype=np.int64) for f in expected])


def test_the_graph_grows_with_the_series_not_its_square(tmp_path):
    path = str(tmp_path / "one.cbf")
    vesk.write_image(path, frame((4, 4), "int16"))
    frames = vesk.dask.imread([path] * 3000)
    graph = dict(frames.__dask_graph__())
    assert len(graph) == 3000
    assert all(sum(isinstance(a, list) for a in task) == 0 for task in graph.values())
    assert int(frames[1234:1236].sum().compute(scheduler="sync")) == \
        2 * int(vesk.read_image(path).sum())


def test_paths_in_the_order_given(series):
    _, paths = series
    reversed_paths = paths[::-1]
    frames = vesk.dask.imread(reversed_paths)
    np.testing.assert_array_equal(frames[0].compute(scheduler="sync"),
                                  vesk.read_image(paths[-1]))
    single = vesk.dask.imread(paths[3])
    assert single.shape == (1,) + SHAPE


def test_a_frame_that_differs_raises_naming_it(series, tmp_path):
    folder, paths = series
    odd = str(folder / "frame_9999.cbf")
    vesk.write_image(odd, frame((10, 10), "int32"))
    frames = vesk.dask.imread(str(folder / "frame_*.cbf"))
    with pytest.raises(vesk.FormatError) as caught:
        frames.sum().compute(scheduler="sync")
    assert caught.value.filename == odd
    with pytest.raises(vesk.NotFoundError):
        vesk.dask.imread(str(tmp_path / "nothing_*.cbf"))
    with pytest.raises(ValueError):
        vesk.dask.imread([])
    with pytest.raises(vesk.FileError):
        vesk.dask.imread(str(tmp_path / "absent.cbf"))


# The cluster runs in its own interpreter, bounded in time, so that a
# worker that fails to start cannot hang the test run.
CLUSTER = textwrap.dedent("""
    import logging, sys
    import numpy as np
    import dask
    from dask.distributed import Client, LocalCluster
    import vesk.dask

    if __name__ == "__main__":
        dask.config.set({"distributed.comm.timeouts.connect": "60s",
                         "distributed.worker.daemon": False})
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None,
                          local_directory=sys.argv[2], silence_logs=logging.ERROR) as cluster, \\
                Client(cluster, timeout="60s") as client:
            frames = vesk.dask.imread(sys.argv[1])
            total = int(frames.sum(dtype=np.int64).compute())
            where = client.run(lambda: __import__("os").getpid())
            print(total, len(set(where.values())))
""")


def test_distributed_cluster_of_two_processes_matches(series, tmp_path):
    pytest.importorskip("distributed")
    folder, paths = series
    script = tmp_path / "cluster.py"
    script.write_text(CLUSTER)
    work = tmp_path / "workers"
    work.mkdir()
    try:
        result = subprocess.run(
            [sys.executable, str(script), str(folder / "frame_*.cbf"), str(work)],
            capture_output=True, text=True, timeout=240, env=dict(os.environ))
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the local cluster did not finish in time:\n{e.stderr}")
    assert result.returncode == 0, result.stderr
    total, workers = result.stdout.split()
    assert workers == "2"
    assert int(total) == sum(int(f.sum(dtype=np.int64)) for f in one_by_one(paths))
