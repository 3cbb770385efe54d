"""The libraries as a host gets them: `cmake --install` into a temporary prefix, then programs
built outside the tree with the system compiler against that prefix alone, each twice (with
`pkg-config --cflags --libs` and PKG_CONFIG_PATH, and by a CMake project that calls find_package
with CMAKE_PREFIX_PATH), and run with only the prefix's lib on the loader path. The program of
the host API guide places a call against the reference call service (through the guide's own
test, host_api_guide_test.py); the exit test's host keeps objects in globals and statics and
returns from main (exit_host_test.py); zentrava_round_trip.cpp encodes and decodes a few pictures.

    install_check.py CMAKE BUILD-TREE PLACE-CALL-SOURCE [unittest arguments]
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "kalvorn", "tests", "peer"))

from reference_service_client import require_service  # noqa: E402

GUIDE_TEST = os.path.join(HERE, "..", "..", "kalvorn", "tests", "public", "host_api_guide_test.py")
EXIT_HOST = os.path.join(HERE, "..", "..", "kalvorn", "tests", "public", "exit_host.cpp")
EXIT_HOST_TEST = os.path.join(HERE, "..", "..", "kalvorn", "tests", "public", "exit_host_test.py")
ZENTRAVA_PROGRAM = os.path.join(HERE, "zentrava_round_trip.cpp")
CMAKE = BUILD_TREE = PLACE_CALL = None

# A host's CMake project: the package by name and major version, nothing else.
CMAKE_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(host CXX)
find_package({package} {major} CONFIG REQUIRED)
message(STATUS "found {package} ${{{package}_VERSION}}")
add_executable(program {source})
target_link_libraries(program PRIVATE {package}::{target})
"""

# Nothing of the caller's environment points the compiler, the linker or the loader elsewhere.
HOST_ENVIRONMENT = {name: value for name, value in os.environ.items()
                    if name not in ("LD_LIBRARY_PATH", "LIBRARY_PATH", "CPATH", "CPLUS_INCLUDE_PATH", "C_INCLUDE_PATH",
                                    "PKG_CONFIG_PATH", "PKG_CONFIG_LIBDIR", "CMAKE_PREFIX_PATH", "CC", "CXX",
                                    "CXXFLAGS", "LDFLAGS", "CMAKE_GENERATOR")}


def run(command, cwd, env=HOST_ENVIRONMENT, timeout=300):
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=timeout)
    if done.returncode != 0:
        raise AssertionError(f"{shlex.join(command)} exited {done.returncode}:\n{done.stdout}")
    return done.stdout


