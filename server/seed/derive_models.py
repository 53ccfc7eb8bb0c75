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


def p_days(tmax, tmin, tumin, tumax):
    """Sands, Hackett and Nix (1979, Field Crops Res. 2:309-331) P-days, as server/model.cpp."""
    def p(t):
        if t <= tumin or t >= tumax:
            return 0.0
        span = 21.0 - tumin if t < 21.0 else tumax - 21.0
        return 10.0 * (1.0 - ((t - 21.0) / span) ** 2)
    return (5 * p(tmin) + 8 * p((2 * tmin + tmax) / 3) + 8 * p((tmin + 2 * tmax) / 3) +
            3 * p(tmax)) / 24.0


def season_thermal(m):
    """Accumulated thermal time at the end of each day of the season, from the normals."""
    hi, lo = read_normals(m["wmo"])
    hi, lo = smooth_cycle(hi), smooth_cycle(lo)
    month, day = m["sow"]
    start = sum(MONTH_DAYS[:month - 1]) + day - 1
    if m.get("thermal") == "DC":
        return [float(i + 1) for i in range(sum(m["lengths"]))]
    fn = p_days if m.get("thermal") == "DP" else degree_days
    acc, out = 0.0, []
    for i in range(sum(m["lengths"])):
        acc += fn(hi[(start + i) % 365], lo[(start + i) % 365], m["tumin"], m["tumax"])
        out.append(acc)
    return out


def at_day(cum, d):
    """Thermal time accumulated by the start of day d (0 = sowing)."""
    return 0.0 if d <= 0 else cum[min(d, len(cum)) - 1]


FAO = "FAO-56 (Allen et al. 1998)"

# Each model: the station of its growing region whose normals turn days into thermal time, the
# sowing (or bud break) date, the FAO-56 Table 11 stage lengths (ini, dev, mid, late, days) of the
# row named, the Table 12 Kc (ini, mid, end), the Table 22 p and root depth (PRMAX within the
# Table 22 range), the thermal time with its source, and the phenological stages as (day of the
# season at which each starts, Spanish name, source). Phenology is not FAO's four stages: the
# last stage, which starts where irrigation stops (stop: day of the season, with its source), is
# the only one named as mature, so no irrigated stage is called "mature". min_days/max_days bound
# the season (min_days: for orchards whose season follows the calendar, see server/model.h).
# A thermal-time season runs at most SEASON_CAP times its Table 11 length: a modelling choice (the
# rows of Table 11 for one crop differ by about that much between climates, e.g. maize grain
# 125-180 d, potato 125-165 d), beyond which the station is outside the crop's calibration
# climate and the plan says so.
SEASON_CAP = 1.2

# Drip's wetted area Pw (% of the field) by model, used only by the crop types on drip. Keller and
# Bliesner (1990, Sprinkle and Trickle Irrigation, ch. 17) design widely spaced crops (orchards) for
# Pw of 33-67 %; a tape along every row of a row crop wets a continuous strip, more than that.
PW_ROW = (80, "modelado: cinta en cada hilera, franja mojada continua, por encima del 33-67 % "
              "de Keller y Bliesner 1990 para cultivos de marco amplio")
