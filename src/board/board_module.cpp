// The module's one exported symbol: constants, DIRECTIONS and the Boards class.
#include "python/python_api.h"


#include "board/boards_object.h"
#include "game/batch/actions.h"
#include "game/batch/batch_step.h"
#include "game/rules/direction.h"
#include "python/envelope.h"
#include "python/process_slots.h"
#include "python/single_phase_module.h"

namespace quorvels::board {
namespace {

// The process-wide class object and the panic machinery belong to one
// interpreter, as in quorvels_gym: a second interpreter is refused.
constexpr std::string_view kSubinterpreterRefusal = "quorvels_board does not support subinterpreters";

PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "quorvels_board",
    .m_doc = "Batches of boards of the frog and lily-pad game that training code can see, set and step.",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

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
    long value;
} kActionConstants[] = {
    {"ACTIONS", static_cast<long>(game::batch::kActionCount)},
    {"GROW", game::batch::kGrowAction},
    {"APPLIED", 0},
    {"BAD_PLAYER", game::batch::status_of(game::RangeCheck::Player)},
    {"BAD_ROW", game::batch::status_of(game::RangeCheck::Row)},
    {"BAD_COL", game::batch::status_of(game::RangeCheck::Col)},
    {"BAD_DIR", game::batch::status_of(game::RangeCheck::Dir)},
    {"BAD_ACTION", game::batch::kBadActionStatus},
    {"SKIPPED", game::batch::kSkippedStatus},
};

Outcome<PyRef> directions_tuple() {
    PyRef directions = PyRef::steal(PyTuple_New(game::kDirectionCount));
    if (!directions) return PendingError::fetch();
    for (std::size_t d = 0; d < game::kDirectionOffsets.size(); ++d) {
        const game::Offset offset = game::kDirectionOffsets[d];
        PyObject* pair = Py_BuildValue("(ii)", offset.row, offset.col);
        if (pair == nullptr) return PendingError::fetch();
        PyTuple_SET_ITEM(directions.get(), static_cast<Py_ssize_t>(d), pair);
    }
    return directions;
}

Status module_body(PyObject* module) {
    PyRef all = PyRef::steal(PyList_New(0));
    if (!all) return PendingError::fetch();
    const auto add = [&](const char* name, PyObject* value) -> Status {
        // PyModule_AddObjectRef leaves the reference with the caller.
        if (PyModule_AddObjectRef(module, name, value) < 0) return PendingError::fetch();
        PyRef text = PyRef::steal(PyUnicode_FromString(name));
        if (!text || PyList_Append(all.get(), text.get()) < 0) return PendingError::fetch();
        return Success{};
    };
    Outcome<PyObject*> boards_class = get_boards_class();
    if (!boards_class.ok()) return boards_class.take_error();
    if (Status added = add("Boards", boards_class.value()); !added.ok()) return added;
    for (const auto& constant : kCellConstants) {
        PyRef value = PyRef::steal(PyLong_FromLong(static_cast<long>(constant.cell)));
        if (!value) return PendingError::fetch();
        if (Status added = add(constant.name, value.get()); !added.ok()) return added;
    }
    for (const auto& constant : kActionConstants) {
        PyRef value = PyRef::steal(PyLong_FromLong(constant.value));
        if (!value) return PendingError::fetch();
        if (Status added = add(constant.name, value.get()); !added.ok()) return added;
    }
    Outcome<PyRef> directions = directions_tuple();
    if (!directions.ok()) return directions.take_error();
    if (Status added = add("DIRECTIONS", directions.value().get()); !added.ok()) return added;
    if (PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return PendingError::fetch();
    return Success{};
}

constinit python::SinglePhaseModule board_module(module_definition, kSubinterpreterRefusal, module_body);

}  // namespace
}  // namespace quorvels::board

PyMODINIT_FUNC PyInit_quorvels_board();

PyMODINIT_FUNC PyInit_quorvels_board() {
    return quorvels::python::call_envelope([] { return quorvels::board::board_module.get_or_create(); });
}
