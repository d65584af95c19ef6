"""PettingZoo's classic connect_four_v3, the AEC step as its users write the loop: python peer_pettingzoo.py --n 1.

`connect_four_v3.env()` (behind PettingZoo's own wrappers), self-play, one ply a step: the
agent's legal action is drawn from the observation's mask outside the env-only time;
`step` is timed alone (`aec_step`), and with the `last()` that reads the observation before it
(`aec_last_step`). A finished game starts again outside the timed calls.
"""

from __future__ import annotations

import numpy as np

from common import aec_block, now, parse, run_cases


def case(with_last: bool):
    from pettingzoo.classic import connect_four_v3

    env = connect_four_v3.env()
    env.reset(seed=1)
    block = aec_block(env, np.random.default_rng(0), with_last)
    observation = env.observe(env.agent_selection)
    import pettingzoo

    meta = {"obs_dtype": str(observation["observation"].dtype), "obs_bytes": observation["observation"].nbytes,
            "mask_dtype": str(observation["action_mask"].dtype), "mask_bytes": observation["action_mask"].nbytes,
            "plies_per_step": 1, "pettingzoo": pettingzoo.__version__}
    return block, meta


def main() -> None:
    args = parse(__doc__)
    run_cases("pettingzoo", {"aec_step": lambda: case(False), "aec_last_step": lambda: case(True)}, args)


if __name__ == "__main__":
    main()