PW_ORCHARD = {"NOGAL_PLANTA": 33, "NOGAL_JOVEN": 50, "NOGAL_ADULTO": 67}
MODELS = [
    dict(id="MAIZ", name="Maíz grano, ciclo intermedio", wmo=76577, where="Guanajuato",
         sow=(5, 15), lengths=(30, 40, 50, 30), row="maíz grano, 30/40/50/30 d",
         kc=(0.30, 1.20, 0.35), kc_note="maíz grano, Kc fin 0.35 (secado en campo)",
         p=0.55, prmax=1.2, zr_range="1.0-1.7", zr0=0.15, tumin=10, tumax=30,
         t_note="grados día 10/30 C, método 86/50 (McMaster y Wilhelm 1997, Agric. For. Meteorol. "
                "87:291-300)",
         stages=[(0, "Emergencia y plántula", "FAO-56 Tabla 11 etapa inicial"),
                 (30, "Desarrollo vegetativo", "FAO-56 Tabla 11 desarrollo"),
                 (70, "Floración (espiga y jilote)", "FAO-56 Tabla 11 inicio de la etapa media "
                  "(floración, Ritchie et al. 1993, How a Corn Plant Develops, Iowa State Univ. SR-48)"),
                 (90, "Llenado de grano", "R2-R5 (Ritchie et al. 1993), unos 20 d tras la floración")],
         stop=(135, "madurez fisiológica (capa negra, R6) a mitad de la etapa final FAO-56; "
                    "después el grano ya no gana peso (Ritchie et al. 1993)"),
         last="Madurez fisiológica"),
    dict(id="TRIGO", name="Trigo grano, otoño-invierno", wmo=76577, where="Guanajuato",
         sow=(12, 1), lengths=(20, 50, 60, 30), row="trigo, desierto de California, siembra en "
                                                    "diciembre, 20/50/60/30 d",
         kc=(0.30, 1.15, 0.30), kc_note="trigo de primavera, Kc fin 0.25-0.4",
         p=0.55, prmax=1.2, zr_range="1.0-1.5", zr0=0.15, tumin=0, tumax=30,
         t_note="base 0 C para trigo (McMaster y Wilhelm 1997); corte superior 30 C (supuesto)",
         stages=[(0, "Emergencia y amacollamiento", "FAO-56 Tabla 11 etapa inicial"),
                 (45, "Encañe", "Zadoks 30-39, a mitad del desarrollo FAO-56 (supuesto)"),
                 (75, "Espigamiento y floración", "Zadoks 50-69: 70-80 d tras la siembra en el "
                  "Bajío (INIFAP, guías de trigo de riego; supuesto dentro de ese intervalo)"),
                 (95, "Llenado de grano", "Zadoks 70-89, unos 20 d tras el espigamiento")],
         stop=(145, "madurez fisiológica a mitad de la etapa final FAO-56 (Zadoks 91)"),
         last="Madurez fisiológica"),
    dict(id="SORGO", name="Sorgo grano, primavera-verano", wmo=76577, where="Guanajuato",
         sow=(6, 15), lengths=(20, 35, 40, 30), row="sorgo, mayo-junio, 20/35/40/30 d",
         kc=(0.30, 1.05, 0.55), kc_note="sorgo grano, Kc medio 1.00-1.10",
         p=0.55, prmax=1.3, zr_range="1.0-2.0", zr0=0.15, tumin=10, tumax=35,
         t_note="base 10 C (Gerik et al. 2003, Sorghum Growth and Development, Texas AgriLife "
                "B-6137); corte superior 35 C (supuesto, cultivo de clima cálido)",
         stages=[(0, "Emergencia y plántula", "FAO-56 Tabla 11 etapa inicial"),
                 (20, "Desarrollo vegetativo y embuche", "FAO-56 Tabla 11 desarrollo"),
                 (60, "Floración", "etapa 6 de Vanderlip (Gerik et al. 2003), unos 60 d"),
                 (75, "Llenado de grano", "etapas 7-8 de Vanderlip (Gerik et al. 2003)")],
         stop=(110, "madurez fisiológica (etapa 9 de Vanderlip) a mitad de la etapa final FAO-56"),
         last="Madurez fisiológica"),
    dict(id="FRIJOL", name="Frijol grano, primavera-verano", wmo=76471, where="Sombrerete",
         sow=(7, 1), lengths=(20, 30, 40, 20), row="frijol seco, 20/30/40/20 d",
         kc=(0.40, 1.15, 0.35), kc_note="frijol seco",
         p=0.45, prmax=0.75, zr_range="0.6-0.9", zr0=0.15, tumin=10, tumax=30,
         t_note="base 10 C y corte 30 C (supuesto usual para frijol común)",
         stages=[(0, "Emergencia y plántula", "FAO-56 Tabla 11 etapa inicial"),
                 (20, "Desarrollo vegetativo", "FAO-56 Tabla 11 desarrollo"),
                 (50, "Floración", "R6 (CIAT 1986, Etapas de desarrollo de la planta de frijol)"),
                 (65, "Formación y llenado de vainas", "R7-R8 (CIAT 1986)")],
         stop=(100, "madurez fisiológica (R9, CIAT 1986) a mitad de la etapa final FAO-56"),
         last="Madurez fisiológica"),
    dict(id="PAPA", name="Papa, ciclo intermedio", wmo=76390, where="Saltillo",
         sow=(4, 1), lengths=(25, 30, 45, 30), row="papa, clima continental, 25/30/45/30 d",
         kc=(0.50, 1.15, 0.75), kc_note="papa",
         p=0.35, prmax=0.5, zr_range="0.4-0.6", zr0=0.15, tumin=7, tumax=30, thermal="DP",
         t_note="días-P de Sands, Hackett y Nix 1979 (Field Crops Res. 2:309-331): 0 a 7 y 30 C, "
                "máximo a 21 C",
         stages=[(0, "Brotación y emergencia", "FAO-56 Tabla 11 etapa inicial"),
                 (25, "Crecimiento vegetativo", "FAO-56 Tabla 11 desarrollo"),
                 (55, "Tuberización", "inicio de la etapa media FAO-56 (cobertura completa)"),
                 (70, "Llenado de tubérculos", "unos 15 d tras el inicio de tuberización "
                  "(supuesto)")],
         stop=(115, "senescencia del follaje a mitad de la etapa final FAO-56; el último riego "
                    "precede a la defoliación (supuesto)"),
         last="Senescencia y madurez"),
    dict(id="CANA_PLANTA", name="Caña de azúcar, planta", wmo=76692, where="Veracruz",
         sow=(12, 1), lengths=(35, 60, 190, 120), row="caña virgen, latitudes bajas, 35/60/190/120 d",
         kc=(0.40, 1.25, 0.75), kc_note="caña de azúcar",
         p=0.65, prmax=1.5, zr_range="1.2-2.0", zr0=0.15, tumin=10, tumax=35,
         t_note="base 10 C (Inman-Bamber 1994, Field Crops Res. 36:41-51); corte 35 C (supuesto)",
         stages=[(0, "Germinación", "FAO-56 Tabla 11 etapa inicial"),
                 (35, "Amacollamiento", "FAO-56 Tabla 11 desarrollo"),
                 (95, "Gran crecimiento", "FAO-56 Tabla 11 etapa media"),
                 (285, "Maduración", "FAO-56 Tabla 11 etapa final")],
         stop=(365, "agostamiento: sin riego las últimas 6 semanas antes de la zafra "
                    "(Inman-Bamber 2004, Field Crops Res. 89:107-122; 40 d, supuesto)"),
         last="Agostamiento"),
    dict(id="CANA_SOCA", name="Caña de azúcar, soca y resoca", wmo=76692, where="Veracruz",
         sow=(12, 1), lengths=(30, 50, 180, 60), row="caña soca, trópicos, 30/50/180/60 d (la soca "
                                                    "mexicana dura unos 12 meses)",
         kc=(0.40, 1.25, 0.75), kc_note="caña de azúcar",
         p=0.65, prmax=1.5, zr_range="1.2-2.0", zr0=0.5, tumin=10, tumax=35,
         t_note="base 10 C (Inman-Bamber 1994); corte 35 C (supuesto); raíz inicial 0.5 m por la "
                "cepa que rebrota (supuesto)",
         stages=[(0, "Brotación", "FAO-56 Tabla 11 etapa inicial"),
                 (30, "Amacollamiento", "FAO-56 Tabla 11 desarrollo"),
                 (80, "Gran crecimiento", "FAO-56 Tabla 11 etapa media"),
                 (260, "Maduración", "FAO-56 Tabla 11 etapa final")],
         stop=(280, "agostamiento: sin riego los últimos 40 d antes de la zafra (Inman-Bamber "
                    "2004; supuesto)"),
         last="Agostamiento"),
]

