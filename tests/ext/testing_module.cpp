/*
 * Builds the module `_quorvels_testing` on import: the add_* hooks fill one shared method table,
 * and the definition is pointed at it before the module is created.
 */
#include "testing_module.h"

namespace quorvels::testing {
namespace {

MethodTable& method_table() {
    // Kept for the life of the process, since the definition holds a pointer into it.
    static auto* table = [] {
        auto* built = new MethodTable;
        add_batch_functions(*built);
        add_binding_functions(*built);
        add_buffer_functions(*built);
        add_board_functions(*built);
        add_call_path_functions(*built);
        add_envelope_functions(*built);
        add_game_functions(*built);
        add_player_functions(*built);
        // CPython stops reading at this all-null entry, so it has to stay last.
        built->push_back({nullptr, nullptr, 0, nullptr});
        return built;
    }();
    return *table;
}

PyModuleDef definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_quorvels_testing",
    .m_doc = "Private test hooks into the quorvels_gym core.",
    .m_size = -1,
    .m_methods = nullptr,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace quorvels::testing

PyMODINIT_FUNC PyInit__quorvels_testing();

PyMODINIT_FUNC PyInit__quorvels_testing() {
    using namespace quorvels::testing;
    definition.m_methods = method_table().data();
    return PyModule_Create(&definition);
}
