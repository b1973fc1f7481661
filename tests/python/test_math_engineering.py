"""The Bessel functions and CONVERT through `kvtool eval --batch`.

BESSELJ and BESSELY for orders 0 to 20, 50 and 100 and x in (0, 60] against mpmath within 1e-10
absolute or 1e-9 relative; BESSELI for x in [0, 50] and BESSELK for x in (0, 100] within 1e-9
relative. Values beyond the double range answer #NUM!.

CONVERT over every pair of same-kind spellings of its unit table and over prefixed units (metric
prefixes, letter case included, and binary ones before bit and byte), against factors built from
scipy.constants or the units' definitions (1e-12 relative); the atomic mass unit (an older CODATA
revision than scipy's) and the millimetre of mercury (which scipy equates with the torr) are only
converted. Spellings that are not units answer #N/A."""
import math
import random

import mpmath
from scipy import constants as sc

from test_math_elementary import NA, NUM, evaluate, outcome

mpmath.mp.dps = 30


def test_bessel_functions_match_mpmath(kvtool):
    rng = random.Random(12227)
    orders = list(range(21)) + [50, 100]
    jobs, want = [], []
    for _ in range(2500):
        name = rng.choice(["BESSELJ", "BESSELY", "BESSELI", "BESSELK"])
        n = rng.choice(orders)
        if name in ("BESSELJ", "BESSELY"):
            x = rng.uniform(0, 60) if rng.random() < 0.8 else rng.uniform(0, 10)
            if name == "BESSELJ" and rng.random() < 0.2:
                x = -x
        elif name == "BESSELI":
            x = rng.uniform(0, 50)
        else:
            x = rng.uniform(0, 100) if rng.random() < 0.7 else rng.uniform(0, 3)
        if x == 0 and name in ("BESSELY", "BESSELK"):
            continue
        fn = {"BESSELJ": mpmath.besselj, "BESSELY": mpmath.bessely, "BESSELI": mpmath.besseli,
              "BESSELK": mpmath.besselk}[name]
        jobs.append((f"={name}(A1, B1)", {"A1": x, "B1": n}))
        want.append((name, fn(n, mpmath.mpf(x))))
    bad, compared = [], 0
    for (formula, cells), res, (name, exact) in zip(jobs, evaluate(kvtool, jobs), want):
        got = outcome(res)
        if abs(exact) > 1e300:
            if got != NUM:
                bad.append((formula, cells, got, "beyond the double range"))
            continue
        if got[0] not in ("Integer", "Float"):
            bad.append((formula, cells, got, float(exact)))
            continue
        if abs(exact) < 1e-290:
            continue  # below the normal range: only the kind is checked
        compared += 1
        err = abs(got[1] - exact)
        ok = err <= 1e-9 * abs(exact) or (name in ("BESSELJ", "BESSELY") and err <= 1e-10)
        if not ok:
            bad.append((formula, cells, got, float(exact)))
    assert not bad, bad[:10]
    assert compared > 2000


