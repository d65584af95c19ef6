# The sources of the game core, for the module's build and the fuzz build.
# The core is rules, console and the timed step over both; the batch holds quorvels_board's kernels,
# every form of them in the same files (src/game/batch/kernel_forms.h).
get_filename_component(quorvels_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(GLOB QUORVELS_GAME_SOURCES CONFIGURE_DEPENDS ${quorvels_root}/src/game/*.cpp ${quorvels_root}/src/game/rules/*.cpp
  ${quorvels_root}/src/game/console/*.cpp)
file(GLOB QUORVELS_BATCH_SOURCES CONFIGURE_DEPENDS ${quorvels_root}/src/game/batch/*.cpp)
