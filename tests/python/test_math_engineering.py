"""The Bessel functions and CONVERT through `kvtool eval --batch`.

BESSELJ and BESSELY for orders 0 to 20, 50 and 100 and x in (0, 60] against mpmath within 1e-10
absolute or 1e-9 relative; BESSELI for x in [0, 50] and BESSELK for x in (0, 100] within 1e-9
relative. Values beyond the double range answer #NUM!.

CONVERT over every pair of same-kind spellings of the unit table, in two letter cases, against
factors built from scipy.constants (1e-9 relative) wherever scipy defines the unit; the pica,
whose table factor is the rounded typographic point, the atomic mass unit, whose table value is
an older CODATA revision than scipy's, the millimetre of mercury, which scipy equates with the
torr, and the information units, which scipy lacks, are left
out of that comparison but still converted both ways."""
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


# The unit groups of the table, each with its factor in the kind's base unit as scipy.constants
# defines it (None where scipy has no such unit).
inch, foot, yard, mile, gallon = sc.inch, sc.foot, sc.yard, sc.mile, sc.gallon
UNITS = [
    ("length", sc.angstrom, "ang angstrom angstroms"),
    ("length", sc.micron, "um micron microns"),
    ("length", None, "pica picas"),
    ("length", sc.milli, "mm millimeter millimeters"),
    ("length", sc.centi, "cm centimeter centimeters"),
    ("length", inch, "in inch inches"),
    ("length", foot, "ft feet foot"),
    ("length", yard, "yd yard yards"),
    ("length", 1.0, "m meter meters"),
    ("length", sc.kilo, "km kilometer kilometers"),
    ("length", mile, "mi mile miles"),
    ("length", sc.nautical_mile, "nmi nauticalmile nauticalmiles"),
    ("area", sc.centi**2, "cm2 squarecentimeter squarecentimeters"),
    ("area", inch**2, "in2 squareinch squareinches"),
    ("area", foot**2, "ft2 squarefeet squarefoot"),
    ("area", 1.0, "m2 squaremeter squaremeters"),
    ("area", sc.acre, "acre acres"),
    ("area", sc.hectare, "ha hectare hectares"),
    ("area", sc.kilo**2, "km2 squarekilometer squarekilometers"),
    ("volume", sc.milli * sc.liter, "ml cm3 milliliter millilitre milliliters millilitres cubiccentimeter cubiccentimeters"),
    ("volume", gallon / 768, "tsp teaspoon teaspoons"),
    ("volume", gallon / 256, "tbs tbsp tablespoon tablespoons"),
    ("volume", inch**3, "in3 cubicinch cubicinches"),
    ("volume", gallon / 16, "cup cups"),
    ("volume", gallon / 8, "pt pint pints"),
    ("volume", gallon / 4, "qt quart quarts"),
    ("volume", sc.liter, "l liter litre liters litres"),
    ("volume", gallon, "gal gallon gallons"),
    ("volume", foot**3, "ft3 cubicfeet cubicfoot"),
    ("volume", yard**3, "yd3 cubicyard cubicyards"),
    ("volume", 1.0, "m3 cubicmeter cubicmeters"),
    ("mass", None, "u amu"),  # scipy holds CODATA 2022's value, the table CODATA 2018's (1.4e-9 apart)
    ("mass", sc.milli * sc.gram, "mg milligram milligrams"),
    ("mass", sc.gram, "g gram grams"),
    ("mass", sc.ounce, "oz ozm ounce ounces"),
    ("mass", sc.pound, "lb lbm pound pounds"),
    ("mass", 1.0, "kg kilogram kilograms"),
    ("mass", sc.stone, "st stone"),
    ("mass", sc.slug, "sg slug slugs"),
    ("mass", sc.metric_ton, "ton tonne tonnes"),
    ("time", 1.0, "s sec second seconds"),
    ("time", sc.minute, "min minute minutes"),
    ("time", sc.hour, "h hr hour hours"),
    ("time", sc.day, "d day days"),
    ("time", sc.week, "week weeks"),
    ("speed", sc.kmh, "kph km/h"),
    ("speed", sc.mph, "mph"),
    ("speed", sc.knot, "knot knots"),
    ("speed", 1.0, "m/s mps"),
    ("force", sc.dyne, "dyn dyne dynes"),
    ("force", 1.0, "n newton force_n newtons"),
    ("force", sc.pound_force, "lbf poundforce"),
    ("energy", sc.electron_volt, "ev electronvolt electronvolts"),
    ("energy", 1.0, "j joule joules"),
    ("energy", sc.calorie, "cal calorie calories"),
    ("energy", sc.kilo, "kj"),
    ("energy", sc.Btu, "btu"),
    ("energy", sc.hour, "wh"),
    ("energy", sc.kilo * sc.calorie, "kcal"),
    ("energy", sc.kilo * sc.hour, "kwh"),
    ("power", 1.0, "w watt watts"),
    ("power", sc.hp, "hp horsepower"),
    ("power", sc.kilo, "kw"),
    ("power", sc.mega, "mw"),
    ("pressure", 1.0, "pa pascal pascals"),
    ("pressure", sc.torr, "torr"),
    ("pressure", None, "mmhg"),  # scipy's mmHg is the torr; the table's the conventional 133.322387415 Pa
    ("pressure", sc.kilo, "kpa"),
    ("pressure", sc.psi, "psi"),
    ("pressure", sc.bar, "bar"),
    ("pressure", sc.atm, "atm atmosphere atmospheres"),
    ("temperature", "F", "f fahrenheit"),
    ("temperature", "C", "c celsius"),
    ("temperature", "K", "k kelvin"),
    ("information", None, "bit bits"),
    ("information", None, "byte bytes"),
    ("information", None, "kbit"),
    ("information", None, "kbyte"),
    ("frequency", 1.0, "hz hertz"),
    ("frequency", sc.kilo, "khz"),
    ("frequency", sc.mega, "mhz"),
    ("frequency", sc.giga, "ghz"),
]


