#!/usr/bin/python3
"""Runs pyfao56 (USDA-ARS, pinned at ../shared/reference/pyfao56-1.4.3) on the scenarios of the
plan-model comparison and writes, for each, the daily inputs and pyfao56's irrigations as a
reference table (reference/<scenario>.tsv). tests/server/test_fao56.cpp runs our model on the same
inputs and compares every irrigation's date and depth; it reads only the committed tables.

The comparison is one-to-one: both sides get the same reference ET, the same crop coefficient curve
(relative degree-days -> Kc, given to pyfao56 day by day as its basal Kcb through its Update class),
the same p rule (FAO-56 Table 22 with the ETc adjustment: cons_p=False), the same constant root
depth, the same rain (our effective rain: showers under 0.2 ET0 are dropped before pyfao56 sees
them, its runoff is off) and an evaporation layer so thin (Ze 1 mm) and so little exposed soil
(fc 0.99 through its Update class) that its Ke stays near zero,
so that its dual coefficient behaves as our single Kc. Its automatic irrigation fires when the
stress coefficient at the end of the day before drops below 1 (ksc = 1: depletion beyond RAW) and
refills to field capacity, less the day's rain (fpact 'reduce' over one day).

The growing-root scenarios (run_roots) let pyfao56 grow its roots by default: from Zrini to Zrmax
with its trapezoidal Kcb of the stage lengths in days (Lini/Ldev/Lmid/Lend, Table 11; FAO-56
p. 279). Our side gets its Kc bends and its root start and end at the relative degree-days of the
days where pyfao56's stages change, in that season's weather; pyfao56 gets that Kc curve day by
day, as in the other scenarios.

Usage (regenerates the tables):
  PYTHONPATH=<pyfao56>/src /usr/bin/python3 tools/fao56/compare.py build/asan/data/tovenal.db
The database gives the modelled daily weather of the real stations (our generator's output).
"""

import datetime
import math
import os
import sqlite3
import sys

import pandas as pd
import pyfao56 as fao

HERE = os.path.dirname(os.path.abspath(__file__))

# The crop of every scenario: grain maize, FAO-56 Table 12 Kc 0.30/1.20/0.35 with the Table 11
# stage lengths 30/40/50/30 days at 12 degree-days a day (10/30 C), Table 22 p 0.55.
CROP = dict(tumin=10.0, tumax=30.0, gdd_total=1800.0, p=0.55, zr=1.0,
            kc=[(0.0, 0.30), (30 / 150.0, 0.30), (70 / 150.0, 1.20), (120 / 150.0, 1.20),
                (1.0, 0.35)])


def degree_days(tmax, tmin):
    return max(0.0, (min(tmax, CROP["tumax"]) + max(tmin, CROP["tumin"])) / 2.0 - CROP["tumin"])


def kc_at(x):
    pts = CROP["kc"]
    if x <= pts[0][0]:
        return pts[0][1]
    for (xa, ka), (xb, kb) in zip(pts, pts[1:]):
        if x <= xb:
            return ka + (kb - ka) * (x - xa) / (xb - xa)
    return pts[-1][1]


def ra(lat, doy):
    """FAO-56 eqs. 21-25."""
    phi = math.radians(lat)
    dr = 1 + 0.033 * math.cos(2 * math.pi * doy / 365)
    delta = 0.409 * math.sin(2 * math.pi * doy / 365 - 1.39)
    ws = math.acos(max(-1.0, min(1.0, -math.tan(phi) * math.tan(delta))))
    return 24 * 60 / math.pi * 0.0820 * dr * (ws * math.sin(phi) * math.sin(delta) +
                                               math.cos(phi) * math.cos(delta) * math.sin(ws))


def hargreaves(tmax, tmin, lat, doy):
    """FAO-56 eq. 52."""
    if tmax <= tmin:
        return 0.0
    return max(0.0, 0.0023 * ((tmax + tmin) / 2 + 17.8) * math.sqrt(tmax - tmin) * 0.408 *
               ra(lat, doy))


def station_days(db, wmo, start, n):
    con = sqlite3.connect(db)
    lat = con.execute("SELECT LATITUD FROM ESTACION WHERE ID_ESTACION = ?", (wmo,)).fetchone()[0]
    serial = (start - datetime.date(1899, 12, 30)).days
    rows = con.execute("SELECT TMAX10, TMIN10, PRECIP10 FROM CLIMA WHERE ID_ESTACION = ? AND "
                       "FECHA >= ? AND FECHA < ? ORDER BY FECHA", (wmo, serial, serial + n))
    out = []
    for i, (tx, tn, p) in enumerate(rows):
        d = start + datetime.timedelta(days=i)
        tx, tn, p = tx / 10.0, tn / 10.0, p / 10.0
        out.append((tx, tn, p, hargreaves(tx, tn, lat, d.timetuple().tm_yday)))
    return lat, out


