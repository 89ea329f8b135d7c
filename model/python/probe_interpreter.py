"""Tells the build what one Python interpreter offers for the module.

Prints key=value lines: the interpreter's version, numpy's and pybind11's,
pybind11's CMake directory, where the module is installed below a prefix, and
which of the tests' and examples' packages it has. Exits with 1 and the reason
on stderr where the module cannot be built for it.
"""
import importlib.util
import os
import sys
import sysconfig


def main():
    try:
        import numpy
        import pybind11
    except ImportError as error:
        sys.exit(f"{error}")
    headers = sysconfig.get_paths()["include"]
    if not os.path.exists(os.path.join(headers, "Python.h")):
        sys.exit(f"no Python.h in {headers} (Debian: python3-dev)")
    # Debian's interpreters look below a prefix in lib/pythonX.Y/dist-packages
    # (/usr/local and /usr alike); others in their own site-packages.
    version = f"{sys.version_info.major}.{sys.version_info.minor}"
    if "deb_system" in sysconfig.get_scheme_names():
        install_dir = f"lib/python{version}/dist-packages"
    else:
        platlib = sysconfig.get_path("platlib", "posix_prefix", vars={"base": "/", "platbase": "/"})
        install_dir = os.path.relpath(platlib, "/")
    optional = []
    for name in ("pytest", "scipy", "matplotlib", "distributed"):
        if importlib.util.find_spec(name) is not None:
            optional.append(name)
    print(f"version={sys.version.split()[0]}")
    print(f"numpy={numpy.__version__}")
    print(f"pybind11={pybind11.__version__}")
    print(f"pybind11_dir={pybind11.get_cmake_dir()}")
    print(f"install_dir={install_dir}")
    print(f"optional={','.join(optional)}")


main()
