#!/usr/bin/env python3
"""Two planning servers on one PostgreSQL database behind nginx (deploy/start-local.sh): a
client's plans alternate between the servers without a session error, an editor's change applied
through one is read through the other, and with one server killed in the middle of a run the next
plan succeeds and no acknowledged write is lost. The plans are asked both by plain HTTP calls and
by the program's own server link (PLAN_CLIENT, tests/remote/plan_client.cpp).
    deploy_test.py BUILD_DIR PLAN_CLIENT     (exit 77: PostgreSQL 15 or nginx missing)"""
import base64
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.path.abspath(sys.argv[1])
plan_client = os.path.abspath(sys.argv[2])
for tool in ("/usr/lib/postgresql/15/bin/initdb", "/usr/sbin/nginx"):
    if not os.path.exists(tool):
        print(f"{tool} no está instalado: prueba omitida")
        sys.exit(77)

work = tempfile.mkdtemp(prefix="tovenal-deploy-test-")
deploy = subprocess.Popen([os.path.join(top, "deploy", "start-local.sh"), build, work],
                          stdout=subprocess.DEVNULL, start_new_session=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FALLA:", what)


def stop():
    try:
        os.killpg(deploy.pid, signal.SIGTERM)
        deploy.wait(timeout=30)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    subprocess.run(["rm", "-rf", work])


try:
    ready = os.path.join(work, "ready")
    for _ in range(600):
        if os.path.exists(ready) or deploy.poll() is not None:
            break
        time.sleep(0.1)
    if deploy.poll() == 77:
        sys.exit(77)
    env = dict(line.strip().split("=", 1) for line in open(ready))
    base = f"http://127.0.0.1:{env['PORT']}/datasnap/rest"

    def call(method, path, body=None, session=None, auth=None):
        req = urllib.request.Request(base + path, method=method,
                                     data=body.encode() if body is not None else None)
        req.add_header("Accept", "application/json")
        if session:
            req.add_header("Pragma", f"dssession={session}")
        if auth:
            req.add_header("Authorization", "Basic " + base64.b64encode(auth.encode()).decode())
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                status, text, pragma = r.status, r.read().decode(), r.headers.get("Pragma", "")
        except urllib.error.HTTPError as e:
            status, text, pragma = e.code, e.read().decode(), e.headers.get("Pragma", "")
        new = None
        for item in pragma.split(","):
            item = item.strip()
            if item.startswith("dssession="):
                new = item[len("dssession="):]
        return status, json.loads(text), new

    def connect(edition, auth=None):
        settings = {"ServerConnection": "TsmModulo.GetConnection" + edition}
        status, body, session = call("POST", "/DSAdmin/%22Connect%22/", json.dumps(settings),
                                     auth=auth)
        check(status == 200 and session, f"connect {edition}: {status} {body}")
        return session

    def log_count(n, needle):
        with open(os.path.join(work, f"servidor{n}.log"), errors="replace") as f:
            return f.read().count(needle)

    maize = "{716728D9-AB8C-42F9-AA8A-6E265B74D077}"
    plan = ("/TsmModulo/GetPlan/" + urllib.parse.quote(maize, safe="") +
            "/76577/" + urllib.parse.quote("2025-03-01 00:00:00.000", safe="") + "/0.14056/60/")

    def start_plan_client(plans):
        """The program's server link, one plan per line written to it."""
        return subprocess.Popen([plan_client, "127.0.0.1", env["PORT"], "ToveGranos", str(plans),
                                 maize, "76577", "2025-03-01", "0.14056", "60", "--step"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, bufsize=1)

    def client_plan(client):
        """One plan of the program's client, and the server that answered it (1 or 2, 0 when
        neither log shows it): the one whose log gained the plan's line."""
        before = [log_count(n, "GetPlan") for n in (1, 2)]
        client.stdin.write("\n")
        client.stdin.flush()
        line = client.stdout.readline().strip()
        after = before
        for _ in range(500):  # the log line may come just after the answer
            after = [log_count(n, "GetPlan") for n in (1, 2)]
            if sum(after) > sum(before):
                break
            time.sleep(0.02)
        served = [n for n in (1, 2) if after[n - 1] > before[n - 1]]
        return line, served[0] if len(served) == 1 else 0

    def end_plan_client(client, what):
        """The client's last line: the sessions it opened, all told."""
        # Read through the pipe's own buffer, which holds what readline() read ahead.
        client.stdin.close()
        out, err = client.stdout.read(), client.stderr.read()
        client.wait(timeout=30)
        check(client.returncode == 0, f"{what}: the client ended with {client.returncode}: {err}")
        sessions = out.strip().rpartition("sesiones abiertas: ")[2]
        return int(sessions) if sessions.isdigit() else -1

    # Plans alternate between the servers on one session, the renewed id carried along.
    session = connect("ToveGranos")
    answers = set()
    for _ in range(10):
        status, body, renewed = call("GET", plan, session=session)
        check(status == 200, f"plan through nginx: {status} {body}")
        answers.add(json.dumps(body, sort_keys=True))
        session = renewed or session
    check(len(answers) == 1, "every server gives the same plan")
    # A server writes its log lines a few milliseconds after the answers.
    for _ in range(500):
        one, two = log_count(1, "GetPlan"), log_count(2, "GetPlan")
        if one + two >= 10:
            break
        time.sleep(0.02)
    check(one >= 3 and two >= 3, f"plans served by both servers ({one} and {two})")

    # The same through the program's client: every plan answered, by both servers in turn, on
    # the one session it opened.
    client = start_plan_client(10)
    served = []
    for i in range(10):
        line, server = client_plan(client)
        check(line.startswith(f"plan {i + 1}: "), f"the client's plan {i + 1}: {line!r}")
        served.append(server)
    sessions = end_plan_client(client, "alternating plans")
    print("the client's plans, server by server:", served)
    check(served.count(1) >= 3 and served.count(2) >= 3,
          f"the client's plans served by both servers: {served}")
    check(sessions == 1, f"the client's plans met a session error: {sessions} sessions opened")

    # An editor's new soil, applied through one server, read through the other.
    editor = connect("ToveGranos", auth=env["EDITOR"])
    status, soils, editor = call("GET", "/TsmModulo/AS_GetRecords/dspSuelos/-1/1/", session=editor)
    table = soils["result"][1]

    def delta(soil_id, name):
        meta = [["RowState", 6, 1, 0, 0, 0, 0, 0, False, False, 0, False, False]]
        for m in table["table"]:
            meta.append([m[0], m[1], m[2] + 1] + m[3:])
        values = {"ID_SUELO": soil_id, "NOMBRE": name, "ARCILLA": 20.0, "ARENA": 40.0,
                  "MO": 2.0, "DA": 1.4}
        d = {"table": meta, "RowState": [1]}
        for m in table["table"]:
            d[m[0]] = [values[m[0]]]
        return json.dumps(d)

    def count_soils(name):
        s = connect("ToveGranos")
        seen = []
        for _ in range(4):  # through both servers
            status, body, s = call("GET", "/TsmModulo/AS_GetRecords/dspSuelos/-1/1/", session=s)
            seen.append(body["result"][1]["NOMBRE"].count(name))
        return seen

    path = "/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/0/"
    status, body, editor = call("POST", path, delta("{0000DE01-0000-0000-0000-000000000001}",
                                                    "Franco de prueba"), session=editor)
    check(status == 200 and body["result"][0] == 0, f"apply through nginx: {status} {body}")
    seen = count_soils("Franco de prueba")
    check(seen == [1, 1, 1, 1], f"the new soil read through both servers: {seen}")

    # One server killed in the middle of a run: plans go on, acknowledged writes stay. The
    # program's client asks first after the kill: its next plan succeeds, with at most its one
    # reconnect (the other server knows the signed session, so it needs none).
    acknowledged = []
    client = start_plan_client(12)
    for i in range(12):
        if i == 4:
            os.kill(int(env["PID1"]), signal.SIGKILL)
        line, server = client_plan(client)
        check(line.startswith(f"plan {i + 1}: "), f"the client's plan {i + 1}: {line!r}")
        if i >= 4:
            check(server == 2, f"the client's plan {i + 1} after the kill served by {server}")
        status, body, renewed = call("GET", plan, session=session)
        check(status == 200, f"plan {i} with a server killed: {status} {body}")
        session = renewed or session
        soil = "{0000DE02-0000-0000-0000-%012X}" % i
        status, body, editor = call("POST", path, delta(soil, f"Suelo {i}"), session=editor)
        if status == 200 and body["result"][0] == 0:
            acknowledged.append(f"Suelo {i}")
    check(len(acknowledged) >= 8, f"writes acknowledged while a server died: {acknowledged}")
    sessions = end_plan_client(client, "plans across the kill")
    print("the client's sessions across the kill:", sessions)
    check(sessions in (1, 2), f"the client's plans across the kill: {sessions} sessions opened")
    s = connect("ToveGranos")
    status, body, s = call("GET", "/TsmModulo/AS_GetRecords/dspSuelos/-1/1/", session=s)
    names = body["result"][1]["NOMBRE"]
    lost = [n for n in acknowledged if n not in names]
    check(not lost, f"acknowledged writes lost: {lost}")
finally:
    stop()

print("deploy: " + ("bien" if not failures else f"{len(failures)} fallas"))
sys.exit(1 if failures else 0)
