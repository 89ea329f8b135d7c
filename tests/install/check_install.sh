#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds a program outside the
# tree against it, through the CMake package and through pkg-config; both
# must print the bundled example's spectrum as the installed eis_n27 writes
# it, and so must the installed Python module where one is given.
#   check_install.sh <cmake> <build dir> <examples dir> <C++ compiler> [<python>]
set -euo pipefail
cmake=$1 build=$2 examples=$3 cxx=$4 python=${5:-}
consumer=$(dirname "$0")/consumer

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

mkdir "$scratch/run"
cp "$examples/pars.txt" "$examples/freq.txt" "$scratch/run"
(cd "$scratch/run" && "$prefix/bin/eis_n27" </dev/null)
expected=$scratch/run/EIS_full.txt
compare() {
  if ! cmp -s "$1" "$expected"; then
    echo "$2 does not print the program's spectrum:" >&2
    diff "$1" "$expected" | head >&2
    exit 1
  fi
  echo "$2: the program's spectrum"
}

"$cmake" -S "$consumer" -B "$scratch/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
"$cmake" --build "$scratch/with-cmake" >/dev/null
"$scratch/with-cmake/consumer" "$examples/pars.txt" "$examples/freq.txt" >"$scratch/cmake.txt"
compare "$scratch/cmake.txt" "find_package(eis)"

pc_file=$(find "$prefix" -name eis.pc)
export PKG_CONFIG_PATH=$(dirname "$pc_file")
libdir=$(pkg-config --variable=libdir eis)
# The library is not in a directory the loader searches: the program names it.
"$cxx" -std=c++20 "$consumer/consumer.cpp" $(pkg-config --cflags --libs eis) \
  -Wl,-rpath,"$libdir" -o "$scratch/with-pkg-config"
"$scratch/with-pkg-config" "$examples/pars.txt" "$examples/freq.txt" >"$scratch/pkg-config.txt"
compare "$scratch/pkg-config.txt" "pkg-config eis"

if [[ -n $python ]]; then
  package=$(dirname "$(find "$prefix" -name __init__.py -path '*/eis/*')")
  PYTHONPATH=$(dirname "$package") PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import sys, numpy as np, eis
z = eis.spectrum(np.loadtxt(sys.argv[1]), np.loadtxt(sys.argv[2]))
sys.stdout.write("".join(f"{v.real:.15e}, {-v.imag:.15e}\n" for v in z))
' "$examples/pars.txt" "$examples/freq.txt" >"$scratch/python.txt"
  compare "$scratch/python.txt" "the installed Python module"
fi
