# The sources of the game core, for the module's build and the fuzz build.
# The core is rules, console and the timed step over both; the batch holds quorvels_board's kernels,
# every form of them in the same files (src/game/batch/kernel_forms.h); the play folder the documented game
# over those kernels, the players folder the players and their searches over the game.
# QUORVELS_GAME_STATE_SOURCES, among the core's, define its process-wide objects: the module's build
# puts them in the process-state library (CMakeLists.txt), the fuzz build links them as they are.
get_filename_component(quorvels_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(GLOB QUORVELS_GAME_SOURCES CONFIGURE_DEPENDS ${quorvels_root}/src/game/*.cpp ${quorvels_root}/src/game/rules/*.cpp
  ${quorvels_root}/src/game/console/*.cpp)
set(QUORVELS_GAME_STATE_SOURCES ${quorvels_root}/src/game/console/process_state.cpp)
file(GLOB QUORVELS_BATCH_SOURCES CONFIGURE_DEPENDS ${quorvels_root}/src/game/batch/*.cpp)
file(GLOB QUORVELS_PLAY_SOURCES CONFIGURE_DEPENDS ${quorvels_root}/src/game/play/*.cpp)
file(GLOB QUORVELS_PLAYERS_SOURCES CONFIGURE_DEPENDS ${quorvels_root}/src/game/players/*.cpp)
