"""Classes of the boundary, shown by the test-only classes of the hooks module: construction,
methods, refusals naming "Class.method()", the type facts the host sees, deallocation and
concurrent use."""

import gc
import inspect
import threading
import weakref

import pytest


def test_construct_and_call(hooks):
    t = hooks.Tally()
    assert t.snapshot() == (0, 0, 0)
    t.add(5)
    t.add(n=2, times=3)
    assert t.snapshot() == (11, 4, 11)
    assert hooks.Tally(start=7).snapshot() == (7, 0, 0)


def test_type_facts(hooks):
    T = hooks.Tally
    assert T.__name__ == "Tally" and T.__module__ == "_ombrival_test_hooks"
    assert T.__text_signature__ == "(start=0)"
    assert T.__doc__ == "A tally for the tests of classes."  # the host strips the signature lines
    assert str(inspect.signature(T)) == "(start=0)"
    assert str(inspect.signature(T().add)) == "(n, *, times=1)"
    assert str(inspect.signature(T.add)) == "(self, /, n, *, times=1)"
    assert T.add.__doc__ == "Adds `n`, `times` times, with the lock released."
    assert hooks.Handle.__module__ == "builtins"
    with pytest.raises(TypeError):  # not a base for subclasses
        type("Sub", (T,), {})


@pytest.mark.parametrize("call, exc, text", [
    (lambda h: h.Tally().add(), TypeError, "Tally.add() missing 1 required positional argument: 'n'"),
    (lambda h: h.Tally().add(1, 2), TypeError, "Tally.add() takes 1 positional argument but 2 were given"),
    (lambda h: h.Tally().add(1, time=2), TypeError, "Tally.add() got an unexpected keyword argument 'time'"),
    (lambda h: h.Tally().add(1, n=1), TypeError, "Tally.add() got multiple values for argument 'n'"),
    (lambda h: h.Tally().add("1"), TypeError, "argument 'n': 'str' object cannot be converted to 'int'"),
    (lambda h: h.Tally().add(2**32), OverflowError, "out of range integral type conversion attempted"),
    (lambda h: h.Tally().add(0), ValueError, "nothing to add"),
    (lambda h: h.Tally().snapshot(1), TypeError, "Tally.snapshot() takes 0 positional arguments but 1 was given"),
    (lambda h: h.Tally(1, 2), TypeError, "Tally() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda h: h.Tally(begin=1), TypeError, "Tally() got an unexpected keyword argument 'begin'"),
    (lambda h: h.Tally(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda h: h.Handle(), TypeError, "No constructor defined for Handle"),
    (lambda h: h.Tally.add(object(), 1), TypeError, None),  # the host checks the receiver
])
def test_refusals(hooks, call, exc, text):
    with pytest.raises(exc) as e:
        call(hooks)
    assert type(e.value) is exc
    if text is not None:
        assert str(e.value) == text


def test_instances_made_by_a_function(hooks):
    h = hooks.make_handle(42)
    assert type(h) is hooks.Handle and h.total() == 42


def test_each_instance_is_freed_once(hooks):
    gc.collect()
    alive = hooks.tallies_alive()
    freed = []
    objects = [hooks.Tally(), hooks.make_handle(1)]
    refs = [weakref.ref(o, lambda r: freed.append(r)) for o in objects]
    assert hooks.tallies_alive() == alive + 2
    objects[0].add(3)
    del objects[:]
    gc.collect()
    assert len(freed) == 2 and all(r() is None for r in refs)
    assert hooks.tallies_alive() == alive
    with pytest.raises(TypeError):  # a failed construction leaves nothing behind
        hooks.Tally("x")
    assert hooks.tallies_alive() == alive


def test_eight_threads_share_one_instance(hooks):
    t = hooks.Tally()
    n_threads, calls, times = 8, 200, 50
    errors = []
    barrier = threading.Barrier(n_threads)

    def work(k):
        try:
            barrier.wait()
            for i in range(calls):
                t.add(k + 1, times=times)
                total, count, total_of_parts = t.snapshot()
                if total != total_of_parts:
                    errors.append((total, total_of_parts))
        except BaseException as e:  # noqa: BLE001 - any failure in a thread fails the test
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(n_threads)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []
    expected = sum((k + 1) * calls * times for k in range(n_threads))
    assert t.snapshot() == (expected, n_threads * calls * times, expected)