# Pecan: FAO-56 Table 12 has no pecan; its walnut orchard (Kc 0.50/1.10/0.65, Kcb of Table 17
# 0.40/1.05/0.60) is the nearest nut orchard. The season runs from bud break to leaf fall, about
# 240 days in the pecan regions of Chihuahua and La Laguna (modelled from the regional calendar:
# bud break late March to early April, shuck split in October, leaf fall in November; INIFAP
# guides for pecan in Chihuahua and La Laguna); the season counts calendar days (below), so that
# the hotter La Laguna does not finish it early nor a cooler station run it into the winter.
# Young orchards shade part of the ground: FAO-56 eq. 98 reduces the basal Kcb by the density
# coefficient Kd = min(1, ML fc, fc^(1/(1+h))) with ML 1.5 and Kc,min 0.15; the soil-evaporation
# part of Table 12 (Kc - Kcb) is kept on top; the initial Kc is the bare-soil 0.50, never above
# the mid-season Kc of a sparse young orchard. Development counts calendar days (FAO-56 stage
# lengths are days), and the season ends 240 days after bud break, with leaf fall in late November
# (Tarango Rivero 2012, Manejo del nogal pecanero con base en su fenología, INIFAP Campo
# Experimental Delicias, Folleto técnico 24: bud break late March to early April, shuck split late
# September to October, harvest 15-20 days later, leaf fall after it).
PECAN = [
    ("NOGAL_PLANTA", "Nogal pecanero, planta (1 a 3 años)", 0.10, 2.0, 0.6),
    ("NOGAL_JOVEN", "Nogal pecanero, joven (4 a 7 años)", 0.30, 5.0, 1.2),
    ("NOGAL_ADULTO", "Nogal pecanero, adulto (8 años o más)", 0.70, 12.0, 2.0),
]
for mid, name, fc, h, depth in PECAN:
    kd = min(1.0, 1.5 * fc, fc ** (1.0 / (1.0 + h)))
    kcb = [0.15 + kd * (k - 0.15) for k in (0.40, 1.05, 0.60)]
    kc_mid, kc_end = round(kcb[1] + (1.10 - 1.05), 2), round(kcb[2] + (0.65 - 0.60), 2)
    kc = (min(0.50, kc_mid), kc_mid, kc_end)
    MODELS.append(dict(
        id=mid, name=name, wmo=76225, where="Chihuahua", sow=(4, 1), lengths=(20, 40, 140, 40),
        row="nogal (walnut orchard) 20/10/130/30 d alargado a la temporada de 240 d del nogal "
            "pecanero en el norte de México (desarrollo 40 d, media 140 d, final 40 d; modelado)",
        kc=kc, kc_note="nogal (walnut) Kc 0.50/1.10/0.65 y Kcb 0.40/1.05/0.60 (Tabla 17), Kcb "
                       "reducido por FAO-56 ec. 98 con cobertura fc %.2f y altura %g m" % (fc, h),
        p=0.50, prmax=depth, zr_range="1.7-2.4 (adulto; planta y joven, supuesto)", zr0=depth,
        tumin=10, tumax=35, t_note="base 10 C usual en nogal pecanero; corte 35 C (supuesto)",
        stages=[(0, "Brotación", "FAO-56 Tabla 11 etapa inicial"),
                (20, "Desarrollo del follaje y floración", "FAO-56 Tabla 11 desarrollo"),
                (60, "Crecimiento de la nuez", "inicio de la etapa media (cobertura completa)"),
                (150, "Llenado de la almendra", "agosto-septiembre (INIFAP; supuesto)")],
        stop=(220, "tras la apertura del ruezno, a mitad de la etapa final (supuesto); el riego "
                   "sigue durante el llenado y la apertura"),
        last="Cosecha y caída de la hoja", thermal="DC"))


