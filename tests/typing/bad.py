"""Wrong uses of quorvels_gym that every type checker must reject.

Each "# expect <checker>:" comment announces one error that the checker must
report on the next line of code; a checker must report these errors and no
others (tests/typing/check_types.py compares them whole).
"""

import numpy as np

import quorvels_gym
from quorvels_gym import Quorvels

env = Quorvels()

# expect mypy: Argument 5 to "step" of "Quorvels" has incompatible type "str"; expected "bool"  [arg-type]
# expect pyright: Argument of type "Literal['yes']" cannot be assigned to parameter "grow" of type "bool" in function "step"  [reportArgumentType]
env.step(1, 0, 0, 0, "yes")

# The integers 0 and 1 are refused at runtime too.
# expect mypy: Argument 5 to "step" of "Quorvels" has incompatible type "int"; expected "bool"  [arg-type]
# expect pyright: Argument of type "Literal[1]" cannot be assigned to parameter "grow" of type "bool" in function "step"  [reportArgumentType]
env.step(1, 0, 0, 0, 1)

# Accepted at runtime, but the stub asks for a plain bool: pass bool(flag).
# expect mypy: Argument 5 to "step" of "Quorvels" has incompatible type "numpy.bool[Literal[True]]"; expected "builtins.bool"  [arg-type]
# expect pyright: Argument of type "bool_" cannot be assigned to parameter "grow" of type "bool" in function "step"  [reportArgumentType]
env.step(1, 0, 0, 0, np.True_)

# A float has no __index__, and the runtime refuses it.
# expect mypy: Argument 1 to "step" of "Quorvels" has incompatible type "float"; expected "SupportsIndex"  [arg-type]
# expect pyright: Argument of type "float" cannot be assigned to parameter "player" of type "SupportsIndex" in function "step"  [reportArgumentType]
env.step(1.0, 0, 0, 0, True)

# expect mypy: Missing positional argument "grow" in call to "step" of "Quorvels"  [call-arg]
# expect pyright: Argument missing for parameter "grow"  [reportCallIssue]
env.step(1, 0, 0, 0)

# expect mypy: Unexpected keyword argument "size" for "step" of "Quorvels"  [call-arg]
# expect pyright: No parameter named "size"  [reportCallIssue]
env.step(1, 0, 0, 0, True, size=8)

# expect mypy: Too many arguments for "help" of "Quorvels"  [call-arg]
# expect pyright: Expected 0 positional arguments  [reportCallIssue]
env.help(1)

# expect mypy: Too many arguments for "Quorvels"  [call-arg]
# expect pyright: Expected 0 positional arguments  [reportCallIssue]
other = Quorvels(8)

# expect mypy: "step" of "Quorvels" does not return a value (it only ever returns None)  [func-returns-value]
# expect mypy: Incompatible types in assignment (expression has type "None", variable has type "int")  [assignment]
# expect pyright: Type "None" is not assignable to declared type "int"  [reportAssignmentType]
result: int = env.step(1, 0, 0, 0, True)

# The board is not visible from Python.
# expect mypy: "Quorvels" has no attribute "board"  [attr-defined]
# expect pyright: Cannot access attribute "board" for class "Quorvels"  [reportAttributeAccessIssue]
cells = env.board

# PanicError is raised by calls but is no attribute of the module.
# expect mypy: Module has no attribute "PanicError"  [attr-defined]
# expect pyright: "PanicError" is not a known attribute of module "quorvels_gym"  [reportAttributeAccessIssue]
panic = quorvels_gym.PanicError


# expect mypy: Cannot inherit from final class "Quorvels"  [misc]
# expect pyright: Base class "Quorvels" is marked final and cannot be subclassed  [reportGeneralTypeIssues]
class Board(Quorvels):
    pass
