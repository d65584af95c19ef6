// The flat-action methods of Boards: the masks of the legal ids, the step by
// ids, the seeded draws among the legal ids, and the seed itself.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <string>

#include "board/boards_methods.h"
#include "board/boards_object.h"
#include "board/boards_use.h"
#include "board/buffer_arguments.h"
#include "board/method_support.h"
#include "game/batch/actions.h"
#include "game/batch/batch_step.h"
#include "python/binding.h"
#include "python/envelope.h"

namespace quorvels::board {
namespace {

using python::call_envelope;
using python::InternedName;

constinit const InternedName step_actions_names[] = {InternedName("player"), InternedName("actions")};
constinit const InternedName seed_names[] = {InternedName("seed")};

constinit const python::CallSignature kLegalActionsSignature = player_signature("legal_actions", kOutParameter);
constinit const python::CallSignature kSampleActionsSignature = player_signature("sample_actions", kWhereOutParameters);
constinit const python::CallSignature kRandomStepSignature = player_signature("random_step", kWhereOutParameters);
constinit const python::CallSignature kStepActionsSignature = {
    .class_name = "Boards",
    .callable_name = "step_actions",
    .positional_names = step_actions_names,
    .positional_only_count = 0,
    .required_count = 2,
    .keyword_only = kWhereOutParameters,
};
constinit const python::CallSignature kReseedSignature = {
    .class_name = "Boards",
    .callable_name = "reseed",
    .positional_names = seed_names,
    .positional_only_count = 0,
    .required_count = 0,
    .keyword_only = {},
};

constexpr std::string_view kLegalActionsName = "Boards.legal_actions()";
constexpr std::string_view kStepActionsName = "Boards.step_actions()";
constexpr std::string_view kSampleActionsName = "Boards.sample_actions()";
constexpr std::string_view kRandomStepName = "Boards.random_step()";

Outcome<std::uint64_t> fresh_key() {
    std::uint64_t key = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&key);
    std::size_t filled = 0;
    while (filled < sizeof key) {
        const ssize_t got = getrandom(bytes + filled, sizeof key - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            PyErr_SetFromErrno(PyExc_OSError);
            return PendingError::fetch();
        }
        filled += static_cast<std::size_t>(got);
    }
    return key;
}

Outcome<PyRef> legal_actions_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return read_for_player(kLegalActionsSignature, kLegalActionsName, kActionMaskOut, self, args, nargs, kwnames,
                           [](const game::Board* boards, std::size_t count, const game::batch::IntegerColumn& players,
                              const MethodResult& result) noexcept {
                               game::batch::legal_action_masks(boards, count, players, result.data());
                           });
}