def main():
    models, kcs, stages = [], [], []
    for m in MODELS:
        cum = season_thermal(m)
        total = cum[-1]
        ends, d = [], 0
        for n in m["lengths"]:
            d += n
            ends.append(d)
        x = [at_day(cum, e) / total for e in ends]  # relative thermal time at the end of each
        stop_day, stop_src = m["stop"]
        # Rounded down, so that the last irrigation day never reaches the last stage.
        x_stop = math.floor(at_day(cum, stop_day) / total * 1e4) / 1e4
        unit = "días-P" if m.get("thermal") == "DP" else "grados día (%g/%g C)" % (m["tumin"],
                                                                                 m["tumax"])
        gdd_src = ("suma de %s de %d días desde el %02d-%02d con las normales 1991-2020 de %s "
                   "(%d); duración de etapas %s Tabla 11 (%s)"
                   % (unit, sum(m["lengths"]), m["sow"][1], m["sow"][0], m["where"], m["wmo"],
                      FAO, m["row"]))
        table_days = sum(m["lengths"])
        if m.get("thermal") == "DC":
            max_days = table_days
            days_src = ("DIAS_MAX %d: fin de la temporada en días de calendario (caída de la hoja, "
                        "Tarango Rivero 2012, INIFAP Folleto técnico 24)" % max_days)
        else:
            max_days = int(round(SEASON_CAP * table_days))
            days_src = ("DIAS_MAX %d: %.1f veces los %d días de la Tabla 11 (modelado, ver "
                        "derive_models.py)" % (max_days, SEASON_CAP, table_days))
        days_src += ". DIAS_TABLA %d: %s Tabla 11" % (table_days, FAO)
        if m.get("min_days"):
            days_src += ("; DIAS_MIN %d: la temporada sigue al calendario (ver arriba)"
                         % m["min_days"])
        if m.get("thermal") == "DC":
            gdd_src = ("%d días de calendario desde el %02d-%02d; duración de etapas %s Tabla 11 "
                       "(%s)" % (table_days, m["sow"][1], m["sow"][0], FAO, m["row"]))
        if m["id"] in PW_ORCHARD:
            pw = PW_ORCHARD[m["id"]]
            pw_src = ("PW %d: huerta de marco amplio, dentro del 33-67 %% de Keller y Bliesner 1990 "
                      "(Sprinkle and Trickle Irrigation), mayor con la edad (modelado)" % pw)
        else:
            pw, pw_src = PW_ROW[0], "PW %d: %s" % PW_ROW
        days_src += ". " + pw_src
        models.append([m["id"], m["name"], m["tumin"], m["tumax"], m["prmax"], m["zr0"],
                       round(total, 1), round(x[0], 4), round(x[1], 4), m["p"],
                       x_stop, m.get("thermal", "GD"), m.get("min_days", 0), max_days,
                       table_days, pw,
                       "GDD_TOTAL y X: " + gdd_src + ". TUMIN/TUMAX y TERMICO: " + m["t_note"] +
                       ". PRMAX: " + FAO + " Tabla 22 (" + m["zr_range"] + " m). P_TABLA: " + FAO +
                       " Tabla 22. ZR0: " + FAO + " cap. 8 (0.15-0.20 m al inicio) salvo nota. "
                       "X_RAIZ_INICIO: fin de la etapa inicial; X_RAIZ: inicio de la etapa media (la raíz "
                       "crece con el desarrollo del cultivo, " + FAO + " p. 279). X_SIN_RIEGO: día %d, %s. %s"
                       % (stop_day, stop_src, days_src)])
        kc_ini, kc_mid, kc_end = m["kc"]
        src = FAO + " Tabla 12 (" + m["kc_note"] + ")"
        for xv, kv in ((0.0, kc_ini), (x[0], kc_ini), (x[1], kc_mid), (x[2], kc_mid),
                       (1.0, kc_end)):
            kcs.append([m["id"], round(xv, 4), kv, src])
        for day, name, why in m["stages"]:
            stages.append([m["id"], round(at_day(cum, day), 1), name,
                           "día %d de la temporada: %s" % (day, why)])
        stages.append([m["id"], round(x_stop * total, 1), m["last"],
                       "día %d, donde terminan los riegos: %s" % (stop_day, stop_src)])

    def write(name, header, rows):
        with open(os.path.join(HERE, name), "w", newline="", encoding="utf-8") as f:
            f.write("# Generado por derive_models.py; no editar a mano.\n")
            w = csv.writer(f, lineterminator="\n")
            w.writerow(header)
            w.writerows(rows)

    write("modelos.csv", ["ID_MODELO", "DESCRIPCION", "TUMIN", "TUMAX", "PRMAX", "ZR0",
                          "GDD_TOTAL", "X_RAIZ_INICIO", "X_RAIZ", "P_TABLA", "X_SIN_RIEGO",
                          "TERMICO", "DIAS_MIN", "DIAS_MAX", "DIAS_TABLA", "PW", "FUENTE"], models)
    write("modelo_kc.csv", ["ID_MODELO", "X", "KC", "FUENTE"], kcs)
    write("modelo_etapas.csv", ["ID_MODELO", "GDD_INICIO", "NOMBRE", "FUENTE"], stages)


if __name__ == "__main__":
    main()
