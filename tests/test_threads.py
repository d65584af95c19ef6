"""Several threads on one instance, switching inside __index__: a conflicting
call fails at once with RuntimeError, nothing else happens, and the instance
is free again when they are done."""

import json
import subprocess

# Runs in a child with standard output on /dev/null; findings go to stderr.
THREADS = """
import json, os, sys, threading, time
from quorvels_gym import Quorvels

q = Quorvels()


class Gate:
    # Holds the step that converts it inside its conversion until released.
    def __init__(self):
        self.inside, self.release = threading.Event(), threading.Event()

    def __index__(self):
        self.inside.set()
        assert self.release.wait(30)
        return 0


# Overlap on purpose: one thread waits inside a step, another calls in.
gate = Gate()
outer = []
holder = threading.Thread(target=lambda: outer.append(q.step(1, gate, 0, 0, True)))
holder.start()
assert gate.inside.wait(30)
overlapping = []
for call in (lambda: q.step(1, 0, 0, 0, True), q.help):
    try:
        call()
        overlapping.append("ok")
    except RuntimeError as error:
        overlapping.append(str(error))
gate.release.set()
holder.join()


# Overlap by chance: the threads switch inside __index__ as often as they can.
class Yielding:
    def __index__(self):
        time.sleep(0)
        return 0


sys.setswitchinterval(1e-6)
seen = []


def worker(n):
    for i in range(300):
        try:
            if (n + i) % 3 == 0:
                q.help()
            else:
                q.step(1, Yielding(), Yielding(), 0, True)
            seen.append("ok")
        except RuntimeError as error:
            seen.append(str(error))
        except BaseException as error:
            seen.append(repr(error))


workers = [threading.Thread(target=worker, args=(n,)) for n in range(6)]
for thread in workers:
    thread.start()
for thread in workers:
    thread.join()
after = [q.step(2, 7, 7, 7, False), q.help()]
os.write(2, json.dumps({"outer": outer, "overlapping": overlapping, "seen": sorted(set(seen)),
                        "count": len(seen), "after": after}).encode())
"""


def test_threads_conflict_only_with_runtime_errors(child):
    result = child(THREADS, stdout=subprocess.DEVNULL, timeout=120)
    assert result.returncode == 0, result
    found = json.loads(result.stderr)
    assert found["outer"] == [None]
    assert found["overlapping"] == ["Already borrowed", "Already mutably borrowed"]
    assert set(found["seen"]) <= {"ok", "Already borrowed", "Already mutably borrowed"}, found
    assert "ok" in found["seen"] and found["count"] == 6 * 300
    assert found["after"] == [None, None]
