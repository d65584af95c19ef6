// The module's one exported symbol: constants, DIRECTIONS and the Boards class.
#include "python/python_api.h"

#include "board/boards_object.h"
#include "game/rules/direction.h"
#include "python/envelope.h"
#include "python/public_names.h"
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
    Outcome<PyObject*> boards_class = get_boards_class();
    if (!boards_class.ok()) return boards_class.take_error();
    if (Status added = python::add_public_name(module, "Boards", boards_class.value()); !added.ok()) return added;
    for (const auto& constant : kCellConstants) {
        PyRef value = PyRef::steal(PyLong_FromLong(static_cast<long>(constant.cell)));
        if (!value) return PendingError::fetch();
        if (Status added = python::add_public_name(module, constant.name, value.get()); !added.ok()) return added;
    }
    Outcome<PyRef> directions = directions_tuple();
    if (!directions.ok()) return directions.take_error();
    return python::add_public_name(module, "DIRECTIONS", directions.value().get());
}

constinit python::SinglePhaseModule board_module(module_definition, kSubinterpreterRefusal, module_body);

}  // namespace
}  // namespace quorvels::board

PyMODINIT_FUNC PyInit_quorvels_board();

PyMODINIT_FUNC PyInit_quorvels_board() {
    return quorvels::python::call_envelope([] { return quorvels::board::board_module.get_or_create(); });
}
