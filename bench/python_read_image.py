#!/usr/bin/env python3
"""Speed of vesk.read_image against the C library, and across threads.

    /usr/bin/python3 bench/python_read_image.py [BUILD_DIR]   (default: build)

Writes 2463 x 2527 frames of 32-bit counts (byte-offset compressed) into a
temporary folder, then reports, as the best and median of several runs:

- the C library's whole-file read of one frame, called through ctypes:
  make a handle, read the file, reach the data cell, decode into a buffer
  that exists already, free the handle;
- vesk.read_image of the same file into a new array, and with out=;
- one thread reading four frames one after the other, against four threads
  reading one frame each at the same time (the GIL is released while the
  library works);
- the same for the C library's read (through ctypes, which lets go of the
  GIL for each call), and the physical reference: one thread copying four
  decoded frames (numpy.copyto, which also runs without the GIL) against
  four threads copying one each.  Decoding writes every byte of the frame,
  so where the copies do not scale, memory bandwidth bounds the reads too.
"""

import ctypes
import os
import pathlib
import statistics
import sys
import tempfile
import threading
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(build / "python"))

import numpy as np  # noqa: E402

import vesk  # noqa: E402

SHAPE = (2527, 2463)
REPEATS = 15


def make_frame(seed):
    """Low counts with noise and some bright spots, as a diffraction frame."""
    rng = np.random.default_rng(seed)
    image = rng.poisson(3.0, size=SHAPE).astype(np.int32)
    spots = rng.integers(0, image.size, size=image.size // 400)
    image.reshape(-1)[spots] = rng.integers(100, 50000, size=spots.size)
    return image


def timed(function, repeats=REPEATS):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def c_library():
    lib = ctypes.CDLL(str(build / "libvesk.so"))
    libc = ctypes.CDLL(None)
    libc.fopen.restype = ctypes.c_void_p
    libc.fopen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    handle_type = ctypes.c_void_p
    lib.vesk_make_handle.argtypes = [ctypes.POINTER(handle_type)]
    lib.vesk_read_file.argtypes = [handle_type, ctypes.c_void_p, ctypes.c_int]
    for name in ("vesk_find_category", "vesk_find_column"):
        getattr(lib, name).argtypes = [handle_type, ctypes.c_char_p]
    lib.vesk_select_datablock.argtypes = [handle_type, ctypes.c_uint]
    lib.vesk_rewind_row.argtypes = [handle_type]
    lib.vesk_get_integerarray.argtypes = [handle_type, ctypes.c_void_p, ctypes.c_void_p,
                                          ctypes.c_size_t, ctypes.c_int, ctypes.c_size_t,
                                          ctypes.POINTER(ctypes.c_size_t)]
    lib.vesk_free_handle.argtypes = [handle_type]
    return lib, libc


def c_read(lib, libc, path, buffer):
    """The C library's whole-file read into an existing buffer."""
    h = ctypes.c_void_p()
    assert lib.vesk_make_handle(ctypes.byref(h)) == 0
    stream = libc.fopen(path.encode(), b"rb")
    err = lib.vesk_read_file(h, stream, 0)
    err |= lib.vesk_select_datablock(h, 0)
    err |= lib.vesk_find_category(h, b"array_data")
    err |= lib.vesk_find_column(h, b"data")
    err |= lib.vesk_rewind_row(h)
    got = ctypes.c_size_t()
    err |= lib.vesk_get_integerarray(h, None, buffer.ctypes.data, 4, 1, buffer.size,
                                     ctypes.byref(got))
    err |= lib.vesk_free_handle(h)
    assert err == 0 and got.value == buffer.size


def main():
    lib, libc = c_library()
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        frames = []
        for i in range(4):
            frames.append(make_frame(i))
            paths.append(os.path.join(folder, f"frame_{i}.cbf"))
            vesk.write_image(paths[-1], frames[-1], compression="byte_offset")
        size = os.path.getsize(paths[0])
        print(f"frame {SHAPE[0]} x {SHAPE[1]} int32, byte_offset, {size / 1e6:.2f} MB on disk, "
              f"{frames[0].nbytes / 1e6:.1f} MB decoded")

        buffer = np.empty(SHAPE, np.int32)
        c_read(lib, libc, paths[0], buffer)
        assert (buffer == frames[0]).all()
        c_best, c_median = timed(lambda: c_read(lib, libc, paths[0], buffer))
        new_best, new_median = timed(lambda: vesk.read_image(paths[0]))
        out_best, out_median = timed(lambda: vesk.read_image(paths[0], out=buffer))
        print(f"C library whole-file read (existing buffer): best {c_best * 1e3:7.2f} ms, "
              f"median {c_median * 1e3:7.2f} ms")
        print(f"vesk.read_image, out= (existing array):      best {out_best * 1e3:7.2f} ms, "
              f"median {out_median * 1e3:7.2f} ms   ratio to C {out_best / c_best:.2f}")
        print(f"vesk.read_image, new array:                  best {new_best * 1e3:7.2f} ms, "
              f"median {new_median * 1e3:7.2f} ms   ratio to C {new_best / c_best:.2f}")

        copies = [np.empty(SHAPE, np.int32) for _ in range(4)]

        def copy(i):
            np.copyto(copies[i], frames[i])

        def copy_one_thread():
            for i in range(4):
                copy(i)

        def copy_four_threads():
            threads = [threading.Thread(target=copy, args=(i,)) for i in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        copy_one, _ = timed(copy_one_thread, 15)
        copy_four, _ = timed(copy_four_threads, 15)
        print(f"4 frames, numpy copy: 1 thread {copy_one * 1e3:7.2f} ms, 4 threads "
              f"{copy_four * 1e3:7.2f} ms, speed-up {copy_one / copy_four:.2f}  (reference)")

        # The C library itself on four threads (ctypes lets go of the GIL
        # for each call), to tell the binding's share from the library's.
        c_buffers = [np.empty(SHAPE, np.int32) for _ in range(4)]

        def c_one_thread():
            for i in range(4):
                c_read(lib, libc, paths[i], c_buffers[i])

        def c_four_threads():
            threads = [threading.Thread(target=c_read, args=(lib, libc, paths[i], c_buffers[i]))
                       for i in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        c_one, _ = timed(c_one_thread, 15)
        c_four, _ = timed(c_four_threads, 15)
        print(f"4 frames, C library : 1 thread {c_one * 1e3:7.2f} ms, 4 threads "
              f"{c_four * 1e3:7.2f} ms, speed-up {c_one / c_four:.2f}  (reference)")

        for label, use_out in (("out=", True), ("new arrays", False)):
            outs = [np.empty(SHAPE, np.int32) for _ in range(4)]

            def read(i, use_out=use_out, outs=outs):
                if use_out:
                    vesk.read_image(paths[i], out=outs[i])
                else:
                    vesk.read_image(paths[i])

            def one_thread():
                for i in range(4):
                    read(i)

            def four_threads():
                threads = [threading.Thread(target=read, args=(i,)) for i in range(4)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()

            one_best, _ = timed(one_thread, 15)
            four_best, _ = timed(four_threads, 15)
            print(f"4 frames, {label:10}: 1 thread {one_best * 1e3:7.2f} ms, 4 threads "
                  f"{four_best * 1e3:7.2f} ms, speed-up {one_best / four_best:.2f}")


if __name__ == "__main__":
    main()
