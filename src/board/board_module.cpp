// The module's one exported symbol: constants, DIRECTIONS and the Boards class.
#include "lib/python_api.h"

#include <atomic>
#include <cstdint>

#include "board/boards_object.h"
#include "game/rules/direction.h"
#include "lib/envelope.h"
#include "lib/process_slots.h"

namespace quorvels::board {
namespace {

// The process-wide class object and the panic machinery belong to one
// interpreter, as in quorvels_gym: a second interpreter is refused.
constexpr std::string_view kSubinterpreterRefusal = "quorvels_board does not support subinterpreters";

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quorvels_board",
    "Batches of boards of the frog and lily-pad game that training code can see, set and step.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::atomic<std::int64_t> first_interpreter_id{-1};
constinit lib::OnceCell module_cell;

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
    Outcome<PyRef> directions = directions_tuple();
    if (!directions.ok()) return directions.take_error();
    if (Status added = add("DIRECTIONS", directions.value().get()); !added.ok()) return added;
    if (PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return PendingError::fetch();
    return Success{};
}

Outcome<PyRef> make_module() {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return PendingError::fetch();
    std::int64_t first = -1;
    if (!first_interpreter_id.compare_exchange_strong(first, id) && first != id) {
        return PendingError::fixed(PyExc_ImportError, kSubinterpreterRefusal);
    }
    if (PyObject* existing = module_cell.get()) return PyRef::new_ref(existing);
    PyRef module = PyRef::steal(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
    if (!module) return PendingError::fetch();
    if (Status body = module_body(module.get()); !body.ok()) return body.take_error();
    return PyRef::new_ref(module_cell.fill(module.release()));
}

}  // namespace
}  // namespace quorvels::board

PyMODINIT_FUNC PyInit_quorvels_board();

PyMODINIT_FUNC PyInit_quorvels_board() {
    return quorvels::lib::call_envelope([] { return quorvels::board::make_module(); });
}
