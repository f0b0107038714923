#!/usr/bin/env bash
# check_screens.sh XML: the hub's interface in the light and the dark palette at 96 and 144 DPI:
# the sign-in screen and every tab, saved under build/screens/ for a reviewer. Each picture is
# taken once the window shows what is wanted: the tab's own navigation or selector button drawn
# selected (only that tab does so) and painted text in the tab's card, so a tab that never
# switched or a blank card fails. Also checks that the palette follows Windows' app theme live.
# Runs inside the test run's Wine session.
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
probe=$root/build/win/control_rect.exe
hub=$root/build/bin/TovixCloud.exe
class=TovixCloudNativeMainWndV400
data=$(mktemp -d)
profile=$data/profile  # the sync roots the signed-in hub makes and maps go here, and are unmapped after
mkdir -p "$profile"
personalize='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
cleanup() {
  timeout 20 wine "$root/build/win/unmap_under.exe" "Z:${profile//\//\\}" >/dev/null 2>&1
  rm -rf "$data"
  timeout 20 wine reg delete "HKCU\\Control Panel\\Desktop" /v LogPixels /f >/dev/null 2>&1
}
trap cleanup EXIT

reg() { timeout 20 wine reg "$@" >/dev/null 2>&1; }
send() { timeout 10 wine "$post" "$@" >/dev/null 2>&1; }
pixel() {  # file x y -> "r,g,b"
  convert "$1" -format '%[fx:int(255*p{'"$2"','"$3"'}.r)],%[fx:int(255*p{'"$2"','"$3"'}.g)],%[fx:int(255*p{'"$2"','"$3"'}.b)]' info: 2>/dev/null
}
cases=()
hub_pid="" window=""

start_hub() {  # config-json
  printf '%s' "$1" >"$data/config.json"
  # A token left in the registry would sign a signed-out start in.
  reg delete 'HKCU\Software\Tovix\Cloud' /v SyncToken /f
  TOVIX_HUB_DATA_DIR="Z:${data//\//\\}" TOVIX_HUB_PROFILE_DIR="Z:${profile//\//\\}" \
    timeout 120 wine "$hub" >/dev/null 2>&1 &
  hub_pid=$!
  window=$("$tools/hub-window" 20)
}

stop_hub() {
  send "$class" 0x111 2108
  wait "$hub_pid" 2>/dev/null
}

# pixel_when FILE X Y WANT: saves the window until the pixel shows WANT (at most 10 s); prints
# the pixel's last value.
pixel_when() {
  local got=""
  for _ in $(seq 40); do
    import -window "$window" "$1" 2>/dev/null && got=$(pixel "$1" "$2" "$3")
    [[ "$got" == "$4" ]] && break
    sleep 0.25
  done
  echo "$got"
}

# Share of the pixels of a region that differ from a colour: "file x y w h r,g,b" -> 0..1.
other_than() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -fill black -opaque "rgb($6)" -fill white +opaque black \
    -format '%[fx:mean]' info: 2>/dev/null
}

# capture NAME WANT_BACKGROUND WANT_CARD CARD_X CARD_Y: saves the window once two pixels show
# what is wanted (waiting up to 10 s for it) and records the result.
capture() {
  local file=$screens/$1.png
  if [[ -z "$window" ]]; then
    cases+=("$1|failed|no window")
    return
  fi
  local height background card
  for _ in $(seq 40); do
    import -window "$window" "$file" 2>/dev/null || { sleep 0.25; continue; }
    height=$(identify -format '%h' "$file")
    background=$(pixel "$file" 3 $((height / 2)))
    card=$(pixel "$file" "$4" "$5")
    [[ "$background" == "$2" && "$card" == "$3" ]] && break
    sleep 0.25
  done
  if [[ "$background" == "$2" && "$card" == "$3" ]]; then
    cases+=("$1|passed|")
  else
    cases+=("$1|failed|background $background (want $2), card $card (want $3)")
    echo "$1: background $background (want $2), card $card (want $3)"
  fi
}

