"""This project's envs, timed as the peers are: python peer_project.py --n N [--cases a,b].

Agent steps per second, env-only: the step call alone. Against the random opponent one agent
step is the agent's ply and the C++ reply (two plies). The agent's ids are drawn among its
legal ones by the module's own sampler over the env's boards, outside the timed call (the
cheapest legal draw there is; it reads no mask, so the forms without one are timed the same way).

- `vec_<dtype>_<copy|nocopy>[_nomask]`: `gymnasium.make_vec("quorvels_env:Quorvels-v0", ...,
  vectorization_mode="vector_entry_point")` with `obs_dtype=`, `copy=` and `action_mask=False`.
- `copyto_<dtype>`: `numpy.copyto` of the bytes the default env returns a step (observations
  and masks, into preallocated arrays): the memory floor of writing them once.
- N = 1: `single_raw` (`QuorvelsEnv` unwrapped, `step` and the `reset` of a finished game),
  `aec_step` and `aec_last_step` (the AEC env as `env()` gives it, as peer_pettingzoo.py times
  PettingZoo's connect_four_v3).
"""

from __future__ import annotations

import numpy as np

from common import aec_block, now, parse, run_cases

FORMS = {
    "vec_float32_copy": ("float32", True, True),
    "vec_float32_nocopy": ("float32", False, True),
    "vec_uint8_copy": ("uint8", True, True),
    "vec_uint8_nocopy": ("uint8", False, True),
    "vec_bool_nocopy": ("bool", False, True),
    "vec_uint8_nocopy_nomask": ("uint8", False, False),
}


def legal_ids(envs, n: int):
    """The agent's legal ids for the observations just returned, by the module's sampler."""
    if hasattr(envs, "sample_actions"):
        return envs.sample_actions
    game = envs.game
    return lambda: game.boards.sample_actions(game.to_move if game.opponent is None else game.agent_player)


def case_vec(n: int, obs_dtype: str, copy: bool, mask: bool):
    import gymnasium

    import quorvels_env  # noqa: F401  (registers the ids)

    kwargs = {"copy": copy}
    if obs_dtype != "float32":
        kwargs["obs_dtype"] = obs_dtype
    if not mask:
        kwargs["action_mask"] = False
    envs = gymnasium.make_vec("quorvels_env:Quorvels-v0", num_envs=n, vectorization_mode="vector_entry_point", **kwargs)
    obs, infos = envs.reset(seed=1)
    draw = legal_ids(envs, n)

    def block(steps: int) -> tuple[int, int]:
        env_ns = 0
        t0 = now()
        for _ in range(steps):
            actions = draw()
            s = now()
            envs.step(actions)
            env_ns += now() - s
        return env_ns, now() - t0

    got = infos.get("action_mask")
    return block, {"obs_dtype": str(obs.dtype), "obs_bytes": obs.nbytes // n,
                   "mask_dtype": None if got is None else str(got.dtype),
                   "mask_bytes": None if got is None else got.nbytes // n, "plies_per_step": 2}


def case_copyto(n: int, obs_dtype: str):
    planes = np.zeros((n, 4, 8, 8), dtype=obs_dtype)
    masks = np.zeros((n, 513), dtype=np.int8)
    planes_to, masks_to = np.empty_like(planes), np.empty_like(masks)

    def block(steps: int) -> tuple[int, int]:
        t0 = now()
        for _ in range(steps):
            np.copyto(planes_to, planes)
            np.copyto(masks_to, masks)
        t = now() - t0
        return t, t

    return block, {"obs_dtype": obs_dtype, "obs_bytes": planes.nbytes // n, "mask_dtype": "int8", "mask_bytes": 513}


def case_single():
    from quorvels_env import QuorvelsEnv

    env = QuorvelsEnv()
    obs, info = env.reset(seed=1)
    rng = np.random.default_rng(0)
    state = {"info": info}

    def block(steps: int) -> tuple[int, int]:
        env_ns = 0
        info = state["info"]
        t0 = now()
        for _ in range(steps):
            legal = np.flatnonzero(info["action_mask"])
            action = int(legal[rng.integers(legal.size)])
            s = now()
            _, _, terminated, truncated, info = env.step(action)
            if terminated or truncated:
                _, info = env.reset()
            env_ns += now() - s
        state["info"] = info
        return env_ns, now() - t0

    return block, {"obs_dtype": str(obs.dtype), "obs_bytes": obs.nbytes, "mask_dtype": str(info["action_mask"].dtype),
                   "mask_bytes": info["action_mask"].nbytes, "plies_per_step": 2}


def case_aec(with_last: bool):
    from quorvels_env.pettingzoo_env import env as make_env

    env = make_env()
    env.reset(seed=1)
    block = aec_block(env, np.random.default_rng(0), with_last)
    first = env.observe(env.agent_selection)
    return block, {"obs_dtype": str(first["observation"].dtype), "obs_bytes": first["observation"].nbytes,
                   "mask_dtype": str(first["action_mask"].dtype), "mask_bytes": first["action_mask"].nbytes,
                   "plies_per_step": 1}


def main() -> None:
    args = parse(__doc__)
    n = args.n
    cases = {name: (lambda form=form: case_vec(n, *form)) for name, form in FORMS.items()}
    cases.update({"copyto_float32": lambda: case_copyto(n, "float32"), "copyto_uint8": lambda: case_copyto(n, "uint8")})
    if n == 1:
        cases.update({"single_raw": case_single, "aec_step": lambda: case_aec(False),
                      "aec_last_step": lambda: case_aec(True)})
    run_cases("project", cases, args)


if __name__ == "__main__":
    main()
