// Pure-Python P-384 arithmetic, the independent oracle of the key tests: a
// script that starts with kPythonP384 can call p384_mul(d) -> (x, y).
#pragma once

namespace veskar::seal_testing {

// Multiplies by double-and-add on affine points, with None as the point at infinity. For d = 5
// (binary 101) it adds G, doubles twice and adds 4G. Doubling needs its own slope, because the
// chord formula would invert zero when both points are equal. A scalar of 0 or n gives None, so
// callers that unpack x and y must pass 1 to n - 1.
inline constexpr const char* kPythonP384 = R"PY(
P384_P = 2**384 - 2**128 - 2**96 + 2**32 - 1
P384_N = int('ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973', 16)
P384_G = (int('aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7', 16),
          int('3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f', 16))

def p384_add(a, b):
    if a is None: return b
    if b is None: return a
    if a[0] == b[0] and (a[1] + b[1]) % P384_P == 0: return None
    if a == b:
        l = (3 * a[0] * a[0] - 3) * pow(2 * a[1], -1, P384_P) % P384_P
    else:
        l = (b[1] - a[1]) * pow(b[0] - a[0], -1, P384_P) % P384_P
    x = (l * l - a[0] - b[0]) % P384_P
    return (x, (l * (a[0] - x) - a[1]) % P384_P)

def p384_mul(d):
    r, q = None, P384_G
    while d:
        if d & 1: r = p384_add(r, q)
        q = p384_add(q, q)
        d >>= 1
    return r

def p384_compressed(point):
    return bytes([2 + (point[1] & 1)]) + point[0].to_bytes(48, 'big')
)PY";

}  // namespace veskar::seal_testing
