#!/usr/bin/python3
"""Prints the season-total table of docs/AGRONOMY.md: every crop type of every edition at two
stations of its region, with the season's irrigations, net depth (sum of LAMINA), crop
evapotranspiration (sum of the daily ETC) and rain, beside the published seasonal range for the
crop. The crop types are read from the database; every figure of the plan comes from the real
planning server, started here on a loopback port over that database, through GetPlan and
GetBalance with ten-year "Promedio" weather.

Usage: /usr/bin/python3 tools/fao56/season_totals.py BIN/tovenal-server DATA/tovenal.db
"""

import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "climate"))
from escenarios_tabla import Server  # noqa: E402  (the loopback server and its REST calls)

HA = "0.14056"  # available water of a loam (fraction), as the client computes it
HUMEDAD = "100"  # sown at field capacity

# Model -> typical sowing (month, day), two stations of its region (WMO, name) and the published
# seasonal crop water need with its source.
FAO33 = "FAO-33 (Doorenbos y Kassam 1979) Tabla 1"
WHERE = {
    "MAIZ": ((5, 15), [(76577, "Guanajuato"), (76382, "Torreón")], "500-800", FAO33),
    "TRIGO": ((12, 1), [(76577, "Guanajuato"), (76382, "Torreón")], "450-650", FAO33),
    "SORGO": ((6, 15), [(76577, "Guanajuato"), (76382, "Torreón")], "450-650", FAO33),
    "FRIJOL": ((7, 1), [(76471, "Sombrerete"), (76423, "Durango")], "300-500", FAO33),
    "PAPA": ((4, 1), [(76390, "Saltillo"), (76675, "Toluca")], "500-700", FAO33),
    "CANA_PLANTA": ((12, 1), [(76692, "Veracruz"), (76640, "Tuxpan")], "1500-2500", FAO33),
    "CANA_SOCA": ((2, 1), [(76692, "Veracruz"), (76640, "Tuxpan")], "1500-2500", FAO33),
    "NOGAL_PLANTA": ((4, 1), [(76225, "Chihuahua"), (76382, "Torreón")], "sin dato publicado",
                     ""),
    "NOGAL_JOVEN": ((4, 1), [(76225, "Chihuahua"), (76382, "Torreón")], "sin dato publicado", ""),
    "NOGAL_ADULTO": ((4, 1), [(76225, "Chihuahua"), (76382, "Torreón")], "1200-1500",
                     "huertas de Chihuahua y La Laguna; NMSU Water Task Force Report 8 "
                     "(1520-1830 mm aplicados)"),
}


def main():
    server = Server(sys.argv[1], sys.argv[2])
    db = sqlite3.connect(sys.argv[2])
    types = db.execute(
        "SELECT C.EDICION, C.NOMBRE, T.NOMBRE, S.NOMBRE, T.ID_TIPO, T.ID_MODELO FROM TIPO T "
        "JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO JOIN SISTEMA S ON S.ID_SISTEMA = "
        "T.ID_SISTEMA ORDER BY C.EDICION, C.NOMBRE, T.NOMBRE, S.NOMBRE").fetchall()
    try:
        out = ["| Edición | Cultivo, tipo, sistema | Estación | Días | Riegos | Lámina neta (cm) "
               "| ETc (mm) | Lluvia (mm) | ETc publicada (mm) |",
               "|---|---|---|---:|---:|---:|---:|---:|---|"]
        sessions = {}
        for edition, crop, name, system, tipo, model in types:
            (month, day), stations, published, source = WHERE[model]
            session = sessions.setdefault(edition, server.connect(edition))
            for wmo, place in stations:
                args = (tipo, wmo, f"0010-{month:02d}-{day:02d} 00:00:00.000", HA, HUMEDAD)
                plan = server.method(session, "GetPlan", *args)
                days = server.method(session, "GetBalance", *args)
                out.append(f"| {edition} | {crop}, {name}, {system} | {place} | {len(days)} "
                           f"| {len(plan)} | {sum(r['LAMINA'] for r in plan):.1f} "
                           f"| {sum(d['ETC'] for d in days):.0f} "
                           f"| {sum(d['LLUVIA'] for d in days):.0f} "
                           f"| {published}{' (' + source + ')' if source else ''} |")
        print("\n".join(out))
    finally:
        server.stop()


if __name__ == "__main__":
    main()
