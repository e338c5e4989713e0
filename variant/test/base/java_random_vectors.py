#!/usr/bin/env python3
"""Draws of the 48-bit generator, from its stated formulas, for the tests.

usage: java_random_vectors.py SEED COUNT
Prints COUNT lines each of nextDouble, nextBoolean (0/1), nextLong, nextGaussian
and nextInt(bound) for the bounds 1, 16, 1000 and 2147483647, one block per
kind, each from a fresh generator seeded with SEED. Doubles print with repr,
which reads back exactly.
"""
import math
import sys

MASK = (1 << 48) - 1


class Random:
    def __init__(self, seed):
        self.seed = (seed ^ 0x5DEECE66D) & MASK
        self.cached = None

    def next(self, bits):
        self.seed = (self.seed * 0x5DEECE66D + 0xB) & MASK
        v = self.seed >> (48 - bits)
        v &= 0xFFFFFFFF
        return v - (1 << 32) if v >= 1 << 31 else v

    def next_double(self):
        return ((self.next(26) << 27) + self.next(27)) * 2.0 ** -53

    def next_boolean(self):
        return self.next(1) != 0

    def next_long(self):
        v = (self.next(32) << 32) + self.next(32)
        v &= (1 << 64) - 1
        return v - (1 << 64) if v >= 1 << 63 else v

    def next_gaussian(self):
        if self.cached is not None:
            v, self.cached = self.cached, None
            return v
        while True:
            u1 = 2 * self.next_double() - 1
            u2 = 2 * self.next_double() - 1
            s = u1 * u1 + u2 * u2
            if 0 < s < 1:
                break
        m = math.sqrt(-2 * math.log(s) / s)
        self.cached = u2 * m
        return u1 * m

    def next_int(self, n):
        if n & -n == n:
            return (n * self.next(31)) >> 31
        while True:
            r = self.next(31)
            v = r % n
            if r - v + (n - 1) < 1 << 31:
                return v


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    kinds = [("double", lambda g: repr(g.next_double())),
             ("boolean", lambda g: str(int(g.next_boolean()))),
             ("long", lambda g: str(g.next_long())),
             ("gaussian", lambda g: repr(g.next_gaussian()))]
    kinds += [("int%d" % b, (lambda b: lambda g: str(g.next_int(b)))(b)) for b in (1, 16, 1000, 2147483647)]
    for name, draw in kinds:
        g = Random(seed)
        print(name, " ".join(draw(g) for _ in range(count)))


if __name__ == "__main__":
    main()
