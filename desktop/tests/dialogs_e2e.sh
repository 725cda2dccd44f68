#!/usr/bin/env bash
# The save commands and pickers with the real GTK dialogs on a virtual display: each dialog is
# answered through GTK (keys typed into it), and what the widget itself was set to is read back
# from it: kind, title, starting folder, filter and its patterns, suggested name, the question
# about an existing file, owner window. Dialogs start in the operator's documents folder, never
# the working folder, then where their kind of file was last used.
#
#   dialogs_e2e.sh <shell_dialogs_e2e>
set -euo pipefail
harness="$1"

. "$(dirname "$0")/e2e_support.sh"
require_tools Xvfb xdotool
e2e_on_display 1280x1000x24 "$0" "$@"

tmp="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- replies"; cat "$tmp/out" 2>/dev/null || true
  echo "--- record"; cat "$tmp/record" 2>/dev/null || true
  echo "--- errors"; cat "$tmp/err" 2>/dev/null || true
  exit 1
}

mkdir -p "$tmp/data" "$tmp/work" "$tmp/home/Dokumenty" "$tmp/logs" "$tmp/kits" "$tmp/xdg-data" "$tmp/xdg-config" "$tmp/xdg-cache"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/xdg-data" XDG_CONFIG_HOME="$tmp/xdg-config" XDG_CACHE_HOME="$tmp/xdg-cache"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 GTK_USE_PORTAL=0
# The operator's documents folder, as a Polish desktop names it.
echo 'XDG_DOCUMENTS_DIR="$HOME/Dokumenty"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
docs="$tmp/home/Dokumenty"
# A file the ADIF save will find in its way, one for the pickers to open, and a kit that must
# survive a save onto its name. The suggested names start from the logbook's export file name.
stem="Osobisty_$(date -u +%Y-%m-%d)"
echo "old" >"$tmp/logs/$stem.adi"
echo "<eoh>" >"$tmp/logs/log.adi"
echo "older kit" >"$docs/${stem}_pakiet-odzyskiwania.json"
# A pipe where a QSL file is expected, which nobody ever writes to, and a program file.
mkfifo "$tmp/work/reply.qsl"
printf 'id: club\n' >"$docs/club.yaml"
# Where the TQSL program is looked for: the folder it is installed in, else the documents.
tqsl_folder="$docs"
if command -v tqsl >/dev/null 2>&1; then tqsl_folder="$(dirname "$(command -v tqsl)")"; fi

cat >"$tmp/commands" <<'LIST'
pick_adif {}
pick_tqsl {}
pick_recovery {}
save_program {"text":"@signed_program@"}
save_adif {"ids":[],"filter":{}}
save_recovery {"passphrase":"correct horse battery"}
save_qsl {"ids":[]}
save_qsl_folder {"ids":[]}
save_package {"preview":"6f1c1d1e-0000-4000-8000-000000000001"}
pick_recovery {}
open_file {"kind":"qsl"}
open_file {"kind":"program"}
LIST

cd "$tmp/work"
"$harness" "$tmp/data" "$tmp/commands" "$tmp/record" >"$tmp/out" 2>"$tmp/err" &
pid=$!

main=""
for _ in $(seq 100); do
  main="$(xdotool search --onlyvisible --name '^vantrel-dialogs$' 2>/dev/null | head -n1 || true)"
  [ -n "$main" ] && break
  sleep 0.1
done
[ -n "$main" ] || fail "no main window"

# Waits for the next dialog window (any visible window but the main one and those seen).
seen="$main"
dialog=""
next_dialog() {
  dialog=""
  for _ in $(seq 150); do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
      case " $seen " in *" $w "*) continue ;; esac
      dialog="$w"
    done
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || fail "no dialog appeared ($1)"
  seen="$seen $dialog"
  sleep 0.5
  xdotool windowfocus --sync "$dialog" 2>/dev/null || xdotool windowfocus "$dialog"
  sleep 0.2
}
replies() { wc -l <"$tmp/out"; }
wait_reply() {
  for _ in $(seq 150); do
    [ "$(replies)" -ge "$1" ] && return 0
    sleep 0.1
  done
  fail "no reply $1"
}
reply() { sed -n "${1}p" "$tmp/out"; }
record() { sed -n "${1}p" "$tmp/record"; }
type_path() {
  # In every kind of chooser a typed "/" opens the location entry.
  xdotool key ctrl+l
  sleep 0.2
  xdotool key ctrl+a
  xdotool type --delay 20 "$1"
  sleep 0.3
  xdotool key Return
}

