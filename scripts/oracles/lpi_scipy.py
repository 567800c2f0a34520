#!/usr/bin/python3
"""Oracle for the natural-neighbour library's linear interpolation (lpi).

usage: lpi_scipy.py SITES QUERIES OUT
SITES: one "x y z" per line; QUERIES: one "x y" per line. OUT gets one value per line: scipy's
LinearNDInterpolator (Delaunay triangulation of the sites, barycentric interpolation), "nan" outside
the sites' hull.
"""
import sys

import numpy as np
from scipy.interpolate import LinearNDInterpolator


def main():
    sites = np.loadtxt(sys.argv[1], ndmin=2)
    queries = np.loadtxt(sys.argv[2], ndmin=2)
    f = LinearNDInterpolator(sites[:, :2], sites[:, 2])
    np.savetxt(sys.argv[3], f(queries[:, 0], queries[:, 1]), fmt="%.17g")


if __name__ == "__main__":
    main()