# The units of CONVERT, each with its factor in the kind's base unit as scipy.constants defines
# it (or as the unit's definition gives it where scipy has no name for it; None where the table
# rightly differs from scipy: the atomic mass unit, an older CODATA revision there). The
# millimetre of mercury is 133.322 pascals, as spreadsheets convert it (scipy equates it with
# the torr). Spellings are exact, letter case included.
inch, foot, mile, gallon, pound = sc.inch, sc.foot, sc.mile, sc.gallon, sc.pound
LY = sc.light_year
UNITS = [
    ("mass", sc.gram, "g"), ("mass", pound * sc.g / foot, "sg"), ("mass", pound, "lbm"), ("mass", None, "u"),
    ("mass", sc.ounce, "ozm"), ("mass", sc.grain, "grain"), ("mass", 100 * pound, "cwt shweight"),
    ("mass", 112 * pound, "uk_cwt lcwt hweight"), ("mass", 14 * pound, "stone"), ("mass", sc.short_ton, "ton"),
    ("mass", sc.long_ton, "uk_ton LTON brton"),
    ("length", 1.0, "m"), ("length", mile, "mi"), ("length", sc.nautical_mile, "Nmi"), ("length", inch, "in"),
    ("length", foot, "ft"), ("length", sc.yard, "yd"), ("length", sc.angstrom, "ang"), ("length", 45 * inch, "ell"),
    ("length", LY, "ly"), ("length", sc.parsec, "parsec pc"), ("length", sc.point, "Picapt Pica"),
    ("length", inch / 6, "pica"), ("length", sc.survey_mile, "survey_mi"),
    ("time", sc.Julian_year, "yr"), ("time", sc.day, "day d"), ("time", sc.hour, "hr"), ("time", sc.minute, "mn min"),
    ("time", 1.0, "sec s"),
    ("pressure", 1.0, "Pa p"), ("pressure", sc.atm, "atm at"), ("pressure", 133.322, "mmHg"), ("pressure", sc.psi, "psi"),
    ("pressure", sc.torr, "Torr"),
    ("force", 1.0, "N"), ("force", sc.dyn, "dyn dy"), ("force", sc.pound_force, "lbf"), ("force", sc.kgf / 1000, "pond"),
    ("energy", 1.0, "J"), ("energy", sc.erg, "e"), ("energy", sc.calorie, "c"), ("energy", sc.calorie_IT, "cal"),
    ("energy", sc.eV, "eV ev"), ("energy", sc.hp * sc.hour, "HPh hh"), ("energy", sc.hour, "Wh wh"),
    ("energy", foot * sc.pound_force, "flb"), ("energy", sc.Btu, "BTU btu"),
    ("power", 1.0, "W w"), ("power", sc.hp, "HP h"), ("power", 75 * sc.kgf, "PS"),
    ("magnetism", 1.0, "T"), ("magnetism", 1e-4, "ga"),
    ("temperature", "C", "C cel"), ("temperature", "F", "F fah"), ("temperature", "K", "K kel"),
    ("temperature", "R", "Rank"), ("temperature", "Re", "Reau"),
    ("volume", sc.fluid_ounce / 6, "tsp"), ("volume", 5e-6, "tspm"), ("volume", sc.fluid_ounce / 2, "tbs"),
    ("volume", sc.fluid_ounce, "oz"), ("volume", gallon / 16, "cup"), ("volume", gallon / 8, "pt us_pt"),
    ("volume", sc.gallon_imp / 8, "uk_pt"), ("volume", gallon / 4, "qt"), ("volume", sc.gallon_imp / 4, "uk_qt"),
    ("volume", gallon, "gal"), ("volume", sc.gallon_imp, "uk_gal"), ("volume", sc.liter, "l L lt"),
    ("volume", sc.angstrom**3, "ang3 ang^3"), ("volume", sc.barrel, "barrel"), ("volume", 2150.42 * inch**3, "bushel"),
    ("volume", foot**3, "ft3 ft^3"), ("volume", inch**3, "in3 in^3"), ("volume", LY**3, "ly3 ly^3"),
    ("volume", 1.0, "m3 m^3"), ("volume", mile**3, "mi3 mi^3"), ("volume", sc.yard**3, "yd3 yd^3"),
    ("volume", sc.nautical_mile**3, "Nmi3 Nmi^3"), ("volume", sc.point**3, "Picapt3 Picapt^3 Pica3 Pica^3"),
    ("volume", 100 * foot**3, "GRT regton"), ("volume", 40 * foot**3, "MTON"),
    ("area", sc.acre, "uk_acre"), ("area", 43560 * sc.survey_foot**2, "us_acre"), ("area", sc.angstrom**2, "ang2 ang^2"),
    ("area", 100.0, "ar"), ("area", sc.hectare, "ha"), ("area", foot**2, "ft2 ft^2"), ("area", inch**2, "in2 in^2"),
    ("area", LY**2, "ly2 ly^2"), ("area", 1.0, "m2 m^2"), ("area", 2500.0, "Morgen"), ("area", mile**2, "mi2 mi^2"),
    ("area", sc.nautical_mile**2, "Nmi2 Nmi^2"), ("area", sc.point**2, "Picapt2 Picapt^2 Pica2 Pica^2"),
    ("area", sc.yard**2, "yd2 yd^2"),
    ("information", 1.0, "bit"), ("information", 8.0, "byte"),
    ("speed", 1.0, "m/s m/sec"), ("speed", 1 / sc.hour, "m/h m/hr"), ("speed", sc.mph, "mph"), ("speed", sc.knot, "kn"),
    ("speed", 6080 * foot / sc.hour, "admkn"),
]
# Metric prefixes and the power each prefixed unit raises them to; binary prefixes for bit and byte.
PREFIXES = {"Y": 1e24, "Z": 1e21, "E": 1e18, "P": 1e15, "T": 1e12, "G": 1e9, "M": 1e6, "k": 1e3, "h": 1e2,
            "da": 1e1, "e": 1e1, "d": 1e-1, "c": 1e-2, "m": 1e-3, "u": 1e-6, "n": 1e-9, "p": 1e-12, "f": 1e-15,
            "a": 1e-18, "z": 1e-21, "y": 1e-24}
