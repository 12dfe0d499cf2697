#!/usr/bin/env bash
# Lays out a ready station installation in DEST from the build in BUILD_DIR:
#   Halvrest and its libraries, Config.ini, database/KwoPelNusTaz.db (from card-app/schema.sql),
#   Photo/, Print/ (the print templates) and the simulated reader's demo deck in reader/.
# With STATION_DB=postgresql://USER@HOST[:PORT]/DBNAME (or postgresql://USER@/DBNAME?host=/socket/dir)
# the station's tables are created on that PostgreSQL server instead (card-app/schema-postgresql.sql;
# existing tables and rows are kept) and Config.ini's section [Database] points the station there.
# The password is read from the file named by STATION_DB_PASSWORD_FILE (its first line), else asked
# at the terminal; it is never put in the URL, on a command line or in the output, and it is stored
# only in Config.ini (mode 0600).
# Run again over an existing installation it refreshes the program, its libraries and the print
# templates and keeps the settings, the database, the photos and the deck.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR DEST" >&2
  exit 2
fi
SRC=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(cd "$1" && pwd)/bin
DEST=$2

for f in Halvrest cardsim libQov_Orvalis.so; do
  if [ ! -e "$BIN/$f" ]; then
    echo "lay-station: $BIN/$f is missing; build first" >&2
    exit 1
  fi
done
command -v sqlite3 >/dev/null || { echo "lay-station: sqlite3 is missing (scripts/install-deps.sh)" >&2; exit 1; }

# Photos, readings and the database password are personal: everything made here is this user's only.
umask 077
mkdir -p "$DEST" "$DEST/Photo" "$DEST/Print" "$DEST/database"
chmod 0700 "$DEST" "$DEST/Photo" "$DEST/Print" "$DEST/database"
DEST=$(cd "$DEST" && pwd)

# The program and every library of the build folder it loads (found beside it through $ORIGIN).
install -m 0755 "$BIN/Halvrest" "$DEST/Halvrest"
copy_needed() {
  local file=$1 lib
  for lib in $(readelf -d "$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    if [ -e "$BIN/$lib" ] && [ ! -e "$DEST/$lib.copied" ]; then
      install -m 0755 "$BIN/$lib" "$DEST/$lib"
      : > "$DEST/$lib.copied"
      copy_needed "$BIN/$lib"
    fi
  done
}
copy_needed "$BIN/Halvrest"
rm -f "$DEST"/*.copied

# Reader settings: the demo deck's reader answers on USB port 1001.
if [ ! -e "$DEST/Config.ini" ]; then
  printf '[ReadCardConfig]\r\nPortType=USB\r\nPort=1001\r\nManInputTime=30\r\n' > "$DEST/Config.ini"
fi
chmod 0600 "$DEST/Config.ini"

# A shared database on a PostgreSQL server.
if [ -n "${STATION_DB:-}" ]; then
  command -v psql >/dev/null || { echo "lay-station: psql is missing (scripts/install-deps.sh)" >&2; exit 1; }
  # USER, HOST, PORT and DBNAME of the URL, one a line; a password in it is refused.
  if ! FIELDS=$(python3 - "$STATION_DB" <<'PY'
import sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
if u.scheme not in ("postgresql", "postgres"):
    sys.exit("STATION_DB must start with postgresql://")
if u.password is not None:
    sys.exit("STATION_DB must not hold the password: use STATION_DB_PASSWORD_FILE or the prompt")
host = urllib.parse.parse_qs(u.query).get("host", [u.hostname or ""])[0]
db = urllib.parse.unquote(u.path.lstrip("/"))
if not u.username or not db:
    sys.exit("STATION_DB needs a user and a database: postgresql://USER@HOST[:PORT]/DBNAME")
for v in (urllib.parse.unquote(u.username), host, str(u.port or ""), db):
    if "\n" in v or "\r" in v:
        sys.exit("STATION_DB holds a line break")
    print(v)
PY
  ); then
    echo "lay-station: bad STATION_DB" >&2
    exit 2
  fi
  { read -r PG_USER; read -r PG_HOST; read -r PG_PORT; read -r PG_DB; } <<<"$FIELDS"
  if [ -n "${STATION_DB_PASSWORD_FILE:-}" ]; then
    IFS= read -r PG_PASSWORD < "$STATION_DB_PASSWORD_FILE" || true
  elif [ -t 0 ]; then
    IFS= read -r -s -p "Password of $PG_USER on the database server: " PG_PASSWORD; echo >&2
  else
    echo "lay-station: STATION_DB needs STATION_DB_PASSWORD_FILE (no terminal to ask at)" >&2
    exit 2
  fi
  # The password reaches psql through its environment only.
  if ! PGPASSWORD=$PG_PASSWORD PGUSER=$PG_USER PGHOST=$PG_HOST PGPORT=$PG_PORT PGDATABASE=$PG_DB \
       PGCONNECT_TIMEOUT=10 psql -X -q -v ON_ERROR_STOP=1 -f "$SRC/card-app/schema-postgresql.sql" >/dev/null; then
    echo "lay-station: the station's tables could not be created on $PG_DB (see above)" >&2
    exit 1
  fi
  # Section [Database] of Config.ini, replaced whole; the other sections are kept as they are.
  PG_PASSWORD=$PG_PASSWORD python3 - "$DEST/Config.ini" "$PG_USER" "$PG_HOST" "$PG_PORT" "$PG_DB" <<'PY'
import os, sys
path, user, host, port, db = sys.argv[1:6]
lines = open(path, "rb").read().decode("latin-1").splitlines()
out, skip = [], False
for line in lines:
    head = line.strip()
    if head.startswith("[") and head.endswith("]"):
        skip = head[1:-1].strip().lower() == "database"
    if not skip:
        out.append(line)
out += ["[Database]", "Driver=QPSQL", "Database=" + db, "Host=" + host, "User=" + user,
        "Password=" + os.environ["PG_PASSWORD"]]
if port:
    out.append("Port=" + port)
tmp = path + ".new"
fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "wb") as f:
    f.write(("\r\n".join(out) + "\r\n").encode("latin-1"))
os.replace(tmp, path)
PY
  chmod 0600 "$DEST/Config.ini"
  echo "lay-station: the station uses database $PG_DB on ${PG_HOST:-the local server} as $PG_USER"
fi

# The database, made from the schema; the station itself never creates it.
DB="$DEST/database/KwoPelNusTaz.db"
if [ -z "${STATION_DB:-}" ] && [ ! -e "$DB" ]; then
  TMP=$(mktemp "$DEST/database/.new.XXXXXX")
  rm -f "$TMP"
  sqlite3 "$TMP" < "$SRC/card-app/schema.sql" >/dev/null
  chmod 0600 "$TMP"
  mv "$TMP" "$DB"
fi

# Print templates.
if [ -d "$SRC/card-app/print" ] && [ -n "$(ls -A "$SRC/card-app/print")" ]; then
  cp -R "$SRC/card-app/print/." "$DEST/Print/"
fi

# The help page, the browser's default home page.
mkdir -p "$DEST/help" && cp -R "$SRC/card-app/help/." "$DEST/help/"

# The simulated reader's demo deck.
if [ ! -e "$DEST/reader/reader.ini" ]; then
  "$BIN/cardsim" demo "$DEST/reader" >/dev/null
fi

echo "lay-station: station ready in $DEST"
