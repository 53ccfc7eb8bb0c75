# Sourced by wrk.sh and cluster.sh: varied requests for wrk, drawn from lists made here.
#   make_requests BASE DB DIR   sessions taken at BASE (http://host:port/datasnap/rest), one per
#                               edition of DB (an SQLite file built from the same seeds as the
#                               servers' store); writes DIR/trivial, DIR/GetPlan, DIR/GetBalance,
#                               DIR/GetPlanEscenario ("session path" a line) and DIR/requests.lua
#   run_wrk CORES CONNS SECONDS BASE LIST OUT   wrk pinned to CORES over LIST, output to OUT
# The plans: every edition and its crop types, six stations, "Año" (2010-2019) and "Promedio"
# (2 to 10 years) sowing dates, areas and moistures; scenario plans over every scenario and a year
# of its period. 1,000 requests per edition and method, visited in a scattered order.
make_requests() {
  local base=$1 db=$2 dir=$3
  local enc stations scenarios edition session types i t s m d y tail key first last
  stations=(76577 76423 76225 76675 76692 76390)
  mapfile -t scenarios < <(sqlite3 -separator ' ' "$db" \
    "SELECT CLAVE, PERIODO_INICIO, PERIODO_FIN FROM ESCENARIO")
  : >"$dir/trivial"; : >"$dir/GetPlan"; : >"$dir/GetBalance"; : >"$dir/GetPlanEscenario"
  for edition in $(sqlite3 "$db" "SELECT DISTINCT EDICION FROM CULTIVO ORDER BY EDICION"); do
    session=$(curl -s -D - -o /dev/null -X POST "$base/DSAdmin/%22Connect%22/" \
      -d "{\"ServerConnection\":\"TsmModulo.GetConnection$edition\"}" |
      sed -n 's/^Pragma: dssession=\([^,]*\),.*/\1/p' | tr -d '\r')
    [ -n "$session" ] || { echo "sin sesión para $edition en $base" >&2; return 1; }
    mapfile -t types < <(sqlite3 "$db" "SELECT T.ID_TIPO FROM TIPO T JOIN CULTIVO C ON \
      C.ID_CULTIVO = T.ID_CULTIVO WHERE C.EDICION = '$edition'")
    for i in $(seq 1000); do
      t=${types[RANDOM % ${#types[@]}]}
      t=${t//\{/%7B}
      t=${t//\}/%7D}
      s=${stations[RANDOM % ${#stations[@]}]}
      m=$(printf %02d $((1 + RANDOM % 12)))
      d=$(printf %02d $((1 + RANDOM % 28)))
      if ((i % 2)); then y=$((2010 + RANDOM % 10)); else y=$(printf %04d $((2 + RANDOM % 9))); fi
      tail="$s/$y-$m-$d%2000%3A00%3A00.000/0.1$((RANDOM % 9))/$((30 + RANDOM % 60))/"
      echo "$session /datasnap/rest/TsmModulo/GetPlan/$t/$tail" >>"$dir/GetPlan"
      echo "$session /datasnap/rest/TsmModulo/GetBalance/$t/$tail" >>"$dir/GetBalance"
      read -r key first last <<<"${scenarios[RANDOM % ${#scenarios[@]}]}"
      y=$((first + RANDOM % (last - first + 1)))
      echo "$session /datasnap/rest/TsmModulo/GetPlanEscenario/$t/$s/$y-$m-$d%2000%3A00%3A00.000/0.14/60/$key/" \
        >>"$dir/GetPlanEscenario"
    done
    echo "$session /datasnap/rest/DSAdmin/GetPlatformName/" >>"$dir/trivial"
  done
  cat >"$dir/requests.lua" <<'EOF'
-- Each request drawn from the list: a fresh one every time, never one request repeated.
local list = {}
function init(args)
  for line in io.lines(args[1]) do
    local session, path = line:match("(%S+) (%S+)")
    list[#list + 1] = wrk.format("GET", path, { ["Pragma"] = "dssession=" .. session })
  end
end
local i = 0
function request()
  i = i % #list + 1
  return list[(i * 7919) % #list + 1]
end
EOF
}

run_wrk() {
  local cores=$1 conns=$2 seconds=$3 base=$4 list=$5 out=$6
  taskset -c "$cores" wrk -t"$(taskset -c "$cores" nproc)" -c"$conns" -d"${seconds}s" -s "$(dirname "$list")/requests.lua" \
    "$base/" -- "$list" >"$out"
  if grep -q "Non-2xx" "$out"; then
    echo "$(basename "$list"): $(grep "Non-2xx" "$out")" >&2
  fi
}
