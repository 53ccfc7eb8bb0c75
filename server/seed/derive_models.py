#!/usr/bin/python3
"""Derives the crop models of modelos.csv, modelo_kc.csv and modelo_etapas.csv.

Each model takes from FAO-56 (Allen et al. 1998, FAO Irrigation and Drainage Paper 56) the stage
lengths in days (Table 11), the crop coefficients (Table 12), the maximum root depth range and the
depletion fraction p (Table 22). Degree-days come from the monthly normals of a station of the crop's
growing region (normales/, WMO 1991-2020), through the same smooth annual cycle the server's weather
model uses: the degree-days accumulated over each FAO stage give the relative degree-days at which the
Kc curve bends and the stages start, and their sum over the whole season gives GDD_TOTAL.

Run from this folder: /usr/bin/python3 derive_models.py (rewrites the three CSV files).
"""

import csv
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def read_normals(wmo):
    for name in os.listdir(os.path.join(HERE, "normales")):
        if name.endswith("_%d.csv" % wmo):
            path = os.path.join(HERE, "normales", name)
            break
    else:
        raise SystemExit("no normals for %d" % wmo)
    values = {}
    with open(path, encoding="utf-8-sig") as f:
        for row in csv.reader(f):
            if len(row) >= 17 and row[0] and row[0] != "WMO_Number" and row[2] != "NOY":
                if row[1] in ("3", "4") and row[1] not in values:
                    values[row[1]] = [float(v) for v in row[4:16]]
    return values["3"], values["4"]


def smooth_cycle(monthly):
    """Periodic piecewise-linear curve through mid-month anchors whose month means equal monthly
    (non-leap year), as server/weathergen.cpp builds it."""
    starts, at = [], 0
    for n in MONTH_DAYS:
        starts.append(at)
        at += n
    days = at
    mids = [starts[m] + (MONTH_DAYS[m] - 1) / 2.0 for m in range(12)]

    def curve(anchors, t):
        for k in range(-1, 12):
            a, b = k % 12, (k + 1) % 12
            ta = mids[11] - days if k < 0 else mids[a]
            tb = mids[0] + days if k == 11 else mids[b]
            if ta <= t < tb:
                return anchors[a] + (anchors[b] - anchors[a]) * (t - ta) / (tb - ta)
        return anchors[0]

    def means(anchors):
        return [sum(curve(anchors, t) for t in range(starts[m], starts[m] + MONTH_DAYS[m])) /
                MONTH_DAYS[m] for m in range(12)]

    cols = [means([1.0 if i == j else 0.0 for i in range(12)]) for j in range(12)]
    a = [[cols[j][k] for j in range(12)] + [monthly[k]] for k in range(12)]
    for c in range(12):
        p = max(range(c, 12), key=lambda r: abs(a[r][c]))
        a[c], a[p] = a[p], a[c]
        for r in range(12):
            if r != c:
                f = a[r][c] / a[c][c]
                a[r] = [x - f * y for x, y in zip(a[r], a[c])]
    anchors = [a[i][12] / a[i][i] for i in range(12)]
    return [curve(anchors, t) for t in range(days)]


def degree_days(tmax, tmin, tumin, tumax):
    return max(0.0, (min(tmax, tumax) + max(tmin, tumin)) / 2.0 - tumin)


def season_gdd(wmo, month, day, lengths, tumin, tumax):
    hi, lo = read_normals(wmo)
    hi, lo = smooth_cycle(hi), smooth_cycle(lo)
    start = sum(MONTH_DAYS[:month - 1]) + day - 1
    per_day = [degree_days(hi[(start + i) % 365], lo[(start + i) % 365], tumin, tumax)
               for i in range(sum(lengths))]
    bounds, acc, i = [], 0.0, 0
    for n in lengths:
        acc += sum(per_day[i:i + n])
        i += n
        bounds.append(acc)
    return bounds  # accumulated degree-days at the end of each FAO stage


FAO = "FAO-56 (Allen et al. 1998)"

