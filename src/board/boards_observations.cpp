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

constinit const python::CallSignature kObserveSignature = player_signature("observe", kOutParameter);
constinit const python::CallSignature kCountsSignature = {
    .class_name = "Boards",
    .callable_name = "counts",
    .positional_names = {},
    .positional_only_count = 0,
    .required_count = 0,
    .keyword_only = kOutParameter,
};
constinit const python::CallSignature kCanChangeSignature = player_signature("can_change", kOutParameter);

constexpr std::string_view kObserveName = "Boards.observe()";
constexpr std::string_view kCountsName = "Boards.counts()";
constexpr std::string_view kCanChangeName = "Boards.can_change()";

Outcome<PyRef> observe_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return read_for_player(kObserveSignature, kObserveName, kPlanesOut, self, args, nargs, kwnames,
                           [](const game::Board* boards, std::size_t count, const game::batch::IntegerColumn& players,
                              const MethodResult& result) noexcept {
                               game::batch::observation_planes(boards, count, players, result.value(), result.data());
                           });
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
    return read_for_player(kCanChangeSignature, kCanChangeName, kTruthOut, self, args, nargs, kwnames,
                           [](const game::Board* boards, std::size_t count, const game::batch::IntegerColumn& players,
                              const MethodResult& result) noexcept {
                               game::batch::changeable_boards(boards, count, players, result.data(),
                                                              result.board_stride());
                           });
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
