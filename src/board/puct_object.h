// The instance record of the Puct class (puct_type.cpp): the settings, the
// search it keeps from call to call (so that its pools are reused) and its
// draw counts. Declared here for the test extension, which reads the pools.
#pragma once

#include "python/python_api.h"

#include <cstdint>

#include "board/stream_counts.h"
#include "game/players/puct.h"

namespace quorvels::board {

// The settings as given (the search takes them rounded to float).
struct PuctGiven {
    std::uint32_t simulations;
    double c_init;
    double c_base;
    double dirichlet_alpha;
    double dirichlet_fraction;
    double temperature;
};

struct PuctObject {
    PyObject_HEAD
    game::players::PuctSearch* search;  // owned
    StreamCounts* streams;              // owned
    PyObject* evaluator;                // strong: the evaluator bound to the search, or null
    PuctGiven given;
    std::uint64_t key;
    unsigned threads;
    // The use word of python/object_use.h: one call at a time searches.
    alignas(8) std::int64_t use_state;
};

inline constexpr const char* kPuctTypeName = "quorvels_board.Puct";

}  // namespace quorvels::board
