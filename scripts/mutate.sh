#!/usr/bin/env bash
# Mutation check of the wire layer: applies a fixed list of small faults, one at a time, to a
# scratch copy of the tree (the request builders, the settings gathering, the check word, the
# frame encoder and the shared constants), builds the tests that judge the bytes on the wire,
# runs them, and says for each mutation whether a test failed (killed) or not (survived).
# The real sources are never touched. A developer tool, not a CI gate: it takes minutes.
#
#   ./scripts/mutate.sh            every mutation
#   ./scripts/mutate.sh 3 7        only these (numbers as listed)
#   ./scripts/mutate.sh --list     the list, each checked to apply, without building
#   MUTATE_DIR=DIR                 the scratch folder (default: build-mutate/ in the tree)
#
# The scratch build uses the flags of ./scripts/test.sh (Debug, sanitizers, ccache), so
# everything a mutation does not touch comes from the compiler cache. Results and logs are
# in $MUTATE_DIR/results.txt and $MUTATE_DIR/logs/.
set -uo pipefail

root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
scratch=${MUTATE_DIR:-$root/build-mutate}
src=$scratch/src
build=$scratch/build
logs=$scratch/logs
jobs=${MUTATE_JOBS:-2}

# The tests that read the wire: the in-memory end-to-end wire tests of the core, the request
# and gathering tests and the link codec tests.
targets=(gang_tests link_tests)
gang_filter='Jobs/WireFields.*:Names/ChipNameField.*:Requests*.*:Fields/Gather.*:GatherSnSettings.*:WireDecoder.*:Download.*:Program.*:ReadChip.*'

# ---- The mutations: file, sed script, what it does ------------------------------------------
files=()
scripts=()
labels=()
mut() {
  files+=("$1")
  scripts+=("$2")
  labels+=("$3")
}

# Request builders.
mut gang/requests.cpp 's/out\[link::kSetChipCode\] = chip.ChipCode;/out[link::kSetChipCode] = chip.ChipSeries;/' \
  'settings ChipCode taken from ChipSeries'
mut gang/requests.cpp '/out\[link::kSetMtSum\] = job.image.MtSum;/d' \
  'settings MtSum not written'
mut gang/requests.cpp 's/link::PutU16(out, link::kSetImageSum, /link::PutU16(out, link::kSetImageSum + 1, /' \
  'settings ImageSum one byte late'
mut gang/requests.cpp 's/static_cast<std::uint8_t>(text\[i\]) : 0;/static_cast<std::uint8_t>(text[i]) : 0x20;/' \
  'text fields padded with blanks'
mut gang/requests.cpp 's/out\[i\] = i < text.size()/out[i] = i + 1 < text.size()/' \
  'text fields lose their last character'
mut gang/requests.cpp '/if (text.empty()) text = "?";/d' \
  'empty text not sent as "?"'
mut gang/requests.cpp 's/PutText16(packet.subspan(link::kDlFileName), job.fileNameText);/PutText16(packet.subspan(link::kDlFileName), job.chipNameText);/' \
  'file-name field from the chip name'
mut gang/requests.cpp 's/return BuildChipPacket(packet, link::kCmdReadBlock, kb, job, job.boot.BootBuffer, 0, random);/return BuildChipPacket(packet, link::kCmdReadBlock, kb, job, job.image.AppBuffer, 0, random);/' \
  'read request carries the image instead of the bootloader'
mut gang/requests.cpp 's/job.image.AppBuffer, std::size_t{kb} \* 1024);/job.image.AppBuffer, std::size_t{kb} * 1000);/' \
  'block write from the wrong address'
mut gang/requests.cpp 's/packet\[link::kOffAttr + 2\] = chip.ChipCode;/packet[link::kOffAttr + 2] = chip.ParamB18;/' \
  'Attr byte 2 from the wrong field'
mut gang/requests.cpp 's/FillSettingsBlock(packet.subspan(link::kProgramSettingsOffset, /FillSettingsBlock(packet.subspan(link::kProgramSettingsOffset + 1, /' \
  'chip packets carry the settings one byte late'

