#!/usr/bin/python3
"""Delaunay triangles of a point set, as an independent reference for the triangulation tests.

Reads one "x y" pair per line (stdin or the file given), writes one triangle per line as the three
point indices (0-based, input order) in ascending order, lines sorted. Meant for points in general
position, where the triangulation is unique.
"""
import sys

import numpy as np
from scipy.spatial import Delaunay


def main():
    src = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    pts = np.loadtxt(src, ndmin=2)
    tri = Delaunay(pts)
    rows = sorted(tuple(sorted(int(i) for i in s)) for s in tri.simplices)
    for r in rows:
        print(r[0], r[1], r[2])


if __name__ == "__main__":
    main()