# 1. pick_adif: in the documents folder, not the working folder; the path typed into the
#    location entry.
next_dialog pick_adif
type_path "$tmp/logs/log.adi"
wait_reply 1
[ "$(reply 1)" = "{\"command\":\"pick_adif\",\"reply\":\"$tmp/logs/log.adi\"}" ] || fail "pick_adif: $(reply 1)"
[ "$(record 1)" = "{\"kind\":\"open\",\"title\":\"Wybierz plik ADIF do importu\",\"folder\":\"$docs\",\"filter\":\"ADIF\",\"extensions\":[\"adi\",\"adif\",\"ADI\",\"ADIF\"],\"suggested\":null,\"overwrite\":null,\"transient\":true}" ] || fail "pick_adif's dialog: $(record 1)"

# 2. pick_tqsl, cancelled: null, never an empty string; no filter at all; where TQSL is.
next_dialog pick_tqsl
xdotool key Escape
wait_reply 2
[ "$(reply 2)" = '{"command":"pick_tqsl","reply":null}' ] || fail "pick_tqsl: $(reply 2)"
[ "$(record 2)" = "{\"kind\":\"open\",\"title\":\"Wskaż program TQSL\",\"folder\":\"$tqsl_folder\",\"filter\":null,\"extensions\":[],\"suggested\":null,\"overwrite\":null,\"transient\":true}" ] || fail "pick_tqsl's dialog: $(record 2)"

# 3. pick_recovery: its filter named in the interface language.
next_dialog pick_recovery
xdotool key Escape
wait_reply 3
[ "$(record 3)" = "{\"kind\":\"open\",\"title\":\"Wybierz pakiet odzyskiwania\",\"folder\":\"$docs\",\"filter\":\"Pakiet odzyskiwania vantrela\",\"extensions\":[\"json\"],\"suggested\":null,\"overwrite\":null,\"transient\":true}" ] || fail "pick_recovery's dialog: $(record 3)"

# 4. save_program: the suggested name accepted as it stands, in the chooser's folder.
next_dialog save_program
xdotool key Return
wait_reply 4
[ "$(reply 4)" = "{\"command\":\"save_program\",\"reply\":\"$docs/SP-award-1.signed.json\"}" ] || fail "save_program: $(reply 4)"
cmp -s "$docs/SP-award-1.signed.json" "$tmp/data/signed-program.json" || fail "the program file"
[ "$(record 4)" = "{\"kind\":\"save\",\"title\":\"Zapisz podpisany program\",\"folder\":\"$docs\",\"filter\":\"Program vantrela\",\"extensions\":[\"json\"],\"suggested\":\"SP-award-1.signed.json\",\"overwrite\":\"ask\",\"transient\":true}" ] || fail "save_program's dialog: $(record 4)"

# 5. save_adif starts where the ADIF file was opened, onto an existing file there: GTK asks
#    before replacing it; declining keeps the chooser open, which is then cancelled.
next_dialog save_adif
xdotool key Return
next_dialog "save_adif's replace question"
xdotool key Escape
sleep 0.5
xdotool windowfocus "$(echo "$seen" | awk '{print $(NF-1)}')" 2>/dev/null || true
sleep 0.2
xdotool key Escape
wait_reply 5
[ "$(reply 5)" = '{"command":"save_adif","reply":null}' ] || fail "save_adif: $(reply 5)"
[ "$(cat "$tmp/logs/$stem.adi")" = "old" ] || fail "the existing ADIF file was touched"
[ "$(record 5)" = "{\"kind\":\"save\",\"title\":\"Zapisz plik ADIF\",\"folder\":\"$tmp/logs\",\"filter\":\"ADIF\",\"extensions\":[\"adi\"],\"suggested\":\"$stem.adi\",\"overwrite\":\"ask\",\"transient\":true}" ] || fail "save_adif's dialog: $(record 5)"

# 6. save_recovery onto the older kit's name: the dialog says a kit is never replaced and stays
#    open; another folder and name are typed, and the kit is written there.
next_dialog save_recovery
kit_chooser="$dialog"
xdotool key Return
next_dialog "save_recovery's refusal"
xdotool key Return
sleep 0.5
xdotool windowfocus "$kit_chooser" 2>/dev/null || true
sleep 0.2
type_path "$tmp/kits/new-kit.json"
wait_reply 6
case "$(reply 6)" in
  *"\"path\":\"$tmp/kits/new-kit.json\""*) [ -f "$tmp/kits/new-kit.json" ] || fail "no kit" ;;
  *) fail "save_recovery: $(reply 6)" ;;
