#!/usr/bin/env python3
"""Connection coefficients of the Coiflet scaling functions, as read by wavflow.

Writes, for the Coiflet family (code 1) and P = 2, 4, 6, 8, 10 vanishing moments:

  w1m<P>p<k>.txt         v^(k)_s = integral of phi^(a)(x) phi^(b)(x - s) dx,  a = floor(k/2),
                         b = ceil(k/2), shifts s = -(3P-2) ... 3P-2 (6P-3 values), k = 0,1,2,3,4,6;
  w1m<P>z<Z>p<2k>_.txt   v^(2k) (same values as w1m<P>p<2k>.txt), k = 0 ... K;
  w1m<P>z<Z>_p<2k>_.txt  w_k v^[2(alpha-k)], alpha = (3 + Z)/2, K = trunc((Z-1)/2) + 2,
                         with v^[beta]_s = (1/2pi) int |w|^beta F(w) cos(w s) dw, F = |phi^|^2.

phi is the scaling function of the filter row exactly as stored in
Daubechies/src/CoifletFilters.cpp (parsed from that file, decimal strings taken as exact).
The values belong to unit (one-pixel) spacing: no level factor, no 2pi, no size normalisation.

Method (see README, "Connection-coefficient files"):
  * integer orders: v^(k) is the eigenvector of the two-scale matrix A[s,t] = c[t-2s]
    (c the autocorrelation of the filter) for the eigenvalue nearest 2^-k, found by inverse
    iteration in 50-digit arithmetic, normalised by its k-th moment and made exactly (anti)symmetric;
    an order is written only if k < 2 s_phi (s_phi the L2-Sobolev exponent from the spectrum of A);
  * fractional orders: the symmetric two-scale equations v_s = 2^beta sum_j c_j v_(2s+j),
    s = 0 ... S, closed by the asymptotic tail c(beta)|t|^(-1-beta) (1 + ...) for |t| > S;
  * every vector is cross-checked against an independent Fourier-route evaluation
    (periodised symbol sampled from the infinite product) before anything is written.

Runs with Debian's python3, python3-numpy and python3-mpmath, in 2 to 6 minutes (4 cores).
Usage: /usr/bin/python3 tools/gen_connection_coefficients.py [--out vectorsNew] [--moments 4 ...]
"""

import argparse
import math
import os
import re
import sys
import time

import mpmath as mp
import numpy as np

FAMILY = 1                          # Coiflet family code in the file names
MOMENTS = (2, 4, 6, 8, 10)
INTEGER_ORDERS = (0, 1, 2, 3, 4, 6)
# Decay exponents Z = -z of the -z help list, as typed (the decimals matter: see README).
# Z = -3 (-z 3, alpha = 0) is added: its series is the single term v^(0), a ridge on the
# stream-function coefficients (the exact form of the prior is 0 there).
Z_LIST = ("-3", "1", "1.02", "1.66667", "1.99", "2", "2.001", "2.33333", "2.98", "3",
          "3.66667", "3.99", "4", "4.98", "5", "7")
S_MAX = 2048                        # fractional files hold shifts -S_MAX ... S_MAX
DIGITS = 50                         # working precision of the integer-order eigenvectors

# Fourier-route cross-check: symbol sampled on M points, periodisation sum over |n| <= N_SUM.
CHECK_M = 256
CHECK_N_SUM = 2 ** 13
CHECK_TOL = 1e-8                    # relative agreement required where the check is conclusive

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FILTERS = os.path.join(HERE, "..", "Daubechies", "src", "CoifletFilters.cpp")
DEFAULT_OUT = os.path.join(HERE, "..", "vectorsNew")


# ---------------------------------------------------------------------------------------------
# Filter rows

