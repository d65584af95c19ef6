# The warnings that every build of the project's own C++ turns on; with
# QUORVELS_DEVELOPER (and in the fuzz build) they are errors.
set(QUORVELS_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wformat=2
  -Wimplicit-fallthrough -Wmissing-declarations -Wconversion -Wsign-conversion -Wundef)
