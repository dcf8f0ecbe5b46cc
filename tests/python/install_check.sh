#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses the installed package
# the way users do: only PYTHONPATH set, the module finding the installed
# library by its run path.
set -euo pipefail
build_dir=$1
python=$2
package_dir=$3
version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -f "$prefix/$package_dir/vesk/__init__.py"
ls "$prefix/$package_dir/vesk/"_vesk*.so >/dev/null
cd "$work"
env -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$package_dir" "$python" -c '
import sys, numpy as np, vesk
assert vesk.__file__.startswith(sys.argv[1]), vesk.__file__
assert vesk.__version__ == sys.argv[2], vesk.__version__
lib = [l for l in open("/proc/self/maps") if "libvesk.so" in l]
assert lib and all(sys.argv[1] in l for l in lib), lib
a = np.arange(600, dtype=np.int32).reshape(20, 30)
vesk.write_image("x.cbf", a)
assert (vesk.read_image("x.cbf") == a).all()
' "$prefix" "$version"
echo "python install: ok"