Outcome<PyRef> step_actions_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 4> slots{};
    if (Status bound = python::bind_fastcall(kStepActionsSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    const Py_ssize_t count = boards.count;
    IntegerArgument player;
    if (Status read = player.read_integer(slots[0], {kStepActionsName, "player"}, count); !read.ok()) {
        return read.take_error();
    }
    IntegerArgument ids;
    if (Status read = ids.read_integer(slots[1], {kStepActionsName, "actions"}, count); !read.ok()) {
        return read.take_error();
    }
    IntegerArgument where;
    const bool where_given = given(slots[2]);
    if (where_given) {
        if (Status read = where.read_truth(slots[2], {kStepActionsName, "where"}, count); !read.ok()) {
            return read.take_error();
        }
    }
    MethodResult result(kStatusOut);
    if (Status taken = result.take(slots[3], {kStepActionsName, "out"}, count,
                                   {player.bytes(), ids.bytes(), where.bytes(), cell_bytes(boards)});
        !taken.ok()) {
        return taken.take_error();
    }
    const game::batch::StatusColumn statuses{result.data(), result.board_stride()};
    // The step writes the cells while it reads the columns.
    for (IntegerArgument* column : {&player, &ids, &where}) {
        if (!column->keep_apart(cell_bytes(boards), count)) return PendingError::fetch();
    }
    const game::batch::IntegerColumn players = player.column();
    const game::batch::IntegerColumn id_column = ids.column();
    const game::batch::IntegerColumn where_column = where.column();
    run_batch(count, [&]() noexcept {
        game::batch::step_action_ids(boards.boards, static_cast<std::size_t>(count), players, id_column,
                                     where_given ? &where_column : nullptr, statuses);
    });
    return result.deliver();
}

// sample_actions and random_step: the same arguments, the same draw.
template <bool kApply>
Outcome<PyRef> draw_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const python::CallSignature& signature = kApply ? kRandomStepSignature : kSampleActionsSignature;
    const std::string_view name = kApply ? kRandomStepName : kSampleActionsName;
    std::array<PyObject*, 3> slots{};
    if (Status bound = python::bind_fastcall(signature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<BoardsUse> use = BoardsUse::take(self, kApply ? UseMode::Exclusive : UseMode::Shared);
    if (!use.ok()) return use.take_error();
    BoardsObject& boards = use.value().object();
    const Py_ssize_t count = boards.count;
    const ArgumentName player_name{name, "player"};
    IntegerArgument player;
    if (Status read = player.read_integer(slots[0], player_name, count); !read.ok()) return read.take_error();
    if (Status checked = check_single_player(player, player_name); !checked.ok()) return checked.take_error();
    IntegerArgument where;
    const bool where_given = given(slots[1]);
    if (where_given) {
        if (Status read = where.read_truth(slots[1], {name, "where"}, count); !read.ok()) return read.take_error();
    }
    MethodResult result(kIdOut);
    if (Status taken =
            result.take(slots[2], {name, "out"}, count, {player.bytes(), where.bytes(), cell_bytes(boards)});
        !taken.ok()) {
        return taken.take_error();
    }
    const game::batch::IdColumn ids{result.data(), result.board_stride()};
    if constexpr (kApply) {
        // The step writes the cells while it reads the columns.
        for (IntegerArgument* column : {&player, &where}) {
            if (!column->keep_apart(cell_bytes(boards), count)) return PendingError::fetch();
        }
    }
    const game::batch::IntegerColumn players = player.column();
    // Checked with the lock held: the call takes its counter value before
    // giving the lock up, so two calls never share one.
    if (!player.is_scalar()) {
        if (std::optional<std::size_t> bad = game::batch::first_non_player(players, static_cast<std::size_t>(count))) {
            return bad_player_at(players, *bad, player_name);
        }
    }
    const game::batch::DrawStream stream{boards.draw_key, boards.draw_calls};
    ++boards.draw_calls;
    const game::batch::IntegerColumn where_column = where.column();
    run_batch(count, [&]() noexcept {
        const game::batch::IntegerColumn* taken = where_given ? &where_column : nullptr;
        if constexpr (kApply) {
            game::batch::random_steps(boards.boards, static_cast<std::size_t>(count), players, taken, stream, ids);
        } else {
            game::batch::sample_action_ids(boards.boards, static_cast<std::size_t>(count), players, taken, stream,
                                           ids);
        }
    });
    return result.deliver();
}

Outcome<PyRef> reseed_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 1> slots{};
    if (Status bound = python::bind_fastcall(kReseedSignature, args, nargs, kwnames, slots); !bound.ok()) {
        return bound.take_error();
    }
    Outcome<BoardsUse> use = BoardsUse::take(self, UseMode::Shared);
    if (!use.ok()) return use.take_error();
    Outcome<std::uint64_t> key = seed_key(slots[0], "Boards.reseed()");
    if (!key.ok()) return key.take_error();
    BoardsObject& boards = use.value().object();
    boards.draw_key = key.value();
    boards.draw_calls = 0;
    return PyRef::new_ref(Py_None);
}

}  // namespace

Outcome<std::uint64_t> seed_key(PyObject* seed, std::string_view callable) {
    if (seed == nullptr || seed == Py_None) return fresh_key();
    const std::string expected =
        std::string(callable) + ": argument 'seed' must be None or an integer from 0 to 18446744073709551615";
    if (!PyIndex_Check(seed)) {
        return PendingError::composed(PyExc_TypeError, expected + ", not '" + python::type_qualname_text(seed) + "'");
    }
    PyRef integer = PyRef::steal(PyNumber_Index(seed));
    if (!integer) return python::argument_error("seed", PendingError::fetch());
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return PendingError::fetch();
        PyErr_Clear();
        return PendingError::composed(PyExc_ValueError, expected + ", not " + python::object_text(integer.get()));
    }
    return static_cast<std::uint64_t>(value);
}

PyObject* legal_actions_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return legal_actions_body(self, args, nargs, kwnames); });
}

PyObject* step_actions_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return step_actions_body(self, args, nargs, kwnames); });
}

PyObject* sample_actions_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return draw_body<false>(self, args, nargs, kwnames); });
}

PyObject* random_step_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return draw_body<true>(self, args, nargs, kwnames); });
}

PyObject* reseed_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_envelope([&] { return reseed_body(self, args, nargs, kwnames); });
}

}  // namespace quorvels::board