# id, crop description, station (wmo, name), sowing or bud break (month, day), FAO-56 Table 11
# stage lengths (ini, dev, mid, late, days) with the row used, Table 12 Kc (ini, mid, end),
# Table 22 p, PRMAX (m, within the Table 22 range), ZR0 (m), TUMIN/TUMAX (C) with their source,
# Spanish stage names, and where irrigation stops ("late-half": halfway through the late stage;
# "late": at its start).
MODELS = [
    dict(id="MAIZ", name="Maíz grano, ciclo intermedio", wmo=76577, where="Guanajuato",
         sow=(5, 15), lengths=(30, 40, 50, 30), row="maíz grano, 30/40/50/30 d",
         kc=(0.30, 1.20, 0.35), kc_note="maíz grano, Kc fin 0.35 (secado en campo)",
         p=0.55, prmax=1.2, zr_range="1.0-1.7", zr0=0.15, tumin=10, tumax=30,
         t_note="método 86/50 (McMaster y Wilhelm 1997, Agric. For. Meteorol. 87:291-300)",
         stages=("Emergencia y plántula", "Desarrollo vegetativo",
                 "Floración y llenado de grano", "Madurez fisiológica"), stop="late-half"),
    dict(id="TRIGO", name="Trigo grano, otoño-invierno", wmo=76577, where="Guanajuato",
         sow=(12, 1), lengths=(20, 25, 60, 30), row="trigo de primavera, 20/25/60/30 d",
         kc=(0.30, 1.15, 0.30), kc_note="trigo de primavera, Kc fin 0.25-0.4",
         p=0.55, prmax=1.2, zr_range="1.0-1.5", zr0=0.15, tumin=0, tumax=30,
         t_note="base 0 C para trigo (McMaster y Wilhelm 1997); corte superior 30 C (supuesto)",
         stages=("Emergencia y amacollamiento", "Encañe",
                 "Espigamiento y llenado de grano", "Madurez fisiológica"), stop="late-half"),
    dict(id="SORGO", name="Sorgo grano, primavera-verano", wmo=76577, where="Guanajuato",
         sow=(6, 15), lengths=(20, 35, 40, 30), row="sorgo grano, 20/35/40/30 d",
         kc=(0.30, 1.05, 0.55), kc_note="sorgo grano, Kc medio 1.00-1.10",
         p=0.55, prmax=1.3, zr_range="1.0-2.0", zr0=0.15, tumin=10, tumax=35,
         t_note="base 10 C; corte superior 35 C (supuesto, cultivo de clima cálido)",
         stages=("Emergencia y plántula", "Desarrollo vegetativo y embuche",
                 "Floración y llenado de grano", "Madurez fisiológica"), stop="late-half"),
    dict(id="FRIJOL", name="Frijol grano, primavera-verano", wmo=76471, where="Sombrerete",
         sow=(7, 1), lengths=(20, 30, 40, 20), row="frijol seco, 20/30/40/20 d",
         kc=(0.40, 1.15, 0.35), kc_note="frijol seco",
         p=0.45, prmax=0.75, zr_range="0.6-0.9", zr0=0.15, tumin=10, tumax=30,
         t_note="base 10 C y corte 30 C (supuesto usual para frijol común)",
         stages=("Emergencia y plántula", "Desarrollo vegetativo",
                 "Floración y llenado de vainas", "Madurez fisiológica"), stop="late-half"),
    dict(id="PAPA", name="Papa, ciclo intermedio", wmo=76390, where="Saltillo",
         sow=(4, 1), lengths=(25, 30, 45, 30), row="papa, 25/30/45/30 d",
         kc=(0.50, 1.15, 0.75), kc_note="papa",
         p=0.35, prmax=0.5, zr_range="0.4-0.6", zr0=0.15, tumin=7, tumax=30,
         t_note="umbrales de los días-P de Sands et al. 1979 (Field Crops Res. 2:309-331)",
         stages=("Brotación y emergencia", "Crecimiento vegetativo",
                 "Tuberización y llenado", "Maduración"), stop="late-half"),
    dict(id="CANA_PLANTA", name="Caña de azúcar, planta", wmo=76692, where="Veracruz",
         sow=(12, 1), lengths=(35, 60, 190, 120), row="caña virgen, latitudes bajas, 35/60/190/120 d",
         kc=(0.40, 1.25, 0.75), kc_note="caña de azúcar",
         p=0.65, prmax=1.5, zr_range="1.2-2.0", zr0=0.15, tumin=10, tumax=35,
         t_note="base 10 C (Inman-Bamber 1994, Field Crops Res. 36:41-51); corte 35 C (supuesto)",
         stages=("Germinación", "Amacollamiento", "Gran crecimiento", "Maduración"), stop="late"),
    dict(id="CANA_SOCA", name="Caña de azúcar, soca y resoca", wmo=76692, where="Veracruz",
         sow=(12, 1), lengths=(25, 70, 135, 50), row="caña soca, latitudes bajas, 25/70/135/50 d",
         kc=(0.40, 1.25, 0.75), kc_note="caña de azúcar",
         p=0.65, prmax=1.5, zr_range="1.2-2.0", zr0=0.5, tumin=10, tumax=35,
         t_note="base 10 C (Inman-Bamber 1994); corte 35 C (supuesto); raíz inicial 0.5 m por la "
                "cepa que rebrota (supuesto)",
         stages=("Brotación", "Amacollamiento", "Gran crecimiento", "Maduración"), stop="late"),
]

