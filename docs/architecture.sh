#!/usr/bin/env bash
# Draws docs/architecture.svg from the build's own targets: CMake's --graphviz output of a
# configured tree, narrowed to the product's libraries and programs (tests, benchmarks, build
# tools and outside libraries left out), each labelled with its folder, the arrows reduced to the
# direct ones (tred) and laid out by dot (Debian's graphviz). docs/architecture.dot is kept beside
# the picture, so that a change of the targets shows in review as a change of that text.
# Usage: docs/architecture.sh [BUILD_DIR]   (default build/asan; configured again in place)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/asan}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake --graphviz="$work/all.dot" "$build" >/dev/null)
python3 - "$work/all.dot" >"$work/product.dot" <<'EOF'
import re, sys
names, edges = {}, set()
for line in open(sys.argv[1]):
    m = re.match(r'\s*"(node\d+)" \[ label = "([^"]+)", shape = (\w+)', line)
    if m:
        names[m.group(1)] = (m.group(2), m.group(3))
    m = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
    if m:
        edges.add((m.group(1), m.group(2)))
def folder(t):
    if t in ("tovenal",):
        return "app"
    if t in ("tovenal-server",):
        return "server"
    if t == "tovenal-dbbuild":
        return "server/tools"
    if t == "tovenal_server_core":
        return "server"
    if t.startswith("tovenal_server_"):
        return "server/" + t[len("tovenal_server_"):]
    if t.startswith("tovenal_app_"):
        return "app"
    if t == "tovenal_report_preview":
        return "libs/report"
    return "libs/" + t[len("tovenal_"):]
# The product: its libraries and programs; the helper targets every target links
# (tovenal_options, tovenal_qt_text) and the build-time tools are left out.
skip = {"tovenal_options", "tovenal_qt_text", "tovenal-readyimage", "tovenal-versiongen",
        "tovenal_server_testsupport", "tovenal_test_environment", "tovenal_xls_readers"}
keep = {n: l for n, (l, s) in names.items()
        if (l.startswith("tovenal_") or l in ("tovenal", "tovenal-server", "tovenal-dbbuild"))
        and l not in skip}
print('digraph "Tovenal" {')
print('  rankdir = TB; node [ fontname = "Helvetica", fontsize = 11, shape = box, style = rounded ];')
groups = {}
for n, l in keep.items():
    groups.setdefault(folder(l).split("/")[0], []).append(n)
for g in sorted(groups):
    print(f'  subgraph "cluster_{g}" {{ label = "{g}/"; fontname = "Helvetica";')
    for n in sorted(groups[g], key=lambda n: keep[n]):
        shape = ', shape = ellipse, style = solid' if names[n][1] == "egg" else ''
        print(f'    "{keep[n]}" [ label = "{keep[n]}\\n{folder(keep[n])}"{shape} ];')
    print('  }')
for a, b in sorted(edges):
    if a in keep and b in keep:
        print(f'  "{keep[a]}" -> "{keep[b]}";')
print('}')
EOF
tred "$work/product.dot" >"$top/docs/architecture.dot"
dot -Tsvg "$top/docs/architecture.dot" -o "$top/docs/architecture.svg"
echo "docs/architecture.dot, docs/architecture.svg"
