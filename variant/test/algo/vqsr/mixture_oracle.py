#!/usr/bin/env python3
"""An independent computation of one variational round of VarCal's mixture.

usage: mixture_oracle.py INPUT
INPUT (whitespace-separated numbers):
  K n N beta0 alpha0 nu0
  per component: hp_a hp_b hp_lambda, mu (n), sigma (n*n, row-major)
  the prior mean m0 (n) and prior scatter W (n*n)
  N data rows of n values
Prints lines "name v1 v2 ...":
  evalDenom    log10 normal normaliser per component
  vbDenom      the variational E-step term per component
  resp         responsibilities, component-major
  mu sigma scatter shrinkage hp probSum   after the variational M-step
  weights delta                           log10 weights from probSum and their change from log10(1/K)
  finalMu finalSigma finalWeights         after the plain-EM finish on the same responsibilities
"""
import sys

import numpy as np
from scipy.special import digamma


def main():
    tokens = open(sys.argv[1]).read().split()
    pos = 0

    def take(count):
        nonlocal pos
        v = np.array([float(t) for t in tokens[pos:pos + count]])
        pos += count
        return v

    K, n, N = (int(x) for x in take(3))
    beta0, alpha0, nu0 = take(3)
    comps = []
    for _ in range(K):
        a, b, lam = take(3)
        mu = take(n)
        sigma = take(n * n).reshape(n, n)
        comps.append(dict(a=a, b=b, lam=lam, mu=mu, sigma=sigma))
    m0 = take(n)
    W = take(n * n).reshape(n, n)
    X = take(N * n).reshape(N, n)

    out = {}
    half_log10e = 0.5 * np.log10(np.e)
    out["evalDenom"] = [-n / 2 * np.log10(2 * np.pi) - 0.5 * np.log10(np.linalg.det(c["sigma"])) for c in comps]

    lam_sum = sum(c["lam"] for c in comps)
    vb = []
    for c in comps:
        s = sum(digamma((c["a"] - j) / 2) for j in range(n))
        h = n * np.log(2) + s - np.log(np.linalg.det(c["sigma"]))
        vb.append((-n / (2 * c["b"]) + 0.5 * h + digamma(c["lam"]) - digamma(lam_sum)) / np.log(10))
    out["vbDenom"] = vb

    logs = np.zeros((K, N))
    for k, c in enumerate(comps):
        prec = c["a"] * np.linalg.inv(c["sigma"])
        d = X - c["mu"]
        logs[k] = vb[k] - half_log10e * np.einsum("ij,jk,ik->i", d, prec, d)
    logs -= logs.max(axis=0)
    resp = 10.0 ** logs
    resp /= resp.sum(axis=0)
    out["resp"] = resp.ravel()

    def m_step(m0, W, plain, beta0, alpha0, nu0):
        res = dict(mu=[], sigma=[], scatter=[], shrinkage=[], hp=[], probSum=[])
        for k in range(K):
            w = resp[k]
            Nk = max(w.sum() + (0 if plain else 1e-10), 1e-10)
            xbar = (w[:, None] * X).sum(axis=0) / Nk
            mean_weight = Nk / (beta0 + Nk)
            d0 = xbar - m0
            shrink = beta0 * mean_weight * np.outer(d0, d0)
            d = X - xbar
            scatter = (w[:, None, None] * np.einsum("ij,ik->ijk", d, d)).sum(axis=0)
            sigma = scatter + W + shrink
            mu = mean_weight * xbar + (1 - mean_weight) * m0
            if plain:
                sigma = sigma / Nk
            res["mu"] += list(mu)
            res["sigma"] += list(sigma.ravel())
            res["scatter"] += list(scatter.ravel())
            res["shrinkage"] += list(shrink.ravel())
            res["hp"] += [Nk + nu0, Nk + beta0, Nk + alpha0]
            res["probSum"].append(Nk)
        return res

    def weights(prob):
        prob = np.array(prob)
        return np.log10(prob / prob.sum())

    vbm = m_step(m0, W, False, beta0, alpha0, nu0)
    out.update(vbm)
    new = weights(vbm["probSum"])
    out["weights"] = new
    out["delta"] = [np.abs(np.log10(1.0 / K) - new).sum()]

    plain = m_step(np.zeros(n), np.zeros((n, n)), True, 0.0, 0.0, 0.0)
    out["finalMu"] = plain["mu"]
    out["finalSigma"] = plain["sigma"]
    out["finalWeights"] = weights(plain["probSum"])

    for name, values in out.items():
        print(name, " ".join(repr(float(v)) for v in values))


if __name__ == "__main__":
    main()
