#!/usr/bin/env bash
# Checks the Windows installer on Debian 12 with Wine: a first session on the real Windows program.
#
#   1. installs the setup silently (/S) into a fresh Wine prefix, under Xvfb;
#   2. starts the program from the installed launcher (which starts the bundled server, as the
#      shortcuts do), in a Wine desktop window;
#   3. with the keyboard, as a person would: registers the first administrator, logs in, adds a member
#      with a passport photograph, records a share, writes the member's shares statement and exports
#      the shares register;
#   4. takes a screenshot of the program's window (docs/screenshots/windows-shares.png);
#   5. checks what was stored, in the database (python3-pymongo on the Windows server) and in the files
#      written in the working folder under the user's application data (the photograph's copy, the PDF
#      statement read with pdftotext, the CSV export, account_seq.json); then the installed program's
#      own command line backs the books up and verifies the backup, which must hold what was entered;
#   6. closes the program and checks that the launcher stopped the server with it.
#
# Usage: scripts/check-windows.sh [setup.exe]   (default: the newest build-windows/kivora-finance-*-setup.exe)
#
# It needs 127.0.0.1:27017 free (the launcher starts the server there). The Wine prefix and a picture
# of every step are kept in the folder it prints when a step fails, or with KIVORA_KEEP=1.
#
# Environment:
#   KIVORA_WINDOWS_OUT         where the installer was built (default: build-windows)
#   KIVORA_WINDOWS_SCREENSHOT  the screenshot to write (default: docs/screenshots/windows-shares.png)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

OUT="${KIVORA_WINDOWS_OUT:-build-windows}"
SETUP="${1:-$(find "$OUT" -maxdepth 1 -name 'kivora-finance-*-setup.exe' -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -n 1 | cut -d' ' -f2-)}"
SCREENSHOT="${KIVORA_WINDOWS_SCREENSHOT:-docs/screenshots/windows-shares.png}"
PATIENCE=120 # seconds for anything that should happen; nothing waits this long when things go right

STARTED=$SECONDS
log() { printf '[check-windows %4ds] %s\n' "$((SECONDS - STARTED))" "$*"; }
die() {
    printf '[check-windows] FAILED: %s\n' "$*" >&2
    [[ -z ${WORK:-} ]] || printf '[check-windows] the Wine prefix and step pictures are in %s\n' "$WORK" >&2
    KEEP=1
    exit 1
}

[[ -n $SETUP && -f $SETUP ]] || die "no installer (run scripts/build-windows.sh first, or name the setup.exe)"
SETUP="$(realpath "$SETUP")"

# --- what it needs --------------------------------------------------------------------------------

PACKAGES=(wine64 xvfb xauth xdotool imagemagick python3-pymongo poppler-utils)
missing=()
for pkg in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qx installed || missing+=("$pkg")
done
if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    SUDO=()
    [[ $(id -u) -eq 0 ]] || SUDO=(sudo)
    "${SUDO[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# shellcheck source=scripts/lib/dbserver.sh
source "$ROOT/scripts/lib/dbserver.sh" # port_answers
port_free() { ! port_answers 127.0.0.1 "$1"; }
if port_answers 127.0.0.1 27017; then
    die "something already answers on 127.0.0.1:27017; the check needs the port for the bundled server"
fi

# --- a fresh Wine prefix on a display of its own --------------------------------------------------

WORK="$(mktemp -d "${TMPDIR:-/tmp}/kivora-wine.XXXXXX")"
STEPS="$WORK/steps"
mkdir -p "$STEPS"
export WINEPREFIX="$WORK/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
KEEP="${KIVORA_KEEP:-}"

display=90
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do
    display=$((display + 1))
done
export DISPLAY=":$display"
Xvfb "$DISPLAY" -screen 0 1280x860x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
APP_PID=""

