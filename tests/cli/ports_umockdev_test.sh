#!/usr/bin/env bash
# `velmir-cli ports` on a mocked device tree (umockdev): every USB serial terminal with who it
# is, in name order, whatever its driver calls it; the built-in ttyS0 is not listed.
# Usage: ports_umockdev_test.sh VELMIR_CLI DEVICE_DESCRIPTION
set -euo pipefail
cli=$1
devices=$2
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
# umockdev's library is loaded before the sanitizer's runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
out=$(XDG_RUNTIME_DIR=$runtime umockdev-run -d "$devices" -- "$cli" ports)
expected="ttyACM0  /dev/ttyACM0  USB 0483:5740  serial MT0001  port pci-0000:00:14.0-usb-0:4:1.0  driver cdc_acm
ttyCH343USB0  /dev/ttyCH343USB0  USB 1a86:55d3  serial 5434012345  port pci-0000:00:14.0-usb-0:5:1.0  driver usb_ch343
ttyUSB0  /dev/ttyUSB0  USB 1a86:7523  serial none  port pci-0000:00:14.0-usb-0:2:1.0  driver ch341
ttyUSB1  /dev/ttyUSB1  USB 0403:6001  serial A50285BI  port pci-0000:00:14.0-usb-0:3:1.0  driver ftdi_sio"
if [ "$out" != "$expected" ]; then
  echo "velmir-cli ports said:" >&2
  echo "$out" >&2
  echo "expected:" >&2
  echo "$expected" >&2
  exit 1
fi
json=$(XDG_RUNTIME_DIR=$runtime umockdev-run -d "$devices" -- "$cli" ports --json | grep '"ttyUSB0"')
for field in '"vendor_id":"1a86"' '"product_id":"7523"' '"serial":""' \
             '"usb_path":"pci-0000:00:14.0-usb-0:2:1.0"' '"driver":"ch341"'; do
  [[ $json == *"$field"* ]] || { echo "ports --json lacks $field: $json" >&2; exit 1; }
done
echo "ports_umockdev: 4 USB ports listed as expected"