# Pecan: FAO-56 Table 12 has no pecan; its walnut orchard (Kc 0.50/1.10/0.65, Table 11
# 20/10/130/30 d from April, Utah) is the nearest nut orchard. Young trees shade part of the ground:
# Kc = Kc_min + (Kc_full - Kc_min) min(1, 2 fc) (FAO-56 ch. 9, eq. 98 simplified, Kc_min 0.15).
PECAN = [
    ("NOGAL_PLANTA", "Nogal pecanero, planta (1 a 3 años)", 0.10, 0.6),
    ("NOGAL_JOVEN", "Nogal pecanero, joven (4 a 7 años)", 0.30, 1.2),
    ("NOGAL_ADULTO", "Nogal pecanero, adulto (8 años o más)", 0.60, 2.0),
]
for mid, name, fc, depth in PECAN:
    f = min(1.0, 2.0 * fc)
    kc = tuple(round(0.15 + (k - 0.15) * f, 2) for k in (0.50, 1.10, 0.65))
    MODELS.append(dict(
        id=mid, name=name, wmo=76225, where="Chihuahua", sow=(4, 1), lengths=(20, 10, 130, 30),
        row="nogal (walnut orchard), 20/10/130/30 d, desde la brotación",
        kc=kc, kc_note="nogal (walnut) 0.50/1.10/0.65 ajustado por cobertura fc %.2f" % fc,
        p=0.50, prmax=depth, zr_range="1.7-2.4 (adulto; planta y joven, supuesto)", zr0=depth,
        tumin=10, tumax=35, t_note="base 10 C usual en nogal pecanero; corte 35 C (supuesto)",
        stages=("Brotación", "Floración y amarre", "Crecimiento y llenado de nuez",
                "Maduración y apertura del ruezno"), stop="late-half"))


def main():
    models, kcs, stages = [], [], []
    for m in MODELS:
        b = season_gdd(m["wmo"], m["sow"][0], m["sow"][1], m["lengths"], m["tumin"], m["tumax"])
        total = b[-1]
        x = [v / total for v in b]  # relative degree-days at the end of ini, dev, mid, late
        x_stop = x[2] + (1 - x[2]) / 2 if m["stop"] == "late-half" else x[2]
        gdd_src = ("suma de grados día (%g/%g C) de %d días desde el %02d-%02d con las normales "
                   "1991-2020 de %s (%d); duración de etapas %s Tabla 11 (%s)"
                   % (m["tumin"], m["tumax"], sum(m["lengths"]), m["sow"][1], m["sow"][0],
                      m["where"], m["wmo"], FAO, m["row"]))
        models.append([m["id"], m["name"], m["tumin"], m["tumax"], m["prmax"], m["zr0"],
                       round(total, 1), round(x[1], 4), m["p"], round(x_stop, 4),
                       "GDD_TOTAL y X: " + gdd_src + ". TUMIN/TUMAX: " + m["t_note"] +
                       ". PRMAX: " + FAO + " Tabla 22 (" + m["zr_range"] + " m). P_TABLA: " + FAO +
                       " Tabla 22. ZR0: " + FAO + " cap. 8 (0.15-0.20 m al inicio) salvo nota. "
                       "X_RAIZ: inicio de la etapa media. X_SIN_RIEGO: " +
                       ("mitad de la etapa final" if m["stop"] == "late-half"
                        else "inicio de la maduración (agostamiento)") + " (supuesto)"])
        kc_ini, kc_mid, kc_end = m["kc"]
        src = FAO + " Tabla 12 (" + m["kc_note"] + ")"
        for xv, kv in ((0.0, kc_ini), (x[0], kc_ini), (x[1], kc_mid), (x[2], kc_mid),
                       (1.0, kc_end)):
            kcs.append([m["id"], round(xv, 4), kv, src])
        starts = [0.0, b[0], b[1], b[2]]
        for g, name in zip(starts, m["stages"]):
            stages.append([m["id"], round(g, 1), name, "inicio de la etapa " + FAO +
                           " Tabla 11 en grados día (ver GDD_TOTAL)"])

    def write(name, header, rows):
        with open(os.path.join(HERE, name), "w", newline="", encoding="utf-8") as f:
            f.write("# Generado por derive_models.py; no editar a mano.\n")
            w = csv.writer(f, lineterminator="\n")
            w.writerow(header)
            w.writerows(rows)

    write("modelos.csv", ["ID_MODELO", "DESCRIPCION", "TUMIN", "TUMAX", "PRMAX", "ZR0",
                          "GDD_TOTAL", "X_RAIZ", "P_TABLA", "X_SIN_RIEGO", "FUENTE"], models)
    write("modelo_kc.csv", ["ID_MODELO", "X", "KC", "FUENTE"], kcs)
    write("modelo_etapas.csv", ["ID_MODELO", "GDD_INICIO", "NOMBRE", "FUENTE"], stages)


if __name__ == "__main__":
    main()