def run(name, start, days, ha, note):
    """days: (tmax, tmin, rain, et0) from the start date on, at least a season long."""
    # The season: until the degree-days reach the total, as our model ends it.
    g, season = 0.0, []
    for tx, tn, p, et0 in days:
        g += degree_days(tx, tn)
        season.append((tx, tn, p, et0, g / CROP["gdd_total"]))
        if g >= CROP["gdd_total"]:
            break
    n = len(season)
    idx = [(start + datetime.timedelta(days=i)).strftime("%Y-%j") for i in range(n)]

    par = fao.Parameters()
    par.Kcbini, par.Kcbmid, par.Kcbend = 0.30, 1.20, 0.35
    par.Kcmini, par.Kcmmid, par.Kcmend = 0.30, 1.20, 0.35
    par.Lini, par.Ldev, par.Lmid, par.Lend = 30, 40, 50, 30
    par.hini, par.hmax = 0.05, 2.0
    par.thetaWP = 0.10
    par.thetaFC = 0.10 + ha
    par.theta0 = par.thetaFC
    par.Zrini = par.Zrmax = CROP["zr"]
    par.pbase = CROP["p"]
    par.Ze, par.REW = 0.001, 0.0

    wth = fao.Weather()
    wth.z, wth.lat, wth.wndht, wth.rfcrp = 1000.0, 25.0, 2.0, "S"
    rows = []
    for tx, tn, p, et0, x in season:
        eff = 0.0 if p < 0.2 * et0 else p
        rows.append([float("nan"), tx, tn, float("nan"), float("nan"), float("nan"), 45.0, 2.0,
                     eff, et0, "P"])
    wth.wdata = pd.DataFrame(rows, index=idx, columns=wth.cnames)

    upd = fao.Update()
    # fc 0.99 leaves 1 % of the surface exposed: Ke <= 0.01 Kcmax even on the day after a
    # wetting, when pyfao56 would otherwise evaporate (Kcmax - Kcb) ET0 from a bare surface.
    upd.udata = pd.DataFrame([[kc_at(x), float("nan"), 0.99] for *_, x in season],
                             index=idx, columns=["Kcb", "h", "fc"])

    air = fao.AutoIrrigate()
    air.addset(idx[0], idx[-2], fpdep=0.0, fpday=1, fpact="reduce", ksc=1.0)

    mdl = fao.Model(idx[0], idx[-1], par, wth, autoirr=air, upd=upd, cons_p=False)
    mdl.run()
    irr = [(i, float(v)) for i, v in enumerate(mdl.odata["Irrig"]) if v > 0]

    with open(os.path.join(HERE, "reference", name + ".tsv"), "w", encoding="utf-8") as f:
        f.write("# pyfao56 %s reference for the plan model: %s\n" % (fao.__version__, note))
        f.write("# written by tools/fao56/compare.py; do not edit by hand\n")
        f.write("param\tstart\t%s\n" % start.isoformat())
        f.write("param\tha\t%g\n" % ha)
        for key in ("tumin", "tumax", "gdd_total", "p", "zr"):
            f.write("param\t%s\t%r\n" % (key, CROP[key]))
        for x, k in CROP["kc"]:
            f.write("kc\t%r\t%r\n" % (x, k))
        for i, (tx, tn, p, et0, x) in enumerate(season):
            f.write("day\t%d\t%r\t%r\t%r\t%r\n" % (i, tx, tn, p, et0))
        for i, depth in irr:
            f.write("irrigation\t%d\t%.3f\n" % (i, depth))
        f.write("total\tetc\t%.1f\n" % float(mdl.odata["ETa"].sum()))
    print("%-28s %3d days, %2d irrigations, %.0f mm" % (name, n, len(irr), sum(d for _, d in irr)))


