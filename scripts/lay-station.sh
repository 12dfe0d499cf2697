#!/usr/bin/env bash
# Lays out a ready station installation in DEST from the build in BUILD_DIR:
#   Halvrest and its libraries, Config.ini, database/KwoPelNusTaz.db (from card-app/schema.sql),
#   Photo/, Print/ (the print templates) and the simulated reader's demo deck in reader/.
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

# The database, made from the schema; the station itself never creates it.
DB="$DEST/database/KwoPelNusTaz.db"
if [ ! -e "$DB" ]; then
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