# capture_tab NAME SELECTED_ID TEXT_Y CARD_RGB SELECTED_RGB: after the tab's command, waits (up to
# 10 s) until the tab's own button SELECTED_ID is drawn selected and the card carries painted
# text in a strip at TEXT_Y (unscaled) from x = 254, then saves the picture.
capture_tab() {
  local name=$1 id=$2 text_y=$3 cardc=$4 want=$5 file=$screens/$1.png
  if [[ -z "$window" ]]; then
    cases+=("$name|failed|no window")
    return
  fi
  local rect selected="" ink=0 ok=""
  for _ in $(seq 40); do
    if rect=$(timeout 10 wine "$probe" "$class" "$id" 2>/dev/null | tr -d '\r') && [[ -n "$rect" ]]; then
      read -r left top _ bottom <<<"$rect"
      import -window "$window" "$file" 2>/dev/null || { sleep 0.25; continue; }
      selected=$(pixel "$file" $((left + 8)) $(((top + bottom) / 2)))
      ink=$(other_than "$file" $((254 * s / 100)) $((text_y * s / 100)) $((300 * s / 100)) $((20 * s / 100)) "$cardc")
      if [[ "$selected" == "$want" ]] && awk "BEGIN {exit !($ink > 0.01)}"; then
        ok=1
        break
      fi
    fi
    sleep 0.25
  done
  if [[ -n "$ok" ]]; then
    cases+=("$name|passed|")
  else
    cases+=("$name|failed|button $id: $selected (want $want), painted share of the card strip $ink")
    echo "$name: button $id: $selected (want $want), painted share of the card strip $ink"
  fi
}

signed_out='{"server_url":"http://127.0.0.1:9"}'
signed_in='{"server_url":"http://127.0.0.1:9","sync_token":"tvcl_screens","customer_email":"jamie.carter@example.com","holder_name":"Jamie Carter","custom_backup_folders":["D:\\Projects\\Client Work","E:\\Photos"]}'
# With localcloud (ctest runs this through tools/with-localcloud), the signed-in pictures show an
# account with a paid plan, two payments, some storage used and a second vault to switch to.
cloud=${TOVIX_LOCALCLOUD_URL:-}
if [[ -n "$cloud" ]]; then
  api() { curl -sf -H 'Content-Type: application/json' -d "$2" "$cloud/_test/$1"; }
  token=$(api accounts '{"email":"jamie.carter@example.com","name":"Jamie Carter"}' |
          python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])' 2>/dev/null)
  if [[ -n "$token" ]]; then
    api billing '{"email":"jamie.carter@example.com","plan_code":"cloud_500","paid":true,"billing_interval":"monthly"}' >/dev/null
    api payments '{"email":"jamie.carter@example.com","plan_code":"cloud_500","paid_at":1762000000}' >/dev/null
    api payments '{"email":"jamie.carter@example.com","plan_code":"cloud_500","paid_at":1764600000}' >/dev/null
    api vault_links '{"email":"jamie.carter@example.com","linked_email":"carter.family@example.com","linked_name":"Carter Family"}' >/dev/null
    api files "{\"token\":\"$token\",\"rel_path\":\"/Notes/welcome.txt\",\"content_b64\":\"$(printf 'Welcome to Tovix Cloud' | base64)\"}" >/dev/null
    signed_in='{"server_url":"'"$cloud"'","sync_token":"'"$token"'","customer_email":"jamie.carter@example.com","holder_name":"Jamie Carter","custom_backup_folders":["D:\\Projects\\Client Work","E:\\Photos"]}'
  fi
fi
# tab:command:selected button:y of a strip of painted text in its card (at 96 DPI)
tabs=("0:1204:1227:files" "1:1228:1228:photos" "2:1206:1206:backup" "3:1224:1224:shield"
      "4:1225:1225:support" "5:1229:1229:recycle-bin" "6:1435:1435:billing" "7:1209:1434:account")

