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


def interpolate(sites_path, queries_path, out_path):
    sites = np.loadtxt(sites_path, ndmin=2)
    queries = np.loadtxt(queries_path, ndmin=2)
    f = LinearNDInterpolator(sites[:, :2], sites[:, 2])
    np.savetxt(out_path, f(queries[:, 0], queries[:, 1]), fmt="%.17g")


def main():
    interpolate(sys.argv[1], sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
