"""Float text layouts rebuilt from Python's own shortest digits (repr): an oracle for the
kernel's canonical and compact layouts that shares none of its code."""

import math
from decimal import Decimal


def float_layout(x: float, exponent_plus: bool) -> str:
    """Plain for 1e-5 <= |x| < 1e16 (integral values end in ".0"), else d.ddde±X; the plus sign of
    positive exponents only when `exponent_plus` (canonical layout) and not in the compact one."""
    if x == 0:
        digits, point = "0", 1
    else:
        _, ds, exp = Decimal(repr(abs(x))).normalize().as_tuple()
        digits = "".join(map(str, ds))
        point = len(digits) + exp
    k, p = len(digits), point
    sign = "-" if math.copysign(1, x) < 0 else ""
    if 1 <= p <= 16:
        body = digits + "0" * (p - k) + ".0" if p >= k else digits[:p] + "." + digits[p:]
    elif -4 <= p <= 0:
        body = "0." + "0" * -p + digits
    else:
        e = p - 1
        body = digits[0] + ("." + digits[1:] if k > 1 else "") + "e" + ("+" if exponent_plus and e >= 0 else "") + str(e)
    return sign + body
