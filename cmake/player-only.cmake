# Initial cache for a build of the player alone (cmake -C cmake/player-only.cmake):
# no tests, benchmarks or generators, so the packages of the "run" purpose in
# scripts/packages.txt are all it needs. scripts/run.sh builds this way.
set(KAVREL_TESTS OFF CACHE BOOL "Build the tests")
set(KAVREL_BENCH OFF CACHE BOOL "Build the benchmarks")
set(KAVREL_TOOLS OFF CACHE BOOL "Build the frame and icon generators")
