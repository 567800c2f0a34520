#!/usr/bin/python3
"""Expected global affine map of the alignment for a fixed set of noisy landmark pairs.

The map G (3 x 3) carries channel landmarks (homogeneous, columns) onto reference landmarks in the
least-squares sense; numpy's lstsq solves A2^T G^T = A1^T independently of the pseudo-inverse used
by the code under test. Prints the pairs and G as C++ initialisers.
"""
import numpy as np

rng = np.random.default_rng(20261212)
m = 12
ref = rng.uniform(5.0, 60.0, size=(2, m))
true_g = np.array([[1.01, 0.02, -1.5], [-0.015, 0.99, 2.25], [0.0, 0.0, 1.0]])
inv = np.linalg.inv(true_g)
warped = (inv @ np.vstack([ref, np.ones(m)]))[:2] + rng.normal(0.0, 0.05, size=(2, m))
A1 = np.vstack([ref, np.ones(m)])
A2 = np.vstack([warped, np.ones(m)])
gt, *_ = np.linalg.lstsq(A2.T, A1.T, rcond=None)
G = gt.T
L = (G @ A2)[:2]
d = L - ref

def row(v):
    return ", ".join(repr(float(x)) for x in v)

print("ref rows:", row(ref[0]), "|", row(ref[1]))
print("warped rows:", row(warped[0]), "|", row(warped[1]))
print("G:", row(G.ravel()))
print("max dx, dy:", repr(float(d[0].max())), repr(float(d[1].max())))