# Settings gathering.
mut gang/gather_settings.cpp 's/if (index == 1) return 0x08;/if (index == 1) return 0x04;/' \
  '5.0 V sent as 1.8 V'
mut gang/gather_settings.cpp 's/{60, 25, 12, 8, 5}/{60, 25, 12, 8, 6}/' \
  '800 kHz clock code wrong'
mut gang/gather_settings.cpp 's/TimeField(form.SpinEditPwDnTim, 10)/TimeField(form.SpinEditVddTim, 10)/' \
  'power-down time from the power-on field'
mut gang/gather_settings.cpp 's/settings.TakeOffTime = TimeField(form.SpinEditOut, 5);/settings.TakeOffTime = TimeField(form.SpinEditIn, 5);/' \
  'take-off time from the chip-in field'
mut gang/gather_settings.cpp 's/kOscOutBit = 0x08;/kOscOutBit = 0x04;/' \
  'clock-output bit in the wrong place'
mut gang/gather_settings.cpp '/if (form.ChkBoxNotBlkErr) settings.OptionFlags |= 0x10;/d' \
  'not-blank option dropped'
mut gang/gather_settings.cpp 's/settings.QuantityLimit = static_cast<std::uint32_t>(form.SpinEditNumb);/settings.QuantityLimit = static_cast<std::uint16_t>(form.SpinEditNumb);/' \
  'quantity limit cut to 16 bits'
mut gang/serial_number.cpp 's/settings.SnLength = 4;/settings.SnLength = 3;/' \
  'serial-number length wrong'
mut gang/serial_number.cpp 's/NumberOf(sn.AddrEdit)/NumberOf(sn.SNEdit)/' \
  'serial-number address from the start field'

# Check word and check pairs.
mut link/packet.cpp 's/kCrcFeedback = 0x4A12U;/kCrcFeedback = 0x4A13U;/' \
  'check word feedback constant wrong'
mut link/packet.cpp 's/for (; n > 0; --n, ++p) c = static_cast<std::uint16_t>(Shift(c) ^ \*p);/for (; n > 1; --n, ++p) c = static_cast<std::uint16_t>(Shift(c) ^ *p);/' \
  'check word skips the last odd byte'
mut link/packet.cpp 's/for (; n >= 8; n -= 8, p += 8) {/for (; n > 8; n -= 8, p += 8) {/' \
  'check word: eight-byte steps stop one step early'
mut link/send.cpp 's/PacketCrc16(packetBuf.first(len))/PacketCrc16(packetBuf.first(len - 1))/' \
  'check word over one byte too few'
mut link/unit_protocol.cpp 's/ByteSum16(packet.subspan(kDlScrambleFrom, at + 2 - kDlScrambleFrom))/ByteSum16(packet.subspan(kDlScrambleFrom, at - kDlScrambleFrom))/' \
  'check pair sum leaves out its CRC'

# Frame encoder.
mut link/frame.cpp 's/frameOut\[p++\] = kFrameEscEnd;/frameOut[p++] = kFrameEscEsc;/' \
  'C0 escaped as DB DD'
mut link/frame.cpp 's/} else if (b == kFrameEsc) {/} else if (false) {/' \
  'DB not escaped'
mut link/frame.h 's/kTrailerSize = 5;/kTrailerSize = 4;/' \
  'four trailer bytes'

# Byte order and shared constants.
mut link/packet.h 's/bytes\[offset\] = static_cast<std::uint8_t>(value [&] 0xFF);/bytes[offset] = static_cast<std::uint8_t>(value >> 8);/;s/bytes\[offset + 1\] = static_cast<std::uint8_t>(value >> 8);/bytes[offset + 1] = static_cast<std::uint8_t>(value \& 0xFF);/' \
  '16-bit fields sent big-endian'
mut link/packet.h 's/PutU16(bytes, offset, static_cast<std::uint16_t>(value [&] 0xFFFF));/PutU16(bytes, offset + 2, static_cast<std::uint16_t>(value \& 0xFFFF));/;s/PutU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));/PutU16(bytes, offset, static_cast<std::uint16_t>(value >> 16));/' \
  '32-bit fields with their halves swapped'