esac
[ "$(cat "$docs/${stem}_pakiet-odzyskiwania.json")" = "older kit" ] || fail "the older kit was touched"
[ "$(record 6)" = "{\"kind\":\"save\",\"title\":\"Zapisz pakiet odzyskiwania\",\"folder\":\"$docs\",\"filter\":\"Pakiet odzyskiwania vantrela\",\"extensions\":[\"json\"],\"suggested\":\"${stem}_pakiet-odzyskiwania.json\",\"overwrite\":\"refuse\",\"transient\":true}" ] || fail "save_recovery's dialog: $(record 6)"

# 7. save_qsl, 8. save_qsl_folder, 9. save_package: cancelled; their settings read back.
next_dialog save_qsl
xdotool key Escape
wait_reply 7
[ "$(reply 7)" = '{"command":"save_qsl","reply":null}' ] || fail "save_qsl: $(reply 7)"
[ "$(record 7)" = "{\"kind\":\"save\",\"title\":\"Zapisz plik potwierdzeń\",\"folder\":\"$docs\",\"filter\":\"Potwierdzenia vantrela\",\"extensions\":[\"qsl\"],\"suggested\":\"potwierdzenia.qsl\",\"overwrite\":\"refuse\",\"transient\":true}" ] || fail "save_qsl's dialog: $(record 7)"
next_dialog save_qsl_folder
xdotool key Escape
wait_reply 8
[ "$(record 8)" = "{\"kind\":\"folder\",\"title\":\"Wybierz katalog na pliki potwierdzeń\",\"folder\":\"$docs\",\"filter\":null,\"extensions\":[],\"suggested\":null,\"overwrite\":null,\"transient\":true}" ] || fail "save_qsl_folder's dialog: $(record 8)"
next_dialog save_package
xdotool key Escape
wait_reply 9
[ "$(reply 9)" = '{"command":"save_package","reply":null}' ] || fail "save_package: $(reply 9)"
[ "$(record 9)" = "{\"kind\":\"save\",\"title\":\"Zapisz paczkę eksportową\",\"folder\":\"$docs\",\"filter\":null,\"extensions\":[],\"suggested\":\"${stem}_paczka\",\"overwrite\":\"refuse\",\"transient\":true}" ] || fail "save_package's dialog: $(record 9)"

# 10. pick_recovery again: where the last kit was saved.
next_dialog "pick_recovery again"
xdotool key Escape
wait_reply 10
[ "$(record 10)" = "{\"kind\":\"open\",\"title\":\"Wybierz pakiet odzyskiwania\",\"folder\":\"$tmp/kits\",\"filter\":\"Pakiet odzyskiwania vantrela\",\"extensions\":[\"json\"],\"suggested\":null,\"overwrite\":null,\"transient\":true}" ] || fail "the second pick_recovery's dialog: $(record 10)"

# 11. open_file with a pipe chosen: the shell reads the file, not the page, and refuses the pipe
#     at once instead of waiting in its open for a writer that never comes.
next_dialog "open_file qsl"
type_path "$tmp/work/reply.qsl"
wait_reply 11
[ "$(reply 11)" = "{\"command\":\"open_file\",\"error\":\"nie można odczytać $tmp/work/reply.qsl: to potok (FIFO), a nie zwykły plik; zapisz dane do pliku i wybierz go\"}" ] || fail "open_file with a pipe: $(reply 11)"
[ "$(record 11)" = "{\"kind\":\"open\",\"title\":\"Plik QSL od korespondenta\",\"folder\":\"$docs\",\"filter\":\"Plik QSL od korespondenta\",\"extensions\":[\"qsl\",\"json\"],\"suggested\":null,\"overwrite\":null,\"transient\":true}" ] || fail "open_file qsl's dialog: $(record 11)"

# 12. open_file with a program file: its name and text.
next_dialog "open_file program"
type_path "$docs/club.yaml"
wait_reply 12
[ "$(reply 12)" = '{"command":"open_file","reply":{"name":"club.yaml","text":"id: club\n"}}' ] || fail "open_file with a file: $(reply 12)"
[ "$(record 12)" = "{\"kind\":\"open\",\"title\":\"Plik programu (.yaml lub .json)\",\"folder\":\"$docs\",\"filter\":\"Plik programu (.yaml lub .json)\",\"extensions\":[\"yaml\",\"yml\",\"json\"],\"suggested\":null,\"overwrite\":null,\"transient\":true}" ] || fail "open_file program's dialog: $(record 12)"

for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid" || fail "the harness ended with status $?"
pid=""
echo "dialogs end-to-end: passed"
