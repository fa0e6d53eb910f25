"""Fits on two threads at once, many times over, for ThreadSanitizer (tools/test.sh runs
it with the sanitizer's runtime preloaded): every fit on each thread ends fitted."""

import threading

import numpy as np

from vintrel import SymbolicRegressor

X = np.random.RandomState(0).uniform(-2, 2, size=(200, 2))
y = X[:, 0] * X[:, 1] + 0.5
fitted = {}


def fits(first_seed):
    for k in range(15):
        model = SymbolicRegressor(population=30, steps=300, islands=2, random_state=first_seed + k)
        fitted[first_seed + k] = model.fit(X, y).expression_


threads = [threading.Thread(target=fits, args=(seed,)) for seed in (100, 200)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
assert len(fitted) == 30 and all(fitted.values()), fitted
print(f"{len(fitted)} fits on two threads at once")