mut link/unit_protocol.h 's/kSetSnAddress = 72;/kSetSnAddress = 73;/' \
  'settings SnAddress one byte late'
mut link/unit_protocol.h 's/kScrambleConst1 = 0x6B;/kScrambleConst1 = 0x6A;/' \
  'download start scrambled with a wrong constant'
mut link/unit_protocol.h "s/kDownloadTag = {'V', 'M', 'T', 'X'};/kDownloadTag = {'V', 'M', 'T', 'Y'};/" \
  'download tag wrong'
mut link/unit_protocol.h 's/kControlMark = 0xA8;/kControlMark = 0xA9;/' \
  'control packet mark wrong'
mut link/unit_protocol.h 's/kProgramBootParam = 0x0025;/kProgramBootParam = 0x0026;/' \
  'bootloader programming Param wrong'

# ---- Running them ---------------------------------------------------------------------------
total=${#files[@]}
if [ "${1:-}" = "--list" ]; then
  status=0
  for i in $(seq 0 $((total - 1))); do
    if sed -e "${scripts[$i]}" "$root/${files[$i]}" | cmp -s - "$root/${files[$i]}"; then
      echo "$((i + 1))  NOT APPLIED  ${files[$i]}: ${labels[$i]}"
      status=1
    else
      echo "$((i + 1))  ${files[$i]}: ${labels[$i]}"
    fi
  done
  exit $status
fi
chosen=("$@")
if [ ${#chosen[@]} -eq 0 ]; then chosen=($(seq 1 "$total")); fi

mkdir -p "$src" "$logs"
echo "scratch copy of the tree in $src"
(cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$src"
# The files that take mutations are newer than anything built from them in an interrupted
# run, so nothing mutated survives into this one.
for f in $(printf '%s\n' "${files[@]}" | sort -u); do touch "$src/$f"; done
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMIR_SANITIZE=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$logs/configure.log" 2>&1 || {
  echo "configure failed: $logs/configure.log"
  exit 2
}

build_and_test() {
  local log=$1
  nice cmake --build "$build" -j"$jobs" --target "${targets[@]}" >>"$log" 2>&1 || return 2
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1
  "$build/bin/gang_tests" --gtest_filter="$gang_filter" --gtest_brief=1 >>"$log" 2>&1 || return 1
  "$build/bin/link_tests" --gtest_brief=1 >>"$log" 2>&1 || return 1
  return 0
}

echo "baseline: building and running the unmutated tree"
if ! build_and_test "$logs/baseline.log"; then
  echo "the unmutated tree fails: $logs/baseline.log"
  exit 2
fi

killed=0
survived=0
stillborn=0
: >"$scratch/results.txt"
for n in "${chosen[@]}"; do
  i=$((n - 1))
  file=${files[$i]}
  log=$logs/mutation-$n.log
  cp "$root/$file" "$src/$file"
  sed -i -e "${scripts[$i]}" "$src/$file"
  if cmp -s "$root/$file" "$src/$file"; then
    line="$n  NOT APPLIED  $file: ${labels[$i]}"
  else
    diff -u "$root/$file" "$src/$file" >"$log"
    build_and_test "$log"
    case $? in
      0)
        line="$n  survived     $file: ${labels[$i]}"
        survived=$((survived + 1))
        ;;
      1)
        by=$(grep -m1 -o '^\[  FAILED  \] [^ ,]*' "$log" | cut -c14-)
        line="$n  killed       $file: ${labels[$i]}  (first by ${by:-a crash})"
        killed=$((killed + 1))
        ;;
      *)
        line="$n  did not build $file: ${labels[$i]}"
        stillborn=$((stillborn + 1))
        ;;
    esac
  fi
  cp "$root/$file" "$src/$file"
  echo "$line" | tee -a "$scratch/results.txt"
done
# Leave the scratch build matching the real tree again.
nice cmake --build "$build" -j"$jobs" --target "${targets[@]}" >/dev/null 2>&1

echo "killed $killed / $((killed + survived)) (survived $survived; did not build $stillborn)"
[ "$survived" -eq 0 ]
