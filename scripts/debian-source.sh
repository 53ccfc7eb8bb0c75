# Debian source packages fetched through a private apt directory, so that the system's own lists,
# cache and sources stay untouched. Its source list holds a deb-src entry for every Debian entry
# the machine's apt configuration has (deb822 .sources files and one-line .list files alike), so
# no archive host is ever written anywhere but in that private directory.
# Sourced by the Windows scripts:
#   debian_source_init DIR           make (once) and refresh (once a day) the private directory
#   debian_source DIR PACKAGE[=VER] DEST   download the source package's files into DEST

# The entries of the system's configuration whose suite is this release's (or one of its updates):
# that leaves out third-party repositories, which carry no sources.
_debian_source_list() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822: stanzas separated by blank lines; keep those with a deb type and our suite.
    awk -v codename="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && suites != "" && uris != "") {
          n = split(suites, s, " "); keep = ""
          for (i = 1; i <= n; i++) if (s[i] == codename || index(s[i], codename "-") == 1) keep = keep " " s[i]
          if (keep != "") {
            printf "Types: deb-src\nURIs: %s\nSuites:%s\nComponents: %s\n", uris, keep, comps
            if (signed != "") printf "Signed-By: %s\n", signed
            printf "\n"
          }
        }
        types = ""; uris = ""; suites = ""; comps = ""; signed = ""; enabled = 1
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = $1; sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
        if (key == "Types") types = $0; else if (key == "URIs") uris = $0
        else if (key == "Suites") suites = $0; else if (key == "Components") comps = $0
        else if (key == "Signed-By") signed = $0
        else if (key == "Enabled" && tolower($0) == "no") types = "" }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" '
      $1 == "deb" {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
        if ($(i+1) == codename || index($(i+1), codename "-") == 1) {
          line = "deb-src" opts
          for (j = i; j <= NF; j++) line = line " " $j
          print line > "/dev/stderr"
        }
      }' "$f" 2>>"$1.list"
  done
}

debian_source_init() {
  local dir=$1
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
  rm -f "$dir/sources.list.d/debian.list"
  _debian_source_list "$dir/sources.list.d/debian" >"$dir/sources.list.d/debian.sources"
  if ! [ -s "$dir/sources.list.d/debian.sources" ] && ! [ -s "$dir/sources.list.d/debian.list" ]; then
    echo "FAILED: no Debian entry in the apt configuration (/etc/apt) to take sources from" >&2
    return 1
  fi
  # Refreshed at most once a day: the lists of sources are large.
  if [ -z "$(find "$dir/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null | head -1)" ]; then
    _debian_apt "$dir" update -q >/dev/null || {
      echo "FAILED: apt-get update of the private source lists in $dir" >&2
      return 1
    }
  fi
}

_debian_apt() {
  local dir=$1
  shift
  apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/sources.list.d" \
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
    -o Dir::Cache::pkgcache="" -o Dir::Cache::srcpkgcache="" \
    -o APT::Sandbox::User="$(id -un)" -o Debug::NoLocking=1 "$@"
}

debian_source() {
  local dir=$1 package=$2 dest=$3
  mkdir -p "$dest"
  (cd "$dest" && _debian_apt "$dir" source --download-only -q "$package" >/dev/null)
}
