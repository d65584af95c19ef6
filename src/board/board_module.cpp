// The module's one exported symbol: constants, DIRECTIONS and the Boards, Games, Player and Puct classes.
#include "python/python_api.h"

#include <cstdlib>
#include <string>

#include "board/boards_object.h"
#include "board/games_object.h"
#include "board/method_support.h"
#include "board/player_class.h"
#include "board/puct_class.h"
#include "game/batch/actions.h"
#include "game/batch/batch_step.h"
#include "game/batch/kernel_forms.h"
#include "game/batch/observations.h"
#include "game/rules/direction.h"
#include "python/envelope.h"
#include "python/public_names.h"
#include "python/single_phase_module.h"

namespace quorvels::board {
namespace {

// The process-wide class object and the panic machinery belong to one
// interpreter, as in quorvels_gym: a second interpreter is refused.
constexpr std::string_view kSubinterpreterRefusal = "quorvels_board does not support subinterpreters";

// The names Python sees for the cell values. module_body publishes the enumerators' own numbers,
// so the Python constants follow the C++ enumeration if it changes.
constexpr struct {
    const char* name;
    game::Cell cell;
} kCellConstants[] = {
    {"RED_FROG", game::Cell::RedFrog},
    {"BLUE_FROG", game::Cell::BlueFrog},
    {"LILY_PAD", game::Cell::LilyPad},
    {"EMPTY", game::Cell::Empty},
};

// The flat action ids and the statuses of the batched steps.
constexpr struct {
    const char* name;
    // A long, as PyLong_FromLong takes it. The failure statuses in the table come from the game
    // core's own constants and function, so the exported names keep in step with what the batched
    // steps report.
    long value;
} kActionConstants[] = {
    {"ACTIONS", static_cast<long>(game::batch::kActionCount)},
    {"GROW", game::batch::kGrowAction},
    {"APPLIED", 0},
    {"BAD_PLAYER", game::batch::failed_check_status(game::RangeCheck::Player)},
    {"BAD_ROW", game::batch::failed_check_status(game::RangeCheck::Row)},
    {"BAD_COL", game::batch::failed_check_status(game::RangeCheck::Col)},
    {"BAD_DIR", game::batch::failed_check_status(game::RangeCheck::Dir)},
    {"BAD_ACTION", game::batch::kBadActionStatus},
    {"SKIPPED", game::batch::kSkippedStatus},
};

// Builds a tuple of (row, col) offsets in which the place of a pair is its direction number, so
// DIRECTIONS[d] is the offset of direction d. If a pair cannot be made, the reference to the
// half-filled tuple is dropped on return; a tuple may be freed with slots still empty.
Outcome<PyRef> directions_tuple() {
    // The size comes from kDirectionCount while the loop runs over the offsets. The two must
    // agree: a shorter table would leave empty slots in a finished tuple, and a longer one would
    // write past its end.
    PyRef directions = PyRef::steal(PyTuple_New(game::kDirectionCount));
    if (!directions) return PendingError::fetch();
    for (std::size_t d = 0; d < game::kDirectionOffsets.size(); ++d) {
        const game::Offset offset = game::kDirectionOffsets[d];
        PyObject* pair = Py_BuildValue("(ii)", offset.row, offset.col);
        if (pair == nullptr) return PendingError::fetch();
        // PyTuple_SET_ITEM takes over the reference to pair, so it must not be released here. It
        // is meant for filling a new tuple that no other code has seen yet.
        PyTuple_SET_ITEM(directions.get(), static_cast<Py_ssize_t>(d), pair);
    }
    return directions;
}

constexpr const char* kKernelsVariable = "QUORVELS_KERNELS";

// "portable, sse2, avx2" for the given forms.
std::string form_names(bool (*included)(game::batch::KernelForm)) {
    std::string names;
    for (std::size_t i = 0; i < game::batch::kKernelFormCount; ++i) {
        const auto form = static_cast<game::batch::KernelForm>(i);
        // The filter comes before the separator, so a form that is left out adds no comma. The
        // names appear in the order of the enumeration.
        if (!included(form)) continue;
        if (!names.empty()) names += ", ";
        names += game::batch::kernel_form_name(form);
    }
    return names;
}

// The kernels' form: QUORVELS_KERNELS when it is set and not empty, else the
// best this machine runs. A name that is no form, or a form this machine
// cannot run, fails the import: a run that asked for one form must not test
// or measure another.
Status choose_kernel_form() {
    namespace batch = game::batch;
    const char* value = std::getenv(kKernelsVariable);
    if (value == nullptr || *value == '\0') {
        batch::use_kernel_form(batch::best_kernel_form());
        return Success{};
    }
    const std::optional<batch::KernelForm> form = batch::kernel_form_named(value);
    // The form is tested before it is dereferenced. If either test fails, form still tells which
    // message fits: empty for an unknown name, set for a form that the machine cannot run.
    if (form && batch::machine_runs(*form)) {
        batch::use_kernel_form(*form);
        return Success{};
    }
    // As os.environ shows the value.
    PyRef text = PyRef::steal(PyUnicode_DecodeFSDefault(value));
    // Bytes that are not valid in the file system's encoding become surrogates here, so an odd
    // value can still be quoted in the message. What remains to fail is mainly a lack of memory.
    if (!text) return PendingError::fetch();
    if (!form) {
        // A lambda without captures converts to the plain function pointer that form_names takes;
        // this one accepts each form, so the message lists them all.
        const std::string forms = form_names([](batch::KernelForm) { return true; });
        PyErr_Format(PyExc_ImportError, "%s is %R, which is not a kernel form; the forms are %s", kKernelsVariable,
                     text.get(), forms.c_str());
    } else {
        // Lists only the forms this machine can run, so the message tells the user which values
        // would be accepted.
        const std::string forms = form_names(batch::machine_runs);
        PyErr_Format(PyExc_ImportError, "%s is %R, a kernel form this machine does not run; it runs %s",
                     kKernelsVariable, text.get(), forms.c_str());
    }
    // Both branches have set an ImportError by now; it is handed back as the returned status, as
    // every other failure here is.
    return PendingError::fetch();
}

// Fills the new module and stops at the first failure, which it returns, so the import fails with
// that error. The kernel form is chosen first: a bad setting is refused before any class is made,
// and the form published at the end is the one really in use.
Status module_body(PyObject* module) {
    if (Status chosen = choose_kernel_form(); !chosen.ok()) return chosen;
    Outcome<PyObject*> boards_class = get_boards_class();
    if (!boards_class.ok()) return boards_class.take_error();
    if (Status added = python::add_public_name(module, "Boards", boards_class.value()); !added.ok()) return added;
    Outcome<PyObject*> games_class = get_games_class();
    if (!games_class.ok()) return games_class.take_error();
    if (Status added = python::add_public_name(module, "Games", games_class.value()); !added.ok()) return added;
    Outcome<PyObject*> player_class = get_player_class();
    if (!player_class.ok()) return player_class.take_error();
    if (Status added = python::add_public_name(module, "Player", player_class.value()); !added.ok()) return added;
    Outcome<PyObject*> puct_class = get_puct_class();
    if (!puct_class.ok()) return puct_class.take_error();
    if (Status added = python::add_public_name(module, "Puct", puct_class.value()); !added.ok()) return added;
    for (const auto& constant : kCellConstants) {
        // The reference made here is owned by value and dropped at the end of each turn, after the
        // name has been added.
        PyRef value = PyRef::steal(PyLong_FromLong(static_cast<long>(constant.cell)));
        if (!value) return PendingError::fetch();
        if (Status added = python::add_public_name(module, constant.name, value.get()); !added.ok()) return added;
    }
    for (const auto& constant : kActionConstants) {
        PyRef value = PyRef::steal(PyLong_FromLong(constant.value));
        if (!value) return PendingError::fetch();
        if (Status added = python::add_public_name(module, constant.name, value.get()); !added.ok()) return added;
    }
    // The shape of one game's observation planes.
    PyRef planes = PyRef::steal(
        Py_BuildValue("(iii)", static_cast<int>(game::batch::kPlaneCount), game::kBoardSide, game::kBoardSide));
    // The tuple has three entries, the number of planes followed by the board's side twice.
    if (!planes) return PendingError::fetch();
    if (Status added = python::add_public_name(module, "PLANES", planes.get()); !added.ok()) return added;
    Outcome<PyRef> directions = directions_tuple();
    if (!directions.ok()) return directions.take_error();
    if (Status added = python::add_public_name(module, "DIRECTIONS", directions.value().get()); !added.ok())
        return added;
    // For the tests and bug reports; not part of __all__.
    const std::string_view form = game::batch::kernel_form_name(game::batch::run_time_kernels().form);
    // A string_view need not end in a zero byte, so the text is made from its pointer and length.
    PyRef form_text = PyRef::steal(PyUnicode_FromStringAndSize(form.data(), static_cast<Py_ssize_t>(form.size())));
    // PyModule_AddObjectRef takes a reference of its own whether or not it succeeds, so form_text
    // still releases the one it holds.
    if (!form_text || PyModule_AddObjectRef(module, "_kernel_form", form_text.get()) < 0) return PendingError::fetch();
    return Success{};
}

// constinit demands that the object be initialised at compile time, so it is ready when the
// library is loaded and does not depend on the order in which other globals are set up. It is not
// const, so the module can be kept in it. module_body is handed over as a function, to be run when
// the module is created.
constinit python::SinglePhaseModule board_module(
    "quorvels_board", "Batches of boards of the frog and lily-pad game that training code can see, set and step.",
    kSubinterpreterRefusal, module_body);

}  // namespace
}  // namespace quorvels::board

PyMODINIT_FUNC PyInit_quorvels_board();

// The import system looks for PyInit_ followed by the module's name, so this name and the string
// given to board_module must change together. get_or_create runs inside call_envelope, which
// stands between the C entry point and the C++ code.
PyMODINIT_FUNC PyInit_quorvels_board() {
    return quorvels::python::call_envelope([] { return quorvels::board::board_module.get_or_create(); });
}
