#!/usr/bin/env bash
# make run: builds the hub, starts localcloud with the demo account and the hub under Wine,
# signed in to the demo account (SIGNED_OUT=1: at the sign-in screen instead).
# With a display (DISPLAY set) the window appears there; without one an Xvfb display is started
# and a screenshot lands in build/run/hub.png. Runs until Ctrl+C (or RUN_SECONDS), then stops
# the hub, localcloud and the display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/build.sh" win >/dev/null

run=$root/build/run
mkdir -p "$run"
export WINEPREFIX=$root/build/wineprefix WINEDEBUG=-all
hub_pid="" cloud_pid="" xvfb_pid=""
linked=()  # dosdevices links this run made

cleanup() {
  trap - INT TERM EXIT
  echo
  echo "stopping..."
  if [[ -n "$hub_pid" ]] && kill -0 "$hub_pid" 2>/dev/null; then
    # The tray's Exit: the hub saves and shuts down in order.
    timeout 10 wine "$root/build/win/post_message.exe" TovixCloudNativeMainWndV400 0x111 2108 >/dev/null 2>&1 || true
    for _ in $(seq 50); do kill -0 "$hub_pid" 2>/dev/null || break; sleep 0.2; done
    kill "$hub_pid" 2>/dev/null || true
  fi
  if [[ -n "$cloud_pid" ]]; then
    kill -TERM "$cloud_pid" 2>/dev/null || true
    wait "$cloud_pid" 2>/dev/null || true
  fi
  for link in "${linked[@]}"; do rm -f "$link"; done
  wineserver -k >/dev/null 2>&1 || true
  rm -f "$run/display"
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  echo "stopped."
}
trap cleanup INT TERM EXIT

# The support tool and the mover localcloud hands out: signed stand-ins the build makes (they
# start, and end at once).
downloads=$run/downloads
mkdir -p "$downloads"
if [[ -f "$root/build/win/signed/started_signed.exe" ]]; then
  cp "$root/build/win/signed/started_signed.exe" "$downloads/Tovix-Support.exe"
  cp "$root/build/win/signed/started_signed.exe" "$downloads/Tovix-PC-Mover.exe"
fi

# localcloud with the demo account, on a free port.
python3 "$root/localcloud/server.py" --data "$run/cloud" --port 0 --seed demo --test-api --downloads "$downloads" \
  >"$run/localcloud.log" 2>&1 &
cloud_pid=$!
for _ in $(seq 100); do grep -q '^demo account:' "$run/localcloud.log" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$run/localcloud.log" | head -n 1)
demo=$(grep '^demo account:' "$run/localcloud.log" | head -n 1)
[[ -n "$url" ]] || { echo "localcloud did not start; see $run/localcloud.log" >&2; exit 1; }

# A display: the user's, or our own Xvfb.
headless=0
if [[ -z "${DISPLAY:-}" ]]; then
  headless=1
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
  rm -f "$fifo"
  export DISPLAY=:$number
fi
echo "$DISPLAY" >"$run/display"  # tools/hub-command runs its verbs here
"$root/tools/wine-session" prefix
# Something for "Backup Now" to send: the prefix's own Documents folder (never the home folder).
documents=$WINEPREFIX/drive_c/users/$(id -un)/Documents
if [[ -d "$documents" && ! -L "$documents" && ! -e "$documents/Backup me.txt" ]]; then
  printf 'This file is backed up to /PC Backups/<computer>/Documents.\r\n' >"$documents/Backup me.txt"
fi

# The hub's data folder, pointed at localcloud and signed in to the demo account unless
# SIGNED_OUT=1 (other settings are kept between runs).
data=$run/hub-data
mkdir -p "$data"
token=$(sed -n 's/^demo account:.* token: \(tvcl_[^ ]*\).*/\1/p' "$run/localcloud.log" | head -n 1)
signed_out=${SIGNED_OUT:-0}
python3 - "$data/config.json" "$url" "$token" "$signed_out" <<'PY'
import json, sys, urllib.request
path, url, token, signed_out = sys.argv[1:5]
try:
    with open(path, encoding="utf-8-sig") as f:
        config = json.load(f)
    if not isinstance(config, dict):
        config = {}