cleanup() {
    local status=$?
    [[ -z $APP_PID ]] || kill "$APP_PID" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    if [[ $status -eq 0 && -z $KEEP ]]; then
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT

wait_for() { # description, seconds, command...
    local what=$1 seconds=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || die "waited ${seconds}s for $what"
        sleep 0.2
    done
}
wait_for "the X server" 30 test -e "/tmp/.X11-unix/X$display"

log "making a Wine prefix in $WINEPREFIX"
wineboot --init >"$WORK/wineboot.log" 2>&1
wineserver -w
# Wine's own TrueType fonts stand in for Windows' (Tahoma for text, Marlett for the title-bar buttons);
# Debian's Wine does not look for them in /usr/share/wine/fonts, and without them draws bitmap fonts.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true

# --- 1. the silent installation -------------------------------------------------------------------

log "installing $(basename "$SETUP") silently"
wine "$SETUP" /S >"$WORK/setup.log" 2>&1 || die "the setup ended with status $?"
wineserver -w
INSTALLED="$WINEPREFIX/drive_c/Program Files/Kivora Finance"
for file in kivora-finance.exe kivora-finance-launcher.exe kivora-dbserver.exe uninstall.exe \
    Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll imageformats/qjpeg.dll imageformats/qtiff.dll \
    assets/logo.png assets/profile.jpg; do
    [[ -f $INSTALLED/$file ]] || die "the installation has no $file"
done
[[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kivora Finance.lnk" ]] ||
    die "no Start-menu shortcut"
[[ -f "$WINEPREFIX/drive_c/users/Public/Desktop/Kivora Finance.lnk" ]] || die "no desktop shortcut"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KivoraFinance' /v UninstallString \
    >/dev/null 2>&1 || die "the uninstaller is not registered"
log "PASS installed: program, launcher, server, Qt DLLs and plugins, pictures, shortcuts, uninstaller"

APPDATA_WIN="$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')"
WORKDIR="$(winepath -u "$APPDATA_WIN" 2>/dev/null)/Kivora Finance"

# The person's own photograph, somewhere on their disk: a scanner's TIFF, which only the TIFF plugin
# (qtiff.dll, from qtimageformats) reads.
PHOTO="$WINEPREFIX/drive_c/users/Public/grace-passport.tif"
convert -size 240x300 xc:'#c9ddf0' \
    -fill '#2f3e5c' -draw 'ellipse 120 300 100 95 180 360' \
    -fill '#6b452e' -draw 'ellipse 120 130 52 64 0 360' \
    -fill '#1d1410' -draw 'ellipse 120 95 54 36 180 360' "$PHOTO"
PHOTO_PATH='C:/users/Public/grace-passport.tif'

# --- 2. the program, started as the shortcuts start it --------------------------------------------

log "starting the launcher in a Wine desktop"
wine explorer /desktop=kivora,1100x760 'C:\Program Files\Kivora Finance\kivora-finance-launcher.exe' \
    >"$WORK/program.log" 2>&1 &
APP_PID=$!

window_named() { { xdotool search --name "$1" 2>/dev/null || true; } | head -n 1; }
has_window() { [[ -n $(window_named "$1") ]]; }
no_window() { [[ -z $(window_named "$1") ]]; }
wait_for "the program's window" "$PATIENCE" has_window '^Kivora Finance$'
wait_for "the bundled server on 127.0.0.1:27017" "$PATIENCE" port_answers 127.0.0.1 27017
DESKTOP="$(window_named 'Wine desktop')"
log "PASS the launcher started the bundled server and the program"

# --- 3. the session, with the keyboard ------------------------------------------------------------

step=0
picture() { # a picture of the whole Wine desktop after each step, for when one goes wrong
    step=$((step + 1))
    import -window root -crop 1100x760+0+0 "$STEPS/$(printf '%02d' "$step")-$1.png" 2>/dev/null || true
}
keys() { xdotool key --delay 120 "$@"; }
type_text() { xdotool type --delay 60 "$1"; }
tabs() {
    local i
    for ((i = 0; i < $1; i++)); do keys Tab; done
}
# A message box with this title opens; the person reads it and presses Enter for OK.
acknowledge() {
    wait_for "the \"$1\" message" "$PATIENCE" has_window "^$1\$"
    sleep 0.5
    picture "$(tr ' ' - <<<"$1")"
    keys Return
    wait_for "the \"$1\" message to close" "$PATIENCE" no_window "^$1\$"
}
await() { # a dialog with this title is open and has the keyboard
    wait_for "the \"$1\" dialog" "$PATIENCE" has_window "^$1\$"
    sleep 0.7
}
settle() { sleep "${1:-0.7}"; }

xdotool windowfocus "$DESKTOP" 2>/dev/null || true
settle 8 # the window is there before the program takes keys

# The keystrokes of the session, step by step.
# shellcheck source=scripts/windows/session.sh
source "$ROOT/scripts/windows/session.sh"
run_session

# --- 4. the screenshot ----------------------------------------------------------------------------

mkdir -p "$(dirname "$SCREENSHOT")"
MAIN="$(window_named '^Kivora Finance$')"
# The window as Windows draws it, frame and title bar included (the Wine desktop has no X window manager).
import -window "$MAIN" "$SCREENSHOT"
picture done
log "screenshot: $SCREENSHOT"

# --- 5. what was stored ---------------------------------------------------------------------------

log "checking the database and the files written in $WORKDIR"
/usr/bin/python3 - "$WORKDIR" <<'EOF' || die "the stored records or the files written are not as entered"
import json, os, re, subprocess, sys
from pymongo import MongoClient

workdir = sys.argv[1]
db = MongoClient("mongodb://127.0.0.1:27017", serverSelectionTimeoutMS=10000)["kivora-finance"]
failures = []

def expect(what, ok):
    print(("  PASS " if ok else "  FAIL ") + what)
    if not ok:
        failures.append(what)

users = list(db.users.find())
expect("one user, the administrator mwambui, password stored as a bcrypt hash",
       len(users) == 1 and users[0].get("username") == "mwambui" and users[0].get("role") == "Admin"
       and str(users[0].get("password", "")).startswith("$2"))

members = list(db.members.find())
expect("one member, Grace Wanjiku", len(members) == 1)
member = members[0] if members else {}
personal = member.get("personal", {})
account = member.get("account", {})
expect("her details as entered",
       personal.get("fullname") == "Grace Wanjiku" and personal.get("kra-pin") == "A012345678Z"
       and personal.get("id-number") == "23456789" and personal.get("occupation") == "Teacher")
expect("account number 000001 of a shares account",
       account.get("account-number") == "000001" and account.get("account-type") == "Shares")
passport = personal.get("passport", "")
expect("the photograph copied into uploads (" + passport + ")",
       re.fullmatch(r"uploads/A012345678Z_\d+\.tif", passport) is not None
       and os.path.getsize(os.path.join(workdir, passport)) > 0)

shares = list(db.shares.find())
expect("one share of 5000 for her", len(shares) == 1 and shares[0].get("amount") == 5000
       and shares[0].get("account-number") == "000001")

sequence = json.load(open(os.path.join(workdir, "account_seq.json")))
expect("account_seq.json remembers 000001", sequence == {"last_account_number": "000001"})

folder = os.path.join(workdir, "reports", "shares")
pdfs = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
expect("one shares statement " + ", ".join(pdfs),
       len(pdfs) == 1 and re.fullmatch(r"Grace Wanjiku_shares_statement_\d{8}_\d{6}\.pdf", pdfs[0]) is not None)
if pdfs:
    text = " ".join(subprocess.run(["pdftotext", "-layout", os.path.join(folder, pdfs[0]), "-"],
                                   capture_output=True, text=True).stdout.split())
    expect("the statement names her, her account and the share",
           all(part in text for part in ["SHARES STATEMENT", "Member Name: Grace Wanjiku", "Member Account: 000001",
                                         "05-03-2024 5000.00", "TOTAL 5000.00"]))

csv = open(os.path.join(workdir, "shares.csv"), "rb").read() if os.path.exists(os.path.join(workdir, "shares.csv")) else b""
expect("shares.csv holds the header and her share",
       csv == b"Member,A/C No.,A/C Type,Phone,ID No,\nGrace Wanjiku,000001,Shares,+254712000101,23456789\n")

logs = [(l.get("title"), l.get("status")) for l in db.logs.find()]
expect("the activity log has the login and the member's adding",
       ("User Login", "SUCCESS") in logs and ("Member Adding", "SUCCESS") in logs)
sys.exit(1 if failures else 0)
EOF
log "PASS the database and the files hold what was entered"

# The program's own tools, the Windows build's command line, read the same books: a backup of the
# database and the pictures, then its verification, which counts what the backup holds.
log "backing up and verifying with the program's own command line"
PROGRAM='C:\Program Files\Kivora Finance\kivora-finance.exe'
backup_out="$(cd "$WORKDIR" && wine "$PROGRAM" --backup 'C:\users\Public\backups' 2>"$WORK/backup.log" | tr -d '\r')" ||
    die "the backup ended with an error: $(tail -n 3 "$WORK/backup.log")"
backup_file="$(sed -n 's/ ([0-9]* bytes)$//p' <<<"$backup_out" | head -n 1)"
[[ -n $backup_file ]] || die "the backup named no file: $backup_out"
verify_out="$(cd "$WORKDIR" && wine "$PROGRAM" --verify "$backup_file" 2>"$WORK/verify.log" | tr -d '\r')" ||
    die "the backup does not verify: $(tail -n 3 "$WORK/verify.log")"
printf '%s\n' "$verify_out" | sed 's/^/  /'
count_of() { awk -v name="$1" '$1 == name { print $2 }' <<<"$verify_out"; }
for expected in users:1 members:1 shares:1 pictures:1; do
    [[ $(count_of "${expected%%:*}") == "${expected##*:}" ]] ||
        die "the verified backup holds $(count_of "${expected%%:*}") ${expected%%:*}, not ${expected##*:}"
done
[[ $(count_of logs) -ge 2 ]] || die "the verified backup holds $(count_of logs) log entries"
log "PASS the Windows program's backup of the books verifies: 1 user, 1 member, 1 share, 1 picture"

# --- 6. the end of the session --------------------------------------------------------------------

log "closing the program"
keys alt+F4
wait_for "the program to end" "$PATIENCE" no_window '^Kivora Finance$'
wait_for "the launcher to stop the server" "$PATIENCE" port_free 27017
[[ -s "$WORKDIR/data/journal-0.log" ]] || die "the server's journal is not in the working folder"
log "PASS the server stopped with the program; its data stays in the working folder"
log "all steps passed in $((SECONDS - STARTED))s"
