// The methods of Boards that read the boards for a learner: observe, counts
// and can_change. Each binds, takes a shared use of the object, checks every
// argument, and only then runs its kernel.
#include <array>

#include "board/boards_methods.h"
#include "board/boards_object.h"
#include "board/boards_use.h"
#include "board/buffer_arguments.h"
#include "board/method_support.h"
#include "game/batch/observations.h"
#include "python/binding.h"
#include "python/envelope.h"

namespace quorvels::board {
namespace {

using python::call_envelope;
using python::InternedName;
using python::KeywordOnlyParameter;

constinit const InternedName player_names[] = {InternedName("player")};
constinit const KeywordOnlyParameter out_parameter[] = {{InternedName("out"), false}};

constinit const python::CallSignature kObserveSignature = {
    .class_name = "Boards",
    .callable_name = "observe",
    .positional_names = player_names,
    .positional_only_count = 0,
    .required_count = 1,
    .keyword_only = out_parameter,
};

constinit const python::CallSignature kCountsSignature = {
    .class_name = "Boards",
    .callable_name = "counts",
    .positional_names = {},
    .positional_only_count = 0,
    .required_count = 0,
    .keyword_only = out_parameter,
};

constinit const python::CallSignature kCanChangeSignature = {
    .class_name = "Boards",
    .callable_name = "can_change",
    .positional_names = player_names,
    .positional_only_count = 0,
    .required_count = 1,
    .keyword_only = out_parameter,
};

constexpr std::string_view kObserveName = "Boards.observe()";
constexpr std::string_view kCountsName = "Boards.counts()";
constexpr std::string_view kCanChangeName = "Boards.can_change()";

Outcome<PyRef> observe_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 2> slots{};
    if (Status bound = python::bind_fastcall(kObserveSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    const Py_ssize_t count = boards.count;
    const ArgumentName player_name{kObserveName, "player"};

    IntegerArgument player;
    if (Status read = player.read_integer(slots[0], player_name, count); !read.ok()) return read.take_error();
    if (Status checked = check_single_player(player, player_name); !checked.ok()) return checked.take_error();
    MethodResult result(kPlanesOut);
    if (Status taken = result.take(slots[1], {kObserveName, "out"}, count, {player.bytes(), cell_bytes(boards)});
        !taken.ok()) {
        return taken.take_error();
    }
    unsigned char* planes = result.data();
    const game::batch::PlaneValue value = result.value();

    const game::batch::IntegerColumn players = player.column();
    std::optional<std::size_t> bad_player;
    run_batch(count, [&]() noexcept {
        if (!player.is_scalar()) bad_player = game::batch::first_non_player(players, static_cast<std::size_t>(count));
        if (!bad_player) {
            game::batch::observation_planes(boards.boards, static_cast<std::size_t>(count), players, value, planes);
        }
    });
    if (bad_player) return bad_player_at(players, *bad_player, player_name);
    return result.deliver();
}

Outcome<PyRef> counts_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 1> slots{};
    if (Status bound = python::bind_fastcall(kCountsSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    const Py_ssize_t count = boards.count;

    MethodResult result(kCountsOut);
    if (Status taken = result.take(slots[0], {kCountsName, "out"}, count, {cell_bytes(boards)}); !taken.ok()) {
        return taken.take_error();
    }
    unsigned char* counts = result.data();
    run_batch(count, [&]() noexcept {
        game::batch::cell_counts(boards.boards, static_cast<std::size_t>(count), counts);
    });
    return result.deliver();
}

Outcome<PyRef> can_change_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 2> slots{};
    if (Status bound = python::bind_fastcall(kCanChangeSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    const BoardsObject& boards = use.value().object();
    const Py_ssize_t count = boards.count;
    const ArgumentName player_name{kCanChangeName, "player"};

    IntegerArgument player;
    if (Status read = player.read_integer(slots[0], player_name, count); !read.ok()) return read.take_error();
    if (Status checked = check_single_player(player, player_name); !checked.ok()) return checked.take_error();
    MethodResult result(kTruthOut);
    if (Status taken = result.take(slots[1], {kCanChangeName, "out"}, count, {player.bytes(), cell_bytes(boards)});
        !taken.ok()) {
        return taken.take_error();
    }
    unsigned char* changeable = result.data();
    const std::ptrdiff_t stride = result.board_stride();

    const game::batch::IntegerColumn players = player.column();
    std::optional<std::size_t> bad_player;
    run_batch(count, [&]() noexcept {
        if (!player.is_scalar()) bad_player = game::batch::first_non_player(players, static_cast<std::size_t>(count));
        if (!bad_player) {
            game::batch::changeable_boards(boards.boards, static_cast<std::size_t>(count), players, changeable, stride);
        }
    });
    if (bad_player) return bad_player_at(players, *bad_player, player_name);
    return result.deliver();
}

}  // namespace

PyObject* observe_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return observe_body(self, args, nargs, kwnames); });
}

PyObject* counts_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return counts_body(self, args, nargs, kwnames); });
}

PyObject* can_change_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return can_change_body(self, args, nargs, kwnames); });
}

}  // namespace quorvels::board
