#!/usr/bin/env bash
# The install scripts on machines in every state, with stand-ins for dpkg-query,
# apt-get, sudo and id on PATH: nothing of ours installed (dpkg has never heard
# of the packages), some installed, all installed, not root, apt-get failing.
set -uo pipefail

root=${1:?usage: tst_installScripts.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

mkdir -p "$work/bin"
# dpkg-query -W -f=FORMAT PKG...: a line per package dpkg knows; exit 1 and a
# message on stderr when any is unknown, as the real one does.
cat >"$work/bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
declare -A state
while read -r p; do [ -n "$p" ] && state[$p]=installed; done <"$STATE/installed"
while read -r p; do [ -n "$p" ] && state[$p]=removed; done <"$STATE/removed"
rc=0
for p in "$@"; do
    case $p in -*) continue ;; esac
    case ${state[$p]:-} in
    installed) echo "$p install ok installed" ;;
    removed) echo "$p deinstall ok config-files" ;;
    *) echo "dpkg-query: no packages found matching $p" >&2; rc=1 ;;
    esac
done
exit $rc
STAND_IN
cat >"$work/bin/apt-get" <<'STAND_IN'
#!/usr/bin/env bash
echo "${VIA_SUDO:+sudo }apt-get $*" >>"$STATE/calls"
[ "$(id -u)" -eq 0 ] || [ -n "${VIA_SUDO:-}" ] || { echo "apt-get: permission denied" >&2; exit 100; }
[ "$1" = install ] && [ -n "${APT_FAILS:-}" ] && { echo "E: Unable to locate package" >&2; exit 100; }
if [ "$1" = install ]; then
    for p in "$@"; do case $p in -*|install) ;; *) echo "$p" >>"$STATE/installed" ;; esac; done
fi
exit 0
STAND_IN
cat >"$work/bin/sudo" <<'STAND_IN'
#!/usr/bin/env bash
while [ "${1:-}" != "${1#-}" ] || [[ ${1:-} == *=* ]]; do
    case $1 in *=*) export "$1" ;; esac
    shift
done
VIA_SUDO=1 exec "$@"
STAND_IN
cat >"$work/bin/id" <<'STAND_IN'
#!/usr/bin/env bash
[ "$1" = -u ] && echo "$FAKE_UID"
STAND_IN
chmod +x "$work/bin/"*

# The packages a script names.
packages_of() {
    sed -n '/^packages=(/,/^)/p' "$1" | sed '1d;$d' | tr -s ' \n' '\n' | sed '/^$/d'
}

# run NAME SCRIPT UID INSTALLED REMOVED [APT_FAILS]: runs SCRIPT with the stand-ins
# on a machine where INSTALLED are installed and REMOVED were removed (dpkg still
# knows them); everything else is unknown to dpkg.
run() {
    local script=$2
    STATE=$work/state
    rm -rf "$STATE" && mkdir -p "$STATE"
    printf '%s\n' $4 >"$STATE/installed"
    printf '%s\n' $5 >"$STATE/removed"
    : >"$STATE/calls"
    out=$(STATE=$STATE FAKE_UID=$3 APT_FAILS=${6:-} PATH="$work/bin:$PATH" bash "$script" 2>&1)
    rc=$?
    calls=$(cat "$STATE/calls")
}

check() {
    local name=$1 condition=$2
    if eval "$condition"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name: $condition"
        echo "  exit $rc; output: $out"
        echo "  apt calls: $calls"
    fi
}

for script in scripts/install-deps bench/install-tools scripts/install-packaging-tools; do
    all=$(packages_of "$root/$script" | tr '\n' ' ')
    read -ra list <<<"$all"
    first=${list[0]} second=${list[1]} rest=("${list[@]:2}")

    run fresh "$root/$script" 0 "" ""
    check "$script, nothing installed: exit 0" '[ $rc -eq 0 ]'
    check "$script, nothing installed: updates the lists" 'grep -qx "apt-get update -q" <<<"$calls"'
    check "$script, nothing installed: installs every package" \
        '[ "$(grep "^apt-get install" <<<"$calls")" = "apt-get install -y -q --no-install-recommends ${all% }" ]'

    run some "$root/$script" 0 "${rest[*]}" "$second"
    check "$script, some installed: exit 0" '[ $rc -eq 0 ]'
    check "$script, some installed: installs only the missing ones" \
        '[ "$(grep "^apt-get install" <<<"$calls")" = "apt-get install -y -q --no-install-recommends $first $second" ]'

    run all "$root/$script" 0 "$all" ""
    check "$script, all installed: exit 0" '[ $rc -eq 0 ]'
    check "$script, all installed: no apt-get, no output" '[ -z "$calls" ] && [ -z "$out" ]'

    run user "$root/$script" 1000 "${rest[*]}" ""
    check "$script, not root: exit 0" '[ $rc -eq 0 ]'
    check "$script, not root: apt-get through sudo" \
        '[ "$(grep -c "^sudo apt-get" <<<"$calls")" -eq 2 ] && ! grep -q "^apt-get" <<<"$calls"'

    run broken "$root/$script" 0 "" "" yes
    check "$script, apt-get failing: non-zero exit" '[ $rc -ne 0 ]'
    check "$script, apt-get failing: says why" 'grep -q "Unable to locate package" <<<"$out"'
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
