#!/usr/bin/python3
"""Delaunay triangles of a point set, as an independent reference for the triangulation tests.

Reads one "x y" pair per line (stdin or the file given), writes one triangle per line as the three
point indices (0-based, input order) in ascending order, lines sorted. Meant for points in general
position, where the triangulation is unique.
"""
import sys

import numpy as np
from scipy.spatial import Delaunay


def write_triangles(src, out):
    pts = np.loadtxt(src, ndmin=2)
    tri = Delaunay(pts)
    rows = sorted(tuple(sorted(int(i) for i in s)) for s in tri.simplices)
    for r in rows:
        out.write("%d %d %d\n" % r)


def main():
    write_triangles(open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin, sys.stdout)


if __name__ == "__main__":
    main()
