#!/usr/bin/env bash
# The udev rule read as udev reads it, against a table of devices: which ones it takes (the
# bridges the units use, CDC ACM units) and what it gives them (the seat's user, no modem
# probing, the group for systems without logind, stable links). Usage: udev_rule_test.sh RULES
set -euo pipefail
rules=$1
fail() { echo "udev rule: $*" >&2; exit 1; }
[ -f "$rules" ] || fail "no file $rules"

# A device is taken when a line that matches its vendor and product (or, for CDC ACM, its
# kernel name and driver) sets the marker the rest of the rule acts on.
takes() {  # vendor product
  local line
  while IFS= read -r line; do
    [[ $line == *'ENV{VELMIR_SERIAL}="1"'* ]] || continue
    [[ $line =~ ATTRS\{idVendor\}==\"([^\"]*)\" ]] || continue
    [ "${BASH_REMATCH[1]}" = "$1" ] || continue
    [[ $line =~ ATTRS\{idProduct\}==\"([^\"]*)\" ]] || continue
    local products="|${BASH_REMATCH[1]}|"
    [[ $products == *"|$2|"* ]] && return 0
  done <"$rules"
  return 1
}

#      vendor product  taken  what
table="0403   6001     yes    FTDI FT232R
0403   6015     yes    FTDI FT-X
10c4   ea60     yes    CP210x
1a86   7523     yes    CH340
1a86   55d3     yes    CH343 (ttyCH343USB*)
1a86   55d4     yes    CH9102
067b   2303     yes    PL2303
046d   c52b     no     a receiver that is no serial bridge
1a86   e041     no     a WCH device that is no serial bridge"
while read -r vendor product taken what; do
  if takes "$vendor" "$product"; then got=yes; else got=no; fi
  [ "$got" = "$taken" ] || fail "$what ($vendor:$product): taken=$got, expected $taken"
done <<<"$table"

grep -qE '^KERNEL=="ttyACM\[0-9\]\*", DRIVERS=="cdc_acm", ENV\{VELMIR_SERIAL\}="1"$' "$rules" ||
  fail "CDC ACM units are not taken"

# Only taken terminals get anything, and never on removal.
grep -qx 'ACTION=="remove", GOTO="velmir_serial_end"' "$rules" || fail "acts on removal"
grep -qx 'SUBSYSTEM!="tty", GOTO="velmir_serial_end"' "$rules" || fail "acts on other subsystems"
grep -qx 'ENV{VELMIR_SERIAL}!="1", GOTO="velmir_serial_end"' "$rules" ||
  fail "acts on terminals it does not take"
grep -qx 'LABEL="velmir_serial_end"' "$rules" || fail "no end label"

grep -q 'GROUP="dialout", MODE="0660", TAG+="uaccess", ENV{ID_MM_DEVICE_IGNORE}="1"' "$rules" ||
  fail "taken terminals are not given to the seat's user and kept from ModemManager"
grep -q 'OPTIONS+="string_escape=replace"' "$rules" || fail "names from the device are not escaped"
grep -q 'SYMLINK+="velmir/by-serial/$env{ID_SERIAL_SHORT}"' "$rules" || fail "no by-serial link"
grep -q 'SYMLINK+="velmir/by-path/$env{ID_PATH}"' "$rules" || fail "no by-path link"
# A link by serial number only for a device that has one.
while IFS= read -r line; do
  [[ $line != "#"* && $line == *by-serial* && $line != *'ENV{ID_SERIAL_SHORT}=="?*"'* ]] &&
    fail "a by-serial link without a serial number: $line"
done <"$rules"
# uaccess is applied by 73-seat-late, ModemManager reads its flag in 77-mm-*: run before both.
case $(basename "$rules") in
  [0-6]*) ;;
  *) fail "the rule sorts after the rules that read what it sets" ;;
esac
echo "udev rule: all checks passed"
