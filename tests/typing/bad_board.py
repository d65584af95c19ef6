"""Wrong uses of quorvels_board that every type checker must reject.

Each "# expect <checker>:" comment announces one error that the checker must
report on the next line of code (tests/typing/check_types.py compares them whole).
"""

from quorvels_board import EMPTY, Boards

boards = Boards(4)

# expect mypy: Argument 1 to "Boards" has incompatible type "float"; expected "SupportsIndex"  [arg-type]
# expect pyright: Argument of type "float" cannot be assigned to parameter "n" of type "SupportsIndex" in function "__new__"  [reportArgumentType]
Boards(1.5)

# expect mypy: No overload variant of "step" of "Boards" matches argument types "int", "int", "int", "int", "int"  [call-overload]
# expect pyright: Argument of type "Literal[1]" cannot be assigned to parameter "grow" of type "bool | Buffer" in function "step"  [reportArgumentType]
boards.step(1, 0, 0, 0, 1)

# expect mypy: No overload variant of "step" of "Boards" matches argument types "int", "int", "int", "int"  [call-overload]
# expect pyright: No overloads for "step" match the provided arguments  [reportCallIssue]
boards.step(1, 0, 0, 0)

# expect mypy: No overload variant of "legal_moves" of "Boards" matches argument types "int", "list[int]"  [call-overload]
# expect pyright: No overloads for "legal_moves" match the provided arguments  [reportCallIssue]
# expect pyright: Argument of type "list[int]" cannot be assigned to parameter "out" of type "_Out@legal_moves" in function "legal_moves"  [reportArgumentType]
boards.legal_moves(1, out=[0])

# expect mypy: No overload variant of "counts" of "Boards" matches argument type "int"  [call-overload]
# expect pyright: No overloads for "counts" match the provided arguments  [reportCallIssue]
boards.counts(1)

# expect mypy: Argument 1 to "render" of "Boards" has incompatible type "str"; expected "SupportsIndex"  [arg-type]
# expect pyright: Argument of type "Literal['0']" cannot be assigned to parameter "i" of type "SupportsIndex" in function "render"  [reportArgumentType]
boards.render("0")

# expect mypy: Incompatible types in assignment (expression has type "memoryview[int]", variable has type "bytes")  [assignment]
# expect pyright: Type "memoryview[int]" is not assignable to declared type "bytes"  [reportAssignmentType]
status: bytes = boards.step(1, 0, 0, 0, True)

# expect mypy: Cannot assign to final name "EMPTY"  [misc]
# expect pyright: "EMPTY" is declared as Final and cannot be reassigned  [reportGeneralTypeIssues]
# expect pyright: "EMPTY" is constant (because it is uppercase) and cannot be redefined  [reportConstantRedefinition]
EMPTY = 4


# expect mypy: Cannot inherit from final class "Boards"  [misc]
# expect pyright: Base class "Boards" is marked final and cannot be subclassed  [reportGeneralTypeIssues]
class MoreBoards(Boards):
    pass
