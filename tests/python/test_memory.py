"""Memory: a 6-megapixel frame is decoded into the one array handed back,
with no second copy on the way, and out= allocates nothing."""

import json
import subprocess
import sys
import textwrap

import numpy as np

import vesk
from conftest import frame

# Run in a fresh interpreter, away from the test run's own allocations.  The
# resident size is read from /proc: the peak (VmHWM) is reset just before
# the read, so that what it shows is the read's own high-water mark.
MEASURE = textwrap.dedent("""
    import json, sys, tracemalloc
    import numpy as np
    import vesk
    def status(key):
        for line in open("/proc/self/status"):
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    path = sys.argv[1]
    out = np.empty((2527, 2463), np.int32)
    out.fill(0)
    vesk.read_image(path, out=out)        # warms the code paths and the page cache
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    rss_before = status("VmRSS")
    tracemalloc.start()
    image = vesk.read_image(path)
    traced_current, traced_peak = tracemalloc.get_traced_memory()
    tracemalloc.reset_peak()
    vesk.read_image(path, out=out)
    _, into_peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    rss_after = status("VmHWM")
    print(json.dumps({"nbytes": image.nbytes, "owns": bool(image.flags.owndata),
                      "traced_peak": traced_peak, "into_peak": into_peak - traced_current,
                      "rss_growth": rss_after - rss_before,
                      "equal": bool((image == out).all()), "sum": int(image.sum(dtype=np.int64))}))
""")


def test_a_six_megapixel_read_allocates_the_array_once(tmp_path):
    image = frame((2527, 2463), "int32", seed=11)
    path = str(tmp_path / "big.cbf")
    vesk.write_image(path, image)
    result = subprocess.run([sys.executable, "-c", MEASURE, path], capture_output=True, text=True,
                            timeout=120, check=True)
    m = json.loads(result.stdout)
    assert m["equal"] and m["sum"] == int(image.sum(dtype=np.int64))
    assert m["nbytes"] == image.nbytes and m["owns"]
    # Python-side allocations: the array and nothing else of its size.
    assert image.nbytes <= m["traced_peak"] < image.nbytes + (1 << 20)
    assert m["into_peak"] < (1 << 20)
    # The process as a whole: one array's pages, not two (a decode through
    # a scratch buffer would double this).
    assert m["rss_growth"] < 1.3 * image.nbytes, m