class InstalledLibraries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="kit-install-")
        cls.prefix = os.path.join(cls.directory, "prefix")
        cls.lib = os.path.join(cls.prefix, "lib")
        run([CMAKE, "--install", BUILD_TREE, "--prefix", cls.prefix], cls.directory)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, ignore_errors=True)

    def folder(self, name, source):
        """A folder of the test's own, outside the tree, holding a copy of the source."""
        folder = os.path.join(self.directory, name)
        os.mkdir(folder)
        shutil.copy(source, folder)
        return folder

    def with_pkg_config(self, name, module, source, flags=()):
        folder = self.folder(name, source)
        environment = dict(HOST_ENVIRONMENT, PKG_CONFIG_PATH=os.path.join(self.lib, "pkgconfig"))
        found = run(["pkg-config", "--cflags", "--libs", module], folder, environment)
        run(["c++", *flags, os.path.basename(source), "-o", "program", *shlex.split(found)], folder)
        return os.path.join(folder, "program")

    def with_find_package(self, name, package, target, source):
        folder = self.folder(name, source)
        version = run(["pkg-config", "--modversion", package.lower()], folder,
                      dict(HOST_ENVIRONMENT, PKG_CONFIG_PATH=os.path.join(self.lib, "pkgconfig"))).strip()
        with open(os.path.join(folder, "CMakeLists.txt"), "w", encoding="utf-8") as project:
            project.write(CMAKE_PROJECT.format(package=package, major=version.split(".")[0], target=target,
                                               source=os.path.basename(source)))
        configured = run([CMAKE, "-S", folder, "-B", os.path.join(folder, "build"), "-G", "Ninja",
                          "-DCMAKE_PREFIX_PATH=" + self.prefix], folder)
        self.assertIn(f"found {package} {version}", configured)
        run([CMAKE, "--build", os.path.join(folder, "build")], folder)
        return os.path.join(folder, "build", "program")

    def run_environment(self):
        return dict(HOST_ENVIRONMENT, LD_LIBRARY_PATH=self.lib)

    def assert_loads_from_the_prefix(self, program, libraries):
        loaded = run(["ldd", program], self.directory, self.run_environment())
        for library in libraries:
            path = re.search(rf"^\s*{re.escape(library)} => (\S+)", loaded, re.MULTILINE)
            self.assertIsNotNone(path, f"{program} does not load {library}:\n{loaded}")
            self.assertEqual(os.path.dirname(path.group(1)), self.lib, loaded)

    def place_a_call(self, program):
        self.assert_loads_from_the_prefix(program, ("libkalvorn.so.4", "libpellumar.so.4"))
        call = subprocess.run(["/usr/bin/python3", GUIDE_TEST, program], env=self.run_environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
        self.assertEqual(call.returncode, 0, call.stdout)

    def round_trip(self, program):
        self.assert_loads_from_the_prefix(program, ("libzentrava.so.4",))
        output = run([program], self.directory, self.run_environment(), timeout=60)
        self.assertRegex(output, r"^zentrava 4\.\d+\.\d+: 10 pictures encoded into \d+ RTP packets and decoded\n$")

    def test_the_guide_built_with_pkg_config_places_a_call(self):
        # The guide's own build line.
        self.place_a_call(self.with_pkg_config("guide-pkg-config", "kalvorn", PLACE_CALL, ["-std=c++20"]))

    def test_the_guide_built_with_find_package_places_a_call(self):
        self.place_a_call(self.with_find_package("guide-cmake", "Kalvorn", "kalvorn", PLACE_CALL))

    def test_a_host_keeping_objects_in_globals_or_meeting_a_slow_service_exits_cleanly(self):
        # Built as a host builds it (with AddressSanitizer for the host's own part); each form
        # of keeping a queue, the client, the user, its call service or the call in a global or
        # a static, on the main queue and on a serial queue, with and without a call, once; and
        # each return from main with a call up while the service is slow to answer, once.
        program = self.with_pkg_config("exit-host", "kalvorn", EXIT_HOST,
                                       ["-std=c++20", "-fsanitize=address", "-fno-omit-frame-pointer"])
        self.assert_loads_from_the_prefix(program, ("libkalvorn.so.4", "libpellumar.so.4"))
        done = subprocess.run(["/usr/bin/python3", EXIT_HOST_TEST, program, "-k", "globals_and_statics", "-k",
                               "a_slow_service"],
                              env=dict(self.run_environment(), KIT_EXIT_GLOBAL_RUNS="1", KIT_EXIT_SLOW_RUNS="1"),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=480)
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_libkalvorn_finds_libpellumar_beside_it(self):
        # Loaded by its path, with nothing on the loader's path.
        run(["/usr/bin/python3", "-c", "import ctypes, sys; ctypes.CDLL(sys.argv[1])",
             os.path.join(self.lib, "libkalvorn.so.4")], self.directory)

    def test_zentrava_built_with_pkg_config_encodes_and_decodes(self):
        self.round_trip(self.with_pkg_config("zentrava-pkg-config", "zentrava", ZENTRAVA_PROGRAM))

    def test_zentrava_built_with_find_package_encodes_and_decodes(self):
        self.round_trip(self.with_find_package("zentrava-cmake", "Zentrava", "zentrava", ZENTRAVA_PROGRAM))


if __name__ == "__main__":
    require_service()
    CMAKE, BUILD_TREE, PLACE_CALL = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
