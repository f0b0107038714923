#!/usr/bin/env bash
# check_screens.sh XML: the main window in the light and the dark palette at 96 and 144 DPI.
# Each picture is saved under build/screens/ for a reviewer, and a few pixels are compared with
# the palette, so a blank or black picture fails. Runs inside the test run's Wine session.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
xml=$1
tools=$root/tools
screens=$root/build/screens
mkdir -p "$screens"
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all
if [[ -z "${DISPLAY:-}" && -f "$root/build/wine-session.env" ]]; then
  # shellcheck disable=SC1091
  . "$root/build/wine-session.env"
  export DISPLAY
fi
post=$root/build/win/post_message.exe
hub=$root/build/bin/TovixCloud.exe
data=$(mktemp -d)
trap 'rm -rf "$data"; timeout 20 wine reg delete "HKCU\\Control Panel\\Desktop" /v LogPixels /f >/dev/null 2>&1' EXIT

reg() { timeout 20 wine reg "$@" >/dev/null 2>&1; }
pixel() {  # file x y -> "r,g,b"
  convert "$1" -format '%[fx:int(255*p{'"$2"','"$3"'}.r)],%[fx:int(255*p{'"$2"','"$3"'}.g)],%[fx:int(255*p{'"$2"','"$3"'}.b)]' info: 2>/dev/null
}

cases=()
for dpi in 96 144; do
  for theme in light dark; do
    name="main-$theme-$dpi"
    reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
    reg add 'HKCU\Software\Tovix\Cloud' /v ThemeMode /d "$theme" /f
    TOVIX_HUB_DATA_DIR="Z:${data//\//\\}" timeout 60 wine "$hub" --support >/dev/null 2>&1 &
    pid=$!
    window=""
    for _ in $(seq 100); do
      window=$(xwininfo -root -tree 2>/dev/null | grep '"Tovix Hub' | awk '{print $1}' | head -n 1 || true)
      [[ -n "$window" ]] && break
      sleep 0.2
    done
    if [[ -z "$window" ]]; then
      cases+=("$name|failed|no window")
      kill "$pid" 2>/dev/null
      continue
    fi
    sleep 1.5
    import -window "$window" "$screens/$name.png"
    timeout 10 wine "$post" TovixCloudNativeMainWndV400 0x111 2108 >/dev/null 2>&1
    wait "$pid"
    width=$(identify -format '%w' "$screens/$name.png")
    height=$(identify -format '%h' "$screens/$name.png")
    s100=$((dpi * 100 / 96))
    background=$(pixel "$screens/$name.png" 3 $((height / 2)))
    card=$(pixel "$screens/$name.png" $((width - 30 * s100 / 100)) $(((16 + 64 + 16 + 26) * s100 / 100)))
    if [[ $theme == light ]]; then want_bg="248,250,253" want_card="255,255,255"; else want_bg="19,19,20" want_card="30,31,32"; fi
    if [[ "$background" == "$want_bg" && "$card" == "$want_card" ]]; then
      cases+=("$name|passed|")
    else
      cases+=("$name|failed|background $background (want $want_bg), card $card (want $want_card)")
      echo "$name: background $background (want $want_bg), card $card (want $want_card)"
    fi
  done
done
# Following Windows: the palette switches live when the system's app theme changes.
personalize='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f
reg add 'HKCU\Software\Tovix\Cloud' /v ThemeMode /d system /f
reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d 1 /f
TOVIX_HUB_DATA_DIR="Z:${data//\//\\}" timeout 60 wine "$hub" >/dev/null 2>&1 &
pid=$!
window=""
for _ in $(seq 100); do
  window=$(xwininfo -root -tree 2>/dev/null | grep '"Tovix Hub' | awk '{print $1}' | head -n 1 || true)
  [[ -n "$window" ]] && break
  sleep 0.2
done
if [[ -n "$window" ]]; then
  sleep 1.5
  import -window "$window" "$screens/main-follows-windows-light.png"
  before=$(pixel "$screens/main-follows-windows-light.png" 3 300)
  reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d 0 /f
  timeout 10 wine "$post" --send TovixCloudNativeMainWndV400 0x001A 0 0 >/dev/null 2>&1  # WM_SETTINGCHANGE
  sleep 1.5
  import -window "$window" "$screens/main-follows-windows-dark.png"
  after=$(pixel "$screens/main-follows-windows-dark.png" 3 300)
  timeout 10 wine "$post" TovixCloudNativeMainWndV400 0x111 2108 >/dev/null 2>&1
  wait "$pid"
  if [[ "$before" == "248,250,253" && "$after" == "19,19,20" ]]; then
    cases+=("follows-windows|passed|")
  else
    cases+=("follows-windows|failed|before $before, after $after")
    echo "follows-windows: before $before (want 248,250,253), after $after (want 19,19,20)"
  fi
else
  cases+=("follows-windows|failed|no window")
  kill "$pid" 2>/dev/null
fi
reg delete "$personalize" /v AppsUseLightTheme /f
echo "screens saved in build/screens"
python3 - "$tools" "$xml" "${cases[@]}" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import junit
cases = [tuple(c.split("|", 2)) for c in sys.argv[3:]]
junit.write(sys.argv[2], "screens", cases)
sys.exit(1 if not cases or any(s == "failed" for _, s, _ in cases) else 0)
PY