def expected(v, a, b):
    """v in unit a converted to unit b, from scipy's definitions; None where scipy lacks one."""
    if a is None or b is None:
        return None
    if isinstance(a, str):
        return sc.convert_temperature(v, a, b)
    return v * a / b


def test_convert_every_same_kind_pair(kvtool):
    rng = random.Random(12228)
    spellings = [(kind, factor, s) for kind, factor, group in UNITS for s in group.split()]
    assert len(spellings) == 206
    jobs, want = [], []
    for kind, fa, a in spellings:
        for kind2, fb, b in spellings:
            if kind != kind2:
                continue
            v = rng.uniform(-1000, 1000)
            ta = a.upper() if rng.random() < 0.5 else a
            tb = b.capitalize() if rng.random() < 0.5 else b
            jobs.append((f'=CONVERT(A1, "{ta}", "{tb}")', {"A1": v}))
            want.append(expected(v, fa, fb))
    # Units of different kinds, unknown spellings and a number that is not finite.
    for text, w in [('=CONVERT(1, "m", "kg")', NA), ('=CONVERT(1, "ms", "s")', NA), ('=CONVERT(1, "m^2", "m2")', ("Integer", 1)),
                    ('=CONVERT("1e999", "m", "ft")', NUM), ('=CONVERT(1, "kbyte", "bit")', ("Integer", 8000))]:
        jobs.append((text, {}))
        want.append(w)
    bad, compared = [], 0
    for (formula, cells), res, w in zip(jobs, evaluate(kvtool, jobs), want):
        got = outcome(res)
        if isinstance(w, tuple):
            if got != w:
                bad.append((formula, got, w))
            continue
        if got[0] not in ("Integer", "Float"):
            bad.append((formula, cells, got))
            continue
        if w is None:
            continue
        compared += 1
        if abs(got[1] - w) > 1e-9 * abs(w) + 1e-12:
            bad.append((formula, cells, got, w))
    assert not bad, bad[:10]
    assert compared > 4500