def read_coiflet_rows(path):
    """Returns {P: [decimal strings]} from the `static const double coifP[3P] = {...};` arrays."""
    with open(path) as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    rows = {}
    pattern = r"static\s+const\s+double\s+coif(\d+)\s*\[\s*(\d+)\s*\]\s*=\s*\{([^}]*)\}"
    for m in re.finditer(pattern, text):
        P, n = int(m.group(1)), int(m.group(2))
        vals = [v.strip() for v in m.group(3).split(",") if v.strip()]
        if n != 3 * P or len(vals) != n:
            raise ValueError(f"{path}: coif{P} must hold {3 * P} values, found {len(vals)}")
        for v in vals:
            if not re.fullmatch(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", v):
                raise ValueError(f"{path}: coif{P}: not a plain decimal literal: {v!r}")
        rows[P] = vals
    missing = [P for P in MOMENTS if P not in rows]
    if missing:
        raise ValueError(f"{path}: no row for P = {missing}")
    return rows


def autocorrelation(h):
    """c[j + L - 1] = sum_n h_n h_(n+j), j = -(L-1) ... L-1 (mpf list)."""
    L = len(h)
    return [mp.fsum(h[n] * h[n + j] for n in range(max(0, -j), min(L, L - j)))
            for j in range(-(L - 1), L)]


def corrected_filter(h, P):
    """Smallest change of h giving sum h = sqrt 2 and an exact P-fold zero of H(w) at w = -1.

    The stored rows satisfy both only to their digits (about 1e-12); the Fourier route and the
    tail coefficient need them exactly (F(0) = 1 and the factored form of |m0|^2)."""
    L = len(h)
    C = mp.matrix(P + 1, L)
    target = mp.matrix(P + 1, 1)
    for n in range(L):
        C[0, n] = 1
        for j in range(P):
            C[j + 1, n] = (-1) ** n * mp.mpf(n) ** j
    target[0] = mp.sqrt(2)
    hv = mp.matrix(h)
    residual = target - C * hv
    delta = C.T * mp.lu_solve(C * C.T, residual)
    return [hv[n] + delta[n] for n in range(L)], max(abs(d) for d in delta)


def deflate_zero(h, P):
    """Q with H(w) = (1 + w)^P Q(w), coefficients of increasing powers (synthetic division)."""
    a = list(h)
    for _ in range(P):
        n = len(a) - 1
        b = [mp.mpf(0)] * n
        b[n - 1] = a[n]
        for i in range(n - 1, 0, -1):
            b[i - 1] = a[i] - b[i]
        if abs(a[0] - b[0]) > mp.mpf(10) ** (-30):
            raise ArithmeticError("filter has no exact zero at w = -1 after correction")
        a = b
    return a


# ---------------------------------------------------------------------------------------------
# Integer orders: eigenvectors of the two-scale matrix

def two_scale_matrix(c, L):
    n = 2 * L - 3
    off = L - 2
    A = mp.matrix(n, n)
    for s in range(-off, off + 1):
        for t in range(-off, off + 1):
            j = t - 2 * s
            if abs(j) <= L - 1:
                A[s + off, t + off] = c[j + L - 1]
    return A


def sobolev_exponent(A, P):
    """L2-Sobolev exponent of phi from the spectrum of the two-scale matrix.

    The eigenvalues nearest 1, 1/2, ..., 2^-(2P-1) belong to the polynomial reproduction; the
    largest modulus rho among the others gives s_phi = -log2(rho) / 2."""
    ev = list(np.linalg.eigvals(np.array(A.tolist(), dtype=float)))
    for j in range(2 * P):
        i = min(range(len(ev)), key=lambda i: abs(ev[i] - 2.0 ** -j))
        ev.pop(i)
    rho = max(abs(e) for e in ev)
    return -0.5 * math.log2(rho)


def integer_coefficients(A, L, k):
    """v^(k) on shifts -(L-2) ... L-2, mpf list."""
    n = 2 * L - 3
    off = L - 2
    lam = mp.mpf(2) ** (-k)
    B = A - lam * mp.eye(n)
    x = mp.matrix([mp.mpf(s) ** k + 1 for s in range(-off, off + 1)])
    for _ in range(6):
        y = mp.lu_solve(B, x)
        y = y / mp.norm(y)
        if mp.norm(y - x) < mp.mpf(10) ** (-40) or mp.norm(y + x) < mp.mpf(10) ** (-40):
            x = y
            break
        x = y
    # The rows are orthonormal only to their digits, so 2^-k is an eigenvalue only to about
    # 1e-11; anything farther means the iteration found another eigenvector.
    rayleigh = mp.fdot(x, A * x) / mp.fdot(x, x)
    if abs(rayleigh - lam) > mp.mpf(10) ** (-6) * lam:
        raise ArithmeticError(f"order {k}: eigenvalue {mp.nstr(rayleigh, 12)} is not 2^-{k}")
    moment = mp.fsum(mp.mpf(s) ** k * x[s + off] for s in range(-off, off + 1))
    x = x * ((-1) ** (k // 2) * mp.factorial(k) / moment)
    sign = (-1) ** k
    return [(x[s + off] + sign * x[-s + off]) / 2 for s in range(-off, off + 1)]


# ---------------------------------------------------------------------------------------------
# Fractional orders: two-scale equations closed by the asymptotic tail

def tail_constant(beta):
    """c(beta): (1/2pi) int |w|^beta e^(iws) dw = c(beta) |s|^(-1-beta) for s != 0."""
    return -math.gamma(beta + 1) * math.sin(math.pi * beta / 2) / math.pi


def fractional_coefficients(c, L, P, beta, fP, S=S_MAX):
    """v^[beta] on shifts 0 ... S (symmetric), double precision."""
    c = np.array([float(x) for x in c])
    j = np.arange(-(L - 1), L)
    f = 2.0 ** beta
    s = np.arange(S + 1)[:, None]
    t = np.abs(2 * s + j[None, :])
    inside = t <= S
    M = np.eye(S + 1)
    rows = np.broadcast_to(s, t.shape)
    np.add.at(M, (rows[inside], t[inside]), -f * np.broadcast_to(c, t.shape)[inside])
    tt = t[~inside].astype(float)
    tail = tail_constant(beta) * tt ** (-1 - beta) + \
        fP * tail_constant(beta + 2 * P) * tt ** (-1 - beta - 2 * P)
    rhs = np.zeros(S + 1)
    np.add.at(rhs, rows[~inside], f * np.broadcast_to(c, t.shape)[~inside] * tail)
    return np.linalg.solve(M, rhs)


def fractional_weights(alpha, K):
    """Weights w_k of the separable series sum_k w_k (wx^2k |wy|^2(alpha-k) + ...)/2.

    Integer alpha: the binomial weights, with which the series is (wx^2 + wy^2)^alpha exactly.
    Otherwise: least squares on the unit circle, min int_0^(pi/4) (S(theta) - 1)^2 dtheta."""
    if alpha == int(alpha):
        return [float(mp.binomial(int(alpha), k)) for k in range(K + 1)]
    with mp.workdps(30):
        a = mp.mpf(alpha)

        def basis(k, th):
            cs, sn = mp.cos(th), mp.sin(th)
            return (cs ** (2 * k) * sn ** (2 * (a - k)) + sn ** (2 * k) * cs ** (2 * (a - k))) / 2

        G = mp.matrix(K + 1, K + 1)
        r = mp.matrix(K + 1, 1)
        for k in range(K + 1):
            r[k] = mp.quad(lambda th: basis(k, th), [0, mp.pi / 4])
            for l in range(k, K + 1):
                G[k, l] = G[l, k] = mp.quad(lambda th: basis(k, th) * basis(l, th), [0, mp.pi / 4])
        w = mp.lu_solve(G, r)
        return [float(x) for x in w]


# ---------------------------------------------------------------------------------------------
# Independent Fourier route (cross-check)

class FourierRoute:
    """F(w) = |phi^(w)|^2 on the grid 2 pi q / M, from the infinite product of |m0|^2 written in
    the factored form (4 cos^2(x/2))^P |Q(e^-ix)|^2 / 2 (the plain cosine sum has a rounding floor
    near x = pi that |w|^beta amplifies)."""

    def __init__(self, h_exact, P, M=CHECK_M, n_sum=CHECK_N_SUM):
        q = deflate_zero(h_exact, P)
        r = [mp.fsum(q[i] * q[i + j] for i in range(len(q) - j)) for j in range(len(q))]
        self.r = np.array([float(x) for x in r])        # |Q|^2 = r0 + 2 sum_j r_j cos(j x)
        self.P, self.M, self.n_sum = P, M, n_sum
        x = 2 * np.pi * np.arange((n_sum + 1) * M + 1) / M
        self.F = self._F(x)

    def _m0sq(self, x):
        # Clenshaw for sum_j r'_j T_j(cos x), r'_0 = r_0, r'_j = 2 r_j
        coef = self.r.copy()
        coef[1:] *= 2
        u = np.cos(x)
        b1 = np.zeros_like(x)
        b2 = np.zeros_like(x)
        for a in coef[:0:-1]:
            b1, b2 = 2 * u * b1 - b2 + a, b1
        qsq = u * b1 - b2 + coef[0]
        return (4 * np.cos(x / 2) ** 2) ** self.P * qsq / 2

    def _F(self, w):
        F = np.ones_like(w)
        x = w / 2
        while True:
            big = x > 1e-7
            if not big.any():
                return F
            F[big] *= self._m0sq(x[big])
            x = x / 2

    def symbol(self, beta, odd, n_sum):
        """S(w_m) = sum_(|n| <= n_sum) g(w_m + 2 pi n), g(w) = |w|^beta F(w) (w^beta F for odd
        integer beta), m = 0 ... M-1; the sum is accelerated (see `extrapolate`)."""
        M, N = self.M, self.n_sum
        q = np.arange(-N * M, (N + 1) * M)
        w = 2 * np.pi * q / M
        g = np.abs(w) ** beta * self.F[np.abs(q)]
        if odd:
            g *= np.sign(w)
        g = g.reshape(2 * N + 1, M)
        partial = [g[N - n:N + n + 1].sum(axis=0) for n in (n_sum // 4, n_sum // 2, n_sum)]
        return extrapolate(*partial)

    def integer(self, k, half_width, n_sum):
        """v^(k) on shifts -half_width ... half_width (exact inversion of a trigonometric
        polynomial of degree < M/2)."""
        S = self.symbol(k, k % 2 == 1, n_sum)
        w = 2 * np.pi * np.arange(self.M) / self.M
        s = np.arange(-half_width, half_width + 1)
        kern = np.sin(np.outer(s, w)) if k % 2 else np.cos(np.outer(s, w))
        return kern @ S / self.M

    def fractional(self, beta, S_max, n_sum):
        """v^[beta] on shifts 0 ... S_max: S = |2 sin(w/2)|^beta Q with Q smooth; the first factor
        has exact Fourier coefficients a_j, the second is inverted by FFT, then convolved."""
        M = self.M
        S = self.symbol(beta, False, n_sum)
        w = 2 * np.pi * np.arange(M) / M
        Q = np.empty(M)
        Q[1:] = S[1:] / np.abs(2 * np.sin(w[1:] / 2)) ** beta
        Q[0] = 1.0                                   # limit: F(0) = 1, the n != 0 terms vanish
        qc = np.fft.fft(Q).real / M
        T = M // 2 - 1
        qsym = np.concatenate([qc[-T:], qc[:T + 1]])          # shifts -T ... T
        J = S_max + T
        a = np.empty(J + 1)
        a[0] = math.gamma(beta + 1) / math.gamma(beta / 2 + 1) ** 2
        for j in range(J):
            a[j + 1] = -a[j] * (beta / 2 - j) / (beta / 2 + j + 1)
        afull = np.concatenate([a[:0:-1], a])                  # shifts -J ... J
        full = np.convolve(afull, qsym, mode="valid")          # shifts -(J-T) ... J-T
        mid = J - T
        return full[mid:mid + S_max + 1]


def extrapolate(s1, s2, s3):
    """Aitken's extrapolation of the periodisation sums over |n| <= N/4, N/2, N: the shells of n
    between successive doublings shrink by a roughly constant ratio r (2^(k + 1 - 2 s_phi) at
    worst), so the rest of the sum is about (s3 - s2) r / (1 - r)."""
    d1, d2 = s2 - s1, s3 - s2
    den = np.dot(d1, d1)
    r = np.dot(d2, d1) / den if den > 0 else 0.0
    r = min(max(r, 0.0), 0.95)
    return s3 + d2 * r / (1 - r)


def compare(v, fourier_full, fourier_half):
    """Relative disagreement and the Fourier route's own error estimate (change when the
    periodisation sum is doubled), both relative to max |v|."""
    scale = np.max(np.abs(v))
    err = np.max(np.abs(v - fourier_full)) / scale
    est = np.max(np.abs(fourier_full - fourier_half)) / scale
    return err, est


def verdict(err, est):
    if err <= CHECK_TOL:
        return "ok"
    if est > CHECK_TOL and err <= 20 * est:
        return "unconfirmed (Fourier sum converges slowly)"
    return "FAILED"


# ---------------------------------------------------------------------------------------------

def z_name(Z):
    """Z as the program writes it: the -z value negated, in single precision, 6 decimals."""
    return "%.6f" % float(np.float32(float(Z)))


def series_orders(Z):
    alpha = (3 + mp.mpf(Z)) / 2
    K = int((mp.mpf(Z) - 1) / 2) + 2            # truncation towards zero, as the program does
    return alpha, K


def write_values(path, values):
    with open(path, "w") as f:
        for x in values:
            f.write("%.17g\n" % float(x))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--filters", default=DEFAULT_FILTERS, help="C++ file holding the coifP rows")
    ap.add_argument("--out", default=DEFAULT_OUT, help="output directory")
    ap.add_argument("--moments", type=int, nargs="*", default=list(MOMENTS),
                    help="numbers of vanishing moments to generate")
    args = ap.parse_args()
    mp.mp.dps = DIGITS
    start = time.time()
    try:
        rows = read_coiflet_rows(args.filters)
    except (OSError, ValueError) as e:
        sys.exit(f"gen_connection_coefficients: {e}")
    for P in args.moments:
        if P not in MOMENTS:
            sys.exit(f"gen_connection_coefficients: no Coiflet with {P} vanishing moments")

    results = {}     # file name -> values
    failures = []
    unconfirmed = []
    for P in args.moments:
        h = [mp.mpf(v) for v in rows[P]]
        L = len(h)
        c = autocorrelation(h)
        A = two_scale_matrix(c, L)
        s_phi = sobolev_exponent(A, P)
        h_exact, correction = corrected_filter(h, P)
        Q = deflate_zero(h_exact, P)
        kappa = abs(mp.polyval(Q[::-1], -1)) ** 2 / 2
        fP = float(-kappa / (mp.mpf(4) ** P - 1))
        fourier = FourierRoute(h_exact, P)
        print(f"P={P}: L={L}, s_phi={s_phi:.3f}, filter correction {float(correction):.1e}, "
              f"F(w) = 1 {fP:+.3e} w^{2 * P} + ...")

        integer = {}
        for k in INTEGER_ORDERS:
            if not k < 2 * s_phi:
                print(f"  p{k}: not written (order {k} >= 2 s_phi = {2 * s_phi:.3f})")
                continue
            v = np.array([float(x) for x in integer_coefficients(A, L, k)])
            full = fourier.integer(k, L - 2, CHECK_N_SUM)
            half = fourier.integer(k, L - 2, CHECK_N_SUM // 2)
            err, est = compare(v, full, half)
            ok = verdict(err, est)
            print(f"  p{k}: {len(v)} values; Fourier route {err:.1e} (its own error {est:.1e}) {ok}")
            if ok == "FAILED":
                failures.append(f"P={P} p{k}")
            elif ok != "ok":
                unconfirmed.append(f"P={P} p{k}")
            integer[k] = v
            results[f"w{FAMILY}m{P}p{k}.txt"] = v

        for Z in Z_LIST:
            alpha, K = series_orders(Z)
            if not 2 * alpha < 2 * s_phi:
                continue
            weights = fractional_weights(alpha, K)
            zs = z_name(Z)
            print(f"  Z={Z} ({zs}): alpha={float(alpha):.6g}, K={K}, weights "
                  + ", ".join("%.6g" % w for w in weights))
            for k in range(K + 1):
                results[f"w{FAMILY}m{P}z{zs}p{2 * k}_.txt"] = integer[2 * k]
                beta = 2 * (alpha - k)
                if beta == int(beta) and int(beta) % 2 == 0:
                    v = integer[int(beta)]
                else:
                    beta = float(beta)
                    half_v = fractional_coefficients(c, L, P, beta, fP)
                    v = np.concatenate([half_v[:0:-1], half_v])
                    full = fourier.fractional(beta, S_MAX, CHECK_N_SUM)
                    half = fourier.fractional(beta, S_MAX, CHECK_N_SUM // 2)
                    err, est = compare(half_v, full, half)
                    ok = verdict(err, est)
                    print(f"    beta={beta:.6g}: Fourier route {err:.1e} (its own error {est:.1e}) {ok}")
                    if ok == "FAILED":
                        failures.append(f"P={P} Z={Z} beta={beta:.6g}")
                    elif ok != "ok":
                        unconfirmed.append(f"P={P} beta={beta:.6g}")
                results[f"w{FAMILY}m{P}z{zs}_p{2 * k}_.txt"] = weights[k] * v

    if failures:
        sys.exit("gen_connection_coefficients: cross-check failed for " + ", ".join(failures)
                 + "; nothing written")
    if unconfirmed:
        print("not confirmed by the Fourier route (order close to 2 s_phi): "
              + ", ".join(sorted(set(unconfirmed))))
    os.makedirs(args.out, exist_ok=True)
    for name, values in sorted(results.items()):
        write_values(os.path.join(args.out, name), values)
    print(f"{len(results)} files written to {args.out} in {time.time() - start:.0f} s")


if __name__ == "__main__":
    main()