except (OSError, ValueError):
    config = {}
config["server_url"] = url
if signed_out == "1" or not token:
    for key in ("sync_token", "account_uid"):
        config.pop(key, None)
else:
    config["sync_token"] = token
    # The account as a sign-in would have recorded it: the local drive binds its folder to it.
    with urllib.request.urlopen(url + "/_test/accounts", timeout=10) as answer:
        for account in json.load(answer)["accounts"]:
            if token in account.get("tokens", []):
                config["account_uid"] = account["account_uid"]
                config["customer_email"] = account["email"]
                config["holder_name"] = account.get("holder_name", "")
with open(path, "w", encoding="utf-8", newline="\r\n") as f:
    json.dump(config, f, indent=2)
    f.write("\n")
PY
# A token left in the registry by an earlier run would sign a signed-out start in.
[[ "$signed_out" == 1 ]] && timeout 20 wine reg delete 'HKCU\Software\Tovix\Cloud' /v SyncToken /f >/dev/null 2>&1 || true

# Under Wine a drive letter works only through a link in dosdevices, which only a Linux process
# can make: links left by earlier runs go now, and the letter the hub maps is linked as it comes.
dosdevices=$WINEPREFIX/dosdevices
for link in "$dosdevices"/[d-z]:; do
  [[ -L "$link" && "$(readlink "$link")" == *"/Tovix Cloud"* ]] && rm -f "$link"
done
link_hub_drive() {
  local letter target path link
  while read -r letter target; do
    [[ "$target" == '\??\C:\'* && "$target" == *'\Tovix Cloud'* ]] || continue
    path=$WINEPREFIX/drive_c/$(printf '%s' "${target#\\??\\C:\\}" | tr '\\' '/')
    link=$dosdevices/$(printf '%s' "${letter%:}" | tr 'A-Z' 'a-z'):
    [[ -d "$path" && "$(readlink "$link" 2>/dev/null)" != "$path" ]] || continue
    rm -f "$link"
    ln -s "$path" "$link" && linked+=("$link") && echo "linked ${letter} to $path"
  done < <(timeout 10 wine "$root/build/win/dos_devices.exe" 2>/dev/null | tr -d '\r')
}

TOVIX_HUB_DATA_DIR="Z:${data//\//\\}" wine "$root/build/bin/TovixCloud.exe" >"$run/hub.log" 2>&1 &
hub_pid=$!
window=$("$root/tools/hub-window" 20) || { echo "the hub's window did not appear; see $run/hub.log" >&2; exit 1; }

echo "localcloud:  $url   (log: build/run/localcloud.log)"
echo "${demo}"
echo "hub data:    build/run/hub-data   (config.json points at localcloud)"
if ((headless)); then
  sleep 2  # let the first paint finish
  import -window "$window" "$run/hub.png"
  echo "screenshot:  build/run/hub.png   (display $DISPLAY)"
fi
if [[ "$signed_out" == 1 ]]; then
  echo "Signed out: sign in with jamie.carter@example.com; the 6-digit code appears in"
  echo "build/run/localcloud.log as 'code for jamie.carter@example.com: 123456'."
else
  echo "Signed in to the demo account (SIGNED_OUT=1 make run starts at the sign-in screen)."
fi
echo "Press Ctrl+C to stop."

end=$(( ${RUN_SECONDS:-0} > 0 ? SECONDS + RUN_SECONDS : 0 ))
while kill -0 "$hub_pid" 2>/dev/null; do
  if ((end > 0 && SECONDS >= end)); then break; fi
  link_hub_drive
  sleep 1
done
