#!/usr/bin/python3
"""Independent reference values for the numerics library's tests.

Matrices travel as text: a line "rows cols", then one line per row (values as %.17g, nan/inf
allowed). Usage: numerics_oracle.py COMMAND ARGS...
  xcorr2 A B OUT                  scipy.signal.correlate2d(A, B, 'full')
  normxcorr2 T A OUT              skimage match_template on A zero-padded by the template size - 1
  pinv A RCOND OUT                numpy.linalg.pinv(A, rcond=RCOND)
  knn X Y K IDX DIST              brute force, stable sort (ties to the lower row)
  leastsq X Y P0 OUT              scipy.optimize.leastsq of the Gaussian spot model, lmdif1's settings
  loadmat FILE OUT                every variable of FILE as "name" line + matrix (2-D, double)
  savemat FILE NAME M [NAME M...] scipy.io.savemat with compression; a name ending in ":i4"
                                  stores int32, ":row" stores a 1-D array
  delaunay POINTS OUT             delaunay_scipy.py's triangles of the points
  lpi SITES QUERIES OUT           lpi_scipy.py's interpolated values
  import MODULE...                succeeds when every module imports

numerics_oracle.py --serve runs one command per line of standard input (its words separated by
tabs) and answers each on standard output with a line "ok" or "fail" and the reason, so that a
test pays for starting the interpreter and importing scipy once rather than once per case.
"""
import importlib
import sys

import numpy as np


def read(path):
    with open(path) as f:
        r, c = (int(v) for v in f.readline().split())
        vals = [float(v) for v in f.read().split()]
    return np.array(vals, dtype=float).reshape(r, c)


def write(path, m):
    m = np.atleast_2d(np.asarray(m, dtype=float))
    with open(path, "w") as f:
        f.write("%d %d\n" % m.shape)
        for row in m:
            f.write(" ".join("%.17g" % v for v in row) + "\n")


def gauss_model(p, X):
    d2 = (X[:, 0] - p[2]) ** 2 + (X[:, 1] - p[3]) ** 2
    return p[0] + p[1] * np.exp(-d2 / (2.0 * p[4] * p[4]))


def main(argv):
    cmd = argv[1]
    if cmd == "xcorr2":
        from scipy.signal import correlate2d
        write(argv[4], correlate2d(read(argv[2]), read(argv[3]), mode="full"))
    elif cmd == "normxcorr2":
        from skimage.feature import match_template
        T, A = read(argv[2]), read(argv[3])
        tr, tc = T.shape
        P = np.pad(A, ((tr - 1, tr - 1), (tc - 1, tc - 1)), mode="constant")
        write(argv[4], match_template(P, T, pad_input=False))
    elif cmd == "pinv":
        write(argv[4], np.linalg.pinv(read(argv[2]), rcond=float(argv[3])))
    elif cmd == "knn":
        X, Y, k = read(argv[2]), read(argv[3]), int(argv[4])
        idx = np.zeros((Y.shape[0], k))
        dist = np.full((Y.shape[0], k), np.finfo(float).max)
        for q in range(Y.shape[0]):
            d = np.sqrt(((X - Y[q]) ** 2).sum(axis=1)) if X.shape[1] else np.zeros(X.shape[0])
            ok = np.flatnonzero(np.isfinite(d) & (d < np.finfo(float).max))
            order = ok[np.argsort(d[ok], kind="stable")][:k]
            idx[q, : len(order)] = order
            dist[q, : len(order)] = d[order]
        write(argv[5], idx)
        write(argv[6], dist)
    elif cmd == "leastsq":
        from scipy.optimize import leastsq
        X, Y, p0 = read(argv[2]), read(argv[3]).ravel(), read(argv[4]).ravel()
        tol = np.sqrt(np.finfo(float).eps)
        p, ier = leastsq(lambda p: Y - gauss_model(p, X), p0, ftol=tol, xtol=tol, gtol=0.0,
                         maxfev=200 * (len(p0) + 1), full_output=False)
        res = Y - gauss_model(p, X)
        write(argv[5], np.concatenate([p, [np.sqrt((res ** 2).sum()), ier]]))
    elif cmd == "loadmat":
        from scipy.io import loadmat
        d = loadmat(argv[2])
        with open(argv[3], "w") as f:
            pass
        for name in sorted(k for k in d if not k.startswith("__")):
            with open(argv[3], "a") as f:
                f.write(name + "\n")
            tmp = argv[3] + ".tmp"
            write(tmp, d[name])
            with open(tmp) as src, open(argv[3], "a") as f:
                f.write(src.read())
    elif cmd == "savemat":
        from scipy.io import savemat
        out = {}
        for name, path in zip(argv[3::2], argv[4::2]):
            m = read(path)
            if name.endswith(":i4"):
                out[name[:-3]] = m.astype(np.int32)
            elif name.endswith(":row"):
                out[name[:-4]] = m.ravel()
            else:
                out[name] = m
        savemat(argv[2], out, do_compression=True)
    elif cmd == "delaunay":
        import delaunay_scipy
        with open(argv[2]) as src, open(argv[3], "w") as out:
            delaunay_scipy.write_triangles(src, out)
    elif cmd == "lpi":
        import lpi_scipy
        lpi_scipy.interpolate(argv[2], argv[3], argv[4])
    elif cmd == "import":
        for name in argv[2:]:
            importlib.import_module(name)
    else:
        sys.exit("unknown command " + cmd)


def serve():
    answers = sys.stdout
    # Whatever a command prints must not pass for an answer.
    sys.stdout = sys.stderr
    for line in sys.stdin:
        try:
            main(["numerics_oracle.py"] + line.rstrip("\n").split("\t"))
            answer = "ok"
        except (Exception, SystemExit) as e:
            answer = "fail " + " ".join(str(e).split())
        answers.write(answer + "\n")
        answers.flush()


if __name__ == "__main__":
    if sys.argv[1:] == ["--serve"]:
        serve()
    else:
        main(sys.argv)