BINARY = {"ki": 2.0**10, "Mi": 2.0**20, "Gi": 2.0**30, "Ti": 2.0**40, "Pi": 2.0**50, "Ei": 2.0**60, "Zi": 2.0**70,
          "Yi": 2.0**80}
PREFIXED = {"g": 1, "m": 1, "s": 1, "Pa": 1, "N": 1, "J": 1, "W": 1, "T": 1, "l": 1, "L": 1, "m2": 2, "m3": 3,
            "bit": 1, "byte": 1, "m/s": 1, "m/h": 1, "eV": 1, "Wh": 1, "cal": 1, "ar": 1, "pc": 1, "atm": 1,
            "mmHg": 1, "K": 1}


def to_kelvin(v, scale):
    if scale == "Re":
        return v * 1.25 + 273.15
    return sc.convert_temperature(v, scale, "K")


def expected(v, a, b):
    """v in unit a converted to unit b, from scipy's definitions; None where the table differs."""
    if a is None or b is None:
        return None
    if isinstance(a, str):
        k = to_kelvin(v, a)
        return (k - 273.15) / 1.25 if b == "Re" else sc.convert_temperature(k, "K", b)
    return v * a / b


def test_convert_every_same_kind_pair(kvtool):
    rng = random.Random(12228)
    spellings = [(kind, factor, s) for kind, factor, group in UNITS for s in group.split()]
    jobs, want = [], []
    for kind, fa, a in spellings:
        for kind2, fb, b in spellings:
            if kind == kind2:
                jobs.append((f'=CONVERT(A1, "{a}", "{b}")', {"A1": rng.uniform(-1000, 1000)}))
                want.append(expected(jobs[-1][1]["A1"], fa, fb))
    # Prefixed units against their unprefixed base, both ways.
    factor = {s: (kind, f) for kind, f, group in UNITS for s in group.split()}
    for unit, power in PREFIXED.items():
        prefixes = dict(PREFIXES, **(BINARY if unit in ("bit", "byte") else {}))
        for p, scale in prefixes.items():
            v = rng.uniform(-1000, 1000)
            jobs.append((f'=CONVERT(A1, "{p}{unit}", "{unit}")', {"A1": v}))
            want.append(v * scale**power)
            jobs.append((f'=CONVERT(A1, "{unit}", "{p}{unit}")', {"A1": v}))
            want.append(v / scale**power)
    bad, compared = [], 0
    for (formula, cells), res, w in zip(jobs, evaluate(kvtool, jobs), want):
        got = outcome(res)
        if got[0] not in ("Integer", "Float"):
            bad.append((formula, cells, got))
            continue
        if w is None:
            continue
        compared += 1
        if abs(got[1] - w) > 1e-12 * abs(w) + 1e-12:
            bad.append((formula, cells, got, w))
    assert not bad, bad[:10]
    assert compared > 3500


# Spellings that are not units (letter case matters, nothing is trimmed, a prefix only before a
# unit that takes one, a binary prefix only before bit and byte), units of different kinds and
# numbers that are not finite.
def test_convert_refusals(kvtool):
    cases = [('=CONVERT(1, "M", "m")', NA), ('=CONVERT(1, "KG", "g")', NA), ('=CONVERT(1, "nmi", "m")', NA),
             ('=CONVERT(1, "meter", "m")', NA), ('=CONVERT(1, " m", "m")', NA), ('=CONVERT(1, "kmi", "m")', NA),
             ('=CONVERT(1, "kim", "m")', NA), ('=CONVERT(1, "Hz", "Hz")', NA), ('=CONVERT(1, "m", "kg")', NA),
             ('=CONVERT(1, "C", "J")', NA), ('=CONVERT("1e999", "m", "ft")', NUM), ('=CONVERT(1E308, "km", "mm")', NUM),
             ('=CONVERT(1, "ms", "s")', ("Float", 0.001)), ('=CONVERT(1, "kbyte", "bit")', ("Integer", 8000)),
             ('=CONVERT(1, "m^2", "m2")', ("Integer", 1))]
    got = [outcome(r) for r in evaluate(kvtool, [(f, {}) for f, _ in cases])]
    assert got == [w for _, w in cases]
