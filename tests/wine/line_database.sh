#!/usr/bin/env bash
# vrk.exe on a line's PostgreSQL database under Wine, through its static libpq, over TCP to a
# throw-away cluster on 127.0.0.1 (scripts/pg-test-cluster, stopped at the end whatever
# happens). The station's role logs in with a password (scram-sha-256), found where libpq on
# Windows looks for it: %APPDATA%\postgresql\pgpass.conf, or PGPASSWORD. Each vrk.exe run of
# the table must end with its exit code and, where a pattern is given, leave the Linux vrk's
# log of the same database listing it: the two builds share one line.
# A mode that needs TLS is refused before connecting (this libpq has none), and so is a
# password in the URI.
#
# Usage: line_database.sh WINE VRK_EXE LINUX_VRK OUT_DIR
# Needs WINEPREFIX and a running wineserver (scripts/test-windows), and PostgreSQL's server and
# psql (Debian's postgresql package).
set -u
wine=$1 vrk=$2 linux_vrk=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
work="$out/line-database"
state="$out/pg-test-cluster"
rm -rf "$work"
mkdir -p "$work"
appdata=""
cleanup() {
    [ -n "$appdata" ] && rm -f "$appdata/postgresql/pgpass.conf"
    "$here/../../scripts/pg-test-cluster" stop "$state" >/dev/null 2>&1
}
trap cleanup EXIT
. "$here/e2e_common.sh"
cd "$work" || exit 1
rm -f "$WINEPREFIX/drive_c"/import-me.db*

"$here/../../scripts/pg-test-cluster" start "$state" >"$work/cluster.log" 2>&1 ||
    fail "the test cluster did not start"
eval "$("$here/../../scripts/pg-test-cluster" env "$state")"
port=$VRK_TEST_PG_PORT
# The station's role owns the line's database; only the superuser gets in without a password.
psql -q -v ON_ERROR_STOP=1 "$VRK_TEST_PG_URI" >"$work/psql.log" 2>&1 <<'SQL' ||
CREATE ROLE station LOGIN PASSWORD 'line-secret';
CREATE DATABASE line OWNER station;
CREATE DATABASE imported OWNER station;
SQL
    fail "the role and the database could not be made"
line="postgresql://station@127.0.0.1:$port/line"
# The station's file goes into a database of its own: its simulated unit has the serial number
# of the unit the line's database already holds, and would be a conflict there.
imported="postgresql://station@127.0.0.1:$port/imported"

# Wine's %APPDATA% as a Linux folder: where libpq looks for postgresql\pgpass.conf.
appdata=$("$wine" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
appdata=$("$wine" winepath -u "$appdata" 2>/dev/null | tr -d '\r')
[ -d "$appdata" ] || fail "Wine's %APPDATA% ($appdata) is no folder"
mkdir -p "$appdata/postgresql"
pgpass() {  # the password the file gives the station's role, or none: no file
    rm -f "$appdata/postgresql/pgpass.conf"
    [ -z "$1" ] || printf '127.0.0.1:%s:*:station:%s\r\n' "$port" "$1" \
        >"$appdata/postgresql/pgpass.conf"
}

head -c 5000 /dev/urandom >"$work/app.vr4"
# A station's own file to import: one unit of its own scheme, written by vrk.exe itself.
"$wine" "$vrk" --simulate program app.vr4 --id-format 'Q{:05}' --db 'C:\import-me.db' \
    >"$work/file.log" 2>&1 || fail "vrk.exe could not fill a station's file to import"

# name | pgpass.conf's password (none: no file) | PGPASSWORD | exit code | DATABASE:TEXT, what
# the Linux vrk's log of that database then lists | vrk.exe's arguments, separated by ";"
program="--simulate;program;app.vr4;--id-format;P{:05}"
cases=(
    "pgpass.conf|line-secret||0|line:,P00001,|$program;--db;$line"
    "PGPASSWORD||line-secret|0||log;--db;$line"
    "import|line-secret||0|imported:,Q00001,|import;C:\\import-me.db;--db;$imported"
    "sslmode=prefer|line-secret||0||log;--db;$line?sslmode=prefer"
    "wrong password|wrong-secret||5||$program;--db;$line"
    "no password|||5||log;--db;$line"
    "sslmode=require|line-secret||2||$program;--db;$line?sslmode=require"
    "sslmode=verify-full|line-secret||2||log;--db;$line?connect_timeout=5&sslmode=verify-full"
    "password in the URI|||2||log;--db;postgresql://station:line-secret@127.0.0.1:$port/line"
)
failures=0
for row in "${cases[@]}"; do
    IFS='|' read -r name file_password env_password code lists arguments <<<"$row"
    IFS=';' read -r -a args <<<"$arguments"
    pgpass "$file_password"
    log="$work/${name//[^a-zA-Z0-9]/_}.log"
    if [ -n "$env_password" ]; then
        PGPASSWORD=$env_password timeout 300 "$wine" "$vrk" "${args[@]}" >"$log" 2>&1
    else
        env -u PGPASSWORD timeout 300 "$wine" "$vrk" "${args[@]}" >"$log" 2>&1
    fi
    rc=$?
    if [ "$rc" -ne "$code" ]; then
        echo "FAILED: $name: vrk.exe ${args[*]} exited with $rc, not $code"
        tail -n 5 "$log"
        failures=$((failures + 1))
        continue
    fi
    # The Linux vrk reads as the superuser, who needs no password over TCP.
    if [ -n "$lists" ] && ! "$linux_vrk" log --format csv \
        --db "postgresql://postgres@127.0.0.1:$port/${lists%%:*}" 2>>"$work/linux.log" |
        grep -q -- "${lists#*:}"; then
        echo "FAILED: $name: the Linux vrk's log of ${lists%%:*} does not list ${lists#*:}"
        failures=$((failures + 1))
        continue
    fi
    echo "ok: $name (exit $rc)"
done
# vrk.exe's own log of the line (the "PGPASSWORD" case) lists what it wrote.
grep -q ',P00001,' "$work/PGPASSWORD.log" ||
    { echo "FAILED: vrk.exe log of the line does not list P00001"; failures=$((failures + 1)); }
grep -q 'without TLS' "$work/sslmode_require.log" ||
    { echo "FAILED: the refusal of sslmode=require does not say why"; failures=$((failures + 1)); }
[ $failures -eq 0 ] || { echo "$failures of ${#cases[@]} failed"; exit 1; }
echo "vrk.exe on a line's database: all ${#cases[@]} cases"