def run_roots(name, start, days, ha, note):
    """Maize with growing roots (Zr 0.15 -> 1.2 m), crop curve and roots as pyfao56 runs them."""
    lengths = (30, 40, 50, 30)
    n = sum(lengths)
    season = days[:n]
    g, cum = 0.0, []
    for tx, tn, p, et0 in season:
        g += degree_days(tx, tn)
        cum.append(g)
    # Our season ends on pyfao56's last day: the total a hair below that day's thermal time.
    gdd_total = cum[-1] - 1e-6
    s1, s2, s3 = lengths[0], lengths[0] + lengths[1], lengths[0] + lengths[1] + lengths[2]
    x = lambda day: cum[day] / gdd_total
    kc = [(0.0, 0.30), (x(s1), 0.30), (x(s2), 1.20), (x(s3), 1.20), (1.0, 0.35)]
    idx = [(start + datetime.timedelta(days=i)).strftime("%Y-%j") for i in range(n)]

    par = fao.Parameters()
    par.Kcbini, par.Kcbmid, par.Kcbend = 0.30, 1.20, 0.35
    par.Kcmini, par.Kcmmid, par.Kcmend = 0.30, 1.20, 0.35
    par.Lini, par.Ldev, par.Lmid, par.Lend = lengths
    par.hini, par.hmax = 0.05, 2.0
    par.thetaWP = 0.10
    par.thetaFC = 0.10 + ha
    par.theta0 = par.thetaFC
    par.Zrini, par.Zrmax = 0.15, 1.2
    par.pbase = CROP["p"]
    par.Ze, par.REW = 0.001, 0.0

    wth = fao.Weather()
    wth.z, wth.lat, wth.wndht, wth.rfcrp = 1000.0, 25.0, 2.0, "S"
    rows = []
    for tx, tn, p, et0 in season:
        eff = 0.0 if p < 0.2 * et0 else p
        rows.append([float("nan"), tx, tn, float("nan"), float("nan"), float("nan"), 45.0, 2.0,
                     eff, et0, "P"])
    wth.wdata = pd.DataFrame(rows, index=idx, columns=wth.cnames)
    # The crop curve is ours, day by day, as in run(): pyfao56's trapezoid is linear in days and
    # ours in degree-days, which differ within a stage. Its roots stay its own, grown by its
    # trapezoidal Kcb of the same stage days (tKcb), and the exposed soil is set as in run().
    def kc_of(xv):
        if xv <= kc[0][0]:
            return kc[0][1]
        for (xa, ka), (xb, kb) in zip(kc, kc[1:]):
            if xv <= xb:
                return ka + (kb - ka) * (xv - xa) / (xb - xa)
        return kc[-1][1]
    upd = fao.Update()
    upd.udata = pd.DataFrame([[kc_of(c / gdd_total), float("nan"), 0.99] for c in cum],
                             index=idx, columns=["Kcb", "h", "fc"])
    air = fao.AutoIrrigate()
    air.addset(idx[0], idx[-2], fpdep=0.0, fpday=1, fpact="reduce", ksc=1.0)
    mdl = fao.Model(idx[0], idx[-1], par, wth, autoirr=air, upd=upd, cons_p=False)
    mdl.run()
    irr = [(i, float(v)) for i, v in enumerate(mdl.odata["Irrig"]) if v > 0]

    with open(os.path.join(HERE, "reference", name + ".tsv"), "w", encoding="utf-8") as f:
        f.write("# pyfao56 %s reference for the plan model: %s\n" % (fao.__version__, note))
        f.write("# written by tools/fao56/compare.py; do not edit by hand\n")
        f.write("param\tstart\t%s\n" % start.isoformat())
        f.write("param\tha\t%g\n" % ha)
        for key, v in (("tumin", CROP["tumin"]), ("tumax", CROP["tumax"]),
                       ("gdd_total", gdd_total), ("p", CROP["p"]), ("zr0", 0.15),
                       ("zrmax", 1.2), ("x_root_start", x(s1)), ("x_root", x(s2))):
            f.write("param\t%s\t%r\n" % (key, v))
        for xv, k in kc:
            f.write("kc\t%r\t%r\n" % (xv, k))
        for i, (tx, tn, p, et0) in enumerate(season):
            f.write("day\t%d\t%r\t%r\t%r\t%r\n" % (i, tx, tn, p, et0))
        for i, depth in irr:
            f.write("irrigation\t%d\t%.3f\n" % (i, depth))
        f.write("total\tetc\t%.1f\n" % float(mdl.odata["ETa"].sum()))
    print("%-28s %3d days, %2d irrigations, %.0f mm" % (name, n, len(irr), sum(d for _, d in irr)))


def main():
    db = sys.argv[1] if len(sys.argv) > 1 else "build/asan/data/tovenal.db"
    # 1. Constant weather: ET0 5 mm/d, 12 degree-days a day, no rain.
    run("constant_et0", datetime.date(2025, 4, 1), [(30.0, 14.0, 0.0, 5.0)] * 200, 0.15,
        "ET0 constante 5 mm/d, sin lluvia")
    # 2. A real station: Torreon (76382), our generator's 2025, spring sowing, little rain.
    lat, days = station_days(db, 76382, datetime.date(2025, 4, 1), 300)
    run("torreon_2025", datetime.date(2025, 4, 1), days, 0.14,
        "Torreón 76382, clima diario modelado 2025, Hargreaves")
    # 3. Rain: Guanajuato (76577), our generator's 2025 from 1 May into the rainy season.
    lat, days = station_days(db, 76577, datetime.date(2025, 5, 1), 300)
    run("guanajuato_2025_lluvia", datetime.date(2025, 5, 1), days, 0.10,
        "Guanajuato 76577, clima diario modelado 2025 con temporada de lluvias, Hargreaves")
    # 4-5. Growing roots, pyfao56's own crop curve and roots: the hot, dry north and the rains.
    lat, days = station_days(db, 76382, datetime.date(2025, 4, 1), 300)
    run_roots("torreon_2025_raices", datetime.date(2025, 4, 1), days, 0.14,
              "Torreón 76382, clima diario modelado 2025, raíces que crecen 0.15-1.2 m")
    lat, days = station_days(db, 76577, datetime.date(2025, 5, 15), 300)
    run_roots("guanajuato_2025_raices", datetime.date(2025, 5, 15), days, 0.14,
              "Guanajuato 76577, clima diario modelado 2025 con lluvias, raíces que crecen "
              "0.15-1.2 m")


if __name__ == "__main__":
    main()