for dpi in 96 144; do
  s=$((dpi * 100 / 96))
  for theme in light dark; do
    if [[ $theme == light ]]; then
      bg="248,250,253" cardc="255,255,255" chosen="211,227,253"
    else
      bg="19,19,20" cardc="30,31,32" chosen="8,66,160"
    fi
    reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
    reg add 'HKCU\Software\Tovix\Cloud' /v ThemeMode /d "$theme" /f

    start_hub "$signed_out"
    if [[ -n "$window" ]]; then
      width=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
      height=$(xwininfo -id "$window" | awk '/Height:/ {print $2}')
      card_top=$(( (height - 548 * s / 100) / 2 ))
      ((card_top < 10 * s / 100)) && card_top=$((10 * s / 100))
      capture "sign-in-$theme-$dpi" "$bg" "$cardc" $((width / 2)) $((card_top + 85 * s / 100))
    else
      cases+=("sign-in-$theme-$dpi|failed|no window")
    fi
    stop_hub

    start_hub "$signed_in"
    for entry in "${tabs[@]}"; do
      IFS=: read -r tab command selected name <<<"$entry"
      send "$class" 0x111 "$command"
      height=$(xwininfo -id "$window" | awk '/Height:/ {print $2}')
      case $tab in
        0|1|5) text_y=$(( (height * 100 / s) - 34 - 28 )) ;;  # the tip line at the card's foot
        6|7) text_y=146 ;;                                     # the plan name, the card title
        *) text_y=108 ;;                                       # the card title
      esac
      capture_tab "tab-$name-$theme-$dpi" "$selected" "$text_y" "$cardc" "$chosen"
    done
    # The shield paused (the pause button), then resumed for the next pictures.
    send "$class" 0x111 1224
    send "$class" 0x111 1504
    capture_tab "tab-shield-paused-$theme-$dpi" 1224 108 "$cardc" "$chosen"
    send "$class" 0x111 1504
    # The tray menu, opened as a right-click on the notification icon does (WM_APP+10).
    send "$class" 0x800A 1 0x0205
    menu=""
    for _ in $(seq 40); do
      timeout 10 wine "$post" '#32768' 0 >/dev/null 2>&1 && { menu=1; break; }
      sleep 0.25
    done
    if [[ -n "$menu" ]]; then
      sleep 0.3  # the menu window exists before it is drawn
      import -window root "$screens/tray-menu-$theme-$dpi.png"
      cases+=("tray-menu-$theme-$dpi|passed|")
    else
      cases+=("tray-menu-$theme-$dpi|failed|no menu opened")
      echo "tray-menu-$theme-$dpi: no menu opened"
    fi
    send "$class" 0x001F  # WM_CANCELMODE closes the menu
    stop_hub
  done
done

# Following Windows: the palette switches live when the system's app theme changes.
reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f
reg add 'HKCU\Software\Tovix\Cloud' /v ThemeMode /d system /f
reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d 1 /f
start_hub "$signed_out"
if [[ -n "$window" ]]; then
  before=$(pixel_when "$screens/follows-windows-light.png" 3 300 "248,250,253")
  reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d 0 /f
  send --send "$class" 0x001A 0 0  # WM_SETTINGCHANGE can only be sent
  after=$(pixel_when "$screens/follows-windows-dark.png" 3 300 "19,19,20")
  if [[ "$before" == "248,250,253" && "$after" == "19,19,20" ]]; then
    cases+=("follows-windows|passed|")
  else
    cases+=("follows-windows|failed|before $before, after $after")
    echo "follows-windows: before $before (want 248,250,253), after $after (want 19,19,20)"
  fi
else
  cases+=("follows-windows|failed|no window")
fi
stop_hub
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
