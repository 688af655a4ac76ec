#!/usr/bin/env bash
# Mutation check: applies a fixed list of small faults, one at a time, to a scratch copy of the
# tree, builds the tests that judge each fault, runs them, and says for each mutation whether a
# test failed (killed) or not (survived). The faults sit where a test that only asks "did the
# simulated unit accept it" sees nothing: the request builders, the settings gathering, the
# check word, the frame encoder and the shared constants; the production record's line, the
# serial-range split, the job digest, re-attach, the central store's rows and velmir-cli's
# JSON events. The real sources are never touched. A developer tool, not a CI gate: it takes
# tens of minutes.
#
#   ./scripts/mutate.sh            every mutation
#   ./scripts/mutate.sh 3 7        only these (numbers as listed)
#   ./scripts/mutate.sh --list     the list, each checked to apply, without building
#   MUTATE_DIR=DIR                 the scratch folder (default: build-mutate/ in the tree)
#   MUTATE_JOBS=N                  build jobs (default 2)
#   MUTATE_ROOT=DIR                the tree to mutate (default: the one holding this script)
#   MUTATE_TEST_LIMIT=SECONDS      the longest a judge's test program may run (default 900)
#
# A mutation whose file is missing, whose sed script fails or whose pattern changes nothing is
# an error that names it, in --list and before a run builds anything (status 2): a list that
# no longer matches the code would otherwise report the untouched tree as a survivor, or
# nothing at all. So is a judge whose tests skip on the unmutated tree (no database server,
# say): it would call every mutation it judges a survivor.
#
# The scratch build uses the flags of ./scripts/test.sh (Debug, sanitizers, ccache) in the same
# place relative to its sources, so everything a mutation does not touch comes from the
# compiler cache. Results and logs are
# in $MUTATE_DIR/results.txt and $MUTATE_DIR/logs/.
set -uo pipefail

root=${MUTATE_ROOT:-$(dirname "$0")/..}
root=$(cd "$root" && pwd) || exit 2
scratch=${MUTATE_DIR:-$root/build-mutate}
src=$scratch/src
# The build folder sits in the copy as build/ sits in the tree, so that the compiler cache (its
# base_dir makes paths relative) finds the objects of ./scripts/test.sh's build for every file
# a mutation leaves alone.
build=$src/build
logs=$scratch/logs
jobs=${MUTATE_JOBS:-2}

# ---- The judges: which tests see which faults ---------------------------------------------
# wire:     the in-memory end-to-end wire tests of the core, the request and gathering tests
#           and the link codec tests
# record:   the production record's line, its file and the shift report that reads it back
# trace:    the job digest and the serial-range split, through the core and the record
# reattach: units that leave and come back, and the station layout
# store:    the central store against a PostgreSQL server of the tests' own
# events:   velmir-cli's console and its JSON events, in-process and end to end
# capture:  only the end-to-end wire tests of velmir-cli, which decode what the simulated units
#           read from their lines: a fault must reach the line for them to see it
judge_names=(wire record trace reattach store events capture)
wire_filter='Jobs/WireFields.*:Names/ChipNameField.*:Requests*.*:Fields/Gather.*:GatherSnSettings.*:WireDecoder.*:Download.*:Program.*:ReadChip.*'
record_filter='ProductionRecord*.*:Production.*:ProductionRun.*:*ShiftReportTest.*:*IsoTime*.*'
trace_filter='JobDigest.*:SnSplit.*:SerialRanges.*:*SnPlanTest.*:ProductionRun.*:GatherSnSettings.*'
reattach_filter='Reattach.*:*Assign.*:StationLayoutFile.*'
events_filter='CliE2E.DownloadReachesEveryUnitAndReportsInJson:CliE2E.FollowedProductionCountsWhatTheUnitsCounted:CliE2E.ChipEventsFollowTheRecordAndSplitRangesNeverCollide'
capture_filter='Jobs/CliWireE2E.*'
# The store's cases that need another user's file skip where they cannot have one (root reads
# every file; the other user is named after the process, so in one process only the first
# case that makes it gets it), and a judge that skips is called blind: they are left out
# here, and the rest judge the rows.
store_filter='*:-*/Unreadable:*/AnotherUsersFile'

judge_targets() {
  case $1 in
    wire) echo gang_tests link_tests ;;
    record) echo gang_tests record_tests ;;
    trace | reattach) echo gang_tests ;;
    store) echo store_tests ;;
    events) echo cli_tests cli_e2e_tests velmir-cli velmir-sim ;;
    capture) echo cli_e2e_tests velmir-cli velmir-sim ;;
  esac
}

# A mutation can make a test wait for ever (a sender that retries a refused schema, say): a
# test program that does not end within the limit is ended and counts as failed, as ctest's
# time-out fails it, so that one such mutation cannot hold the whole run.
judge_limit=${MUTATE_TEST_LIMIT:-900}
limited() {
  timeout --kill-after=10 "$judge_limit" "$@"
  local code=$?
  [ "$code" -eq 124 ] && echo "ERROR: no end within ${judge_limit} s: ${1##*/}"
  return $code
}

# Runs judge $1's tests into log $2: 0 all passed, 1 a test failed, 3 a test was skipped.
judge_run() {
  local judge=$1 log=$2 out
  out=$(mktemp)
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1
  export QT_QPA_PLATFORM=offscreen
  local status=0
  case $judge in
    wire)
      limited "$build/bin/gang_tests" --gtest_filter="$wire_filter" >"$out" 2>&1 &&
        limited "$build/bin/link_tests" >>"$out" 2>&1 || status=1
      ;;
    record)
      limited "$build/bin/gang_tests" --gtest_filter="$record_filter" >"$out" 2>&1 &&
        limited "$build/bin/record_tests" >>"$out" 2>&1 || status=1
      ;;
    trace | reattach)
      local filter=${judge}_filter
      limited "$build/bin/gang_tests" --gtest_filter="${!filter}" >"$out" 2>&1 || status=1
      ;;
    store)
      # The unreadable record is no fault of the rows and skips for root, who reads every file:
      # left out, so that the rows' tests judge under any user.
      limited "$build/bin/store_tests" --gtest_filter="$store_filter" >"$out" 2>&1 || status=1
      ;;
    events)
      limited "$build/bin/cli_tests" --gtest_filter='Console.*:*ConsoleOnTerminal.*:*JsonEvent*' >"$out" 2>&1 &&
        limited "$build/bin/cli_e2e_tests" --gtest_filter="$events_filter" >>"$out" 2>&1 || status=1
      ;;
    capture)
      limited "$build/bin/cli_e2e_tests" --gtest_filter="$capture_filter" >"$out" 2>&1 || status=1
      ;;
  esac
  # Only what matters: failures, skips and the closing counts.
  grep -E '^\[  (FAILED|SKIPPED|PASSED) +\]|^\[==========\]|ERROR|runtime error|Sanitizer|Failure' \
    "$out" >>"$log"
  if [ "$status" -eq 0 ] && grep -q '^\[  SKIPPED \]' "$out"; then status=3; fi
  [ "$status" -ne 0 ] && grep -A30 'Failure' "$out" | head -60 >>"$log"
  rm -f "$out"
  return $status
}

# ---- The mutations: file, sed script, what it does ------------------------------------------
files=()
scripts=()
labels=()
judges=()
judge=wire
mut() {
  files+=("$1")
  scripts+=("$2")
  labels+=("$3")
  judges+=("$judge")
}

judge=wire
# Request builders.
mut gang/job/requests.cpp 's/out\[link::kSetChipCode\] = chip.ChipCode;/out[link::kSetChipCode] = chip.ChipSeries;/' \
  'settings ChipCode taken from ChipSeries'
mut gang/job/requests.cpp '/out\[link::kSetMtSum\] = job.image.MtSum;/d' \
  'settings MtSum not written'
mut gang/job/requests.cpp 's/link::PutU16(out, link::kSetImageSum, /link::PutU16(out, link::kSetImageSum + 1, /' \
  'settings ImageSum one byte late'
mut gang/job/requests.cpp 's/static_cast<std::uint8_t>(text\[i\]) : 0;/static_cast<std::uint8_t>(text[i]) : 0x20;/' \
  'text fields padded with blanks'
mut gang/job/requests.cpp 's/out\[i\] = i < text.size()/out[i] = i + 1 < text.size()/' \
  'text fields lose their last character'
mut gang/job/requests.cpp '/if (text.empty()) text = "?";/d' \
  'empty text not sent as "?"'
mut gang/job/requests.cpp 's/PutText16(packet.subspan(link::kDlFileName), job.fileNameText);/PutText16(packet.subspan(link::kDlFileName), job.chipNameText);/' \
  'file-name field from the chip name'
mut gang/job/requests.cpp 's/return BuildChipPacket(packet, link::kCmdReadBlock, kb, job, job.boot.BootBuffer, 0, random);/return BuildChipPacket(packet, link::kCmdReadBlock, kb, job, job.image.AppBuffer, 0, random);/' \
  'read request carries the image instead of the bootloader'
mut gang/job/requests.cpp 's/job.image.AppBuffer, std::size_t{kb} \* 1024);/job.image.AppBuffer, std::size_t{kb} * 1000);/' \
  'block write from the wrong address'
mut gang/job/requests.cpp 's/packet\[link::kOffAttr + 2\] = chip.ChipCode;/packet[link::kOffAttr + 2] = chip.ParamB18;/' \
  'Attr byte 2 from the wrong field'
mut gang/job/requests.cpp 's/FillSettingsBlock(packet.subspan(link::kProgramSettingsOffset, /FillSettingsBlock(packet.subspan(link::kProgramSettingsOffset + 1, /' \
  'chip packets carry the settings one byte late'

# Settings gathering.
mut gang/job/gather_settings.cpp 's/if (index == 1) return 0x08;/if (index == 1) return 0x04;/' \
  '5.0 V sent as 1.8 V'
mut gang/job/gather_settings.cpp 's/{60, 25, 12, 8, 5}/{60, 25, 12, 8, 6}/' \
  '800 kHz clock code wrong'
mut gang/job/gather_settings.cpp 's/TimeField(form.SpinEditPwDnTim, 10)/TimeField(form.SpinEditVddTim, 10)/' \
  'power-down time from the power-on field'
mut gang/job/gather_settings.cpp 's/settings.TakeOffTime = TimeField(form.SpinEditOut, 5);/settings.TakeOffTime = TimeField(form.SpinEditIn, 5);/' \
  'take-off time from the chip-in field'
mut gang/job/gather_settings.cpp 's/kOscOutBit = 0x08;/kOscOutBit = 0x04;/' \
  'clock-output bit in the wrong place'
mut gang/job/gather_settings.cpp '/if (form.ChkBoxNotBlkErr) settings.OptionFlags |= 0x10;/d' \
  'not-blank option dropped'
mut gang/job/gather_settings.cpp 's/settings.QuantityLimit = static_cast<std::uint32_t>(form.SpinEditNumb);/settings.QuantityLimit = static_cast<std::uint16_t>(form.SpinEditNumb);/' \
  'quantity limit cut to 16 bits'
mut gang/job/serial_number.cpp 's/settings.SnLength = 4;/settings.SnLength = 3;/' \
  'serial-number length wrong'
mut gang/job/serial_number.cpp 's/NumberOf(sn.AddrEdit)/NumberOf(sn.SNEdit)/' \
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


# The production record's line.
judge=record
mut record/record_csv.h 's/if (field.find_first_of(",\\"\\r\\n") == std::string_view::npos) {/if (field.find_first_of(",\\r\\n") == std::string_view::npos) {/' \
  'record: a field with a quote is not quoted'
mut record/record_csv.h "/if (c == '\"') line.push_back('\"');/d" \
  'record: a quote inside a field is not doubled'
mut record/production_record.cpp 's/AppendNumber(line, entry.channelOk);/AppendNumber(line, entry.channelNg);/' \
  'record: channel_ok column holds the channel'"'"'s NG count'
mut record/production_record.cpp 's/line.append(",,,,,");/line.append(",,,,");/' \
  'record: a line without a job has one job column too few'
mut record/production_record.cpp 's/"0123456789ABCDEF"/"0123456789abcdef"/' \
  'record: check words in small hex digits'
mut record/record_columns.h 's/"usb_serial", "sn_start", "sn_increment",/"usb_serial", "sn_increment", "sn_start",/' \
  'record: header names the serial-number columns swapped'
mut record/production_record.cpp 's/AppendNumber(line, \*entry.job->snStart);/AppendNumber(line, *entry.job->snIncrement);/' \
  'record: sn_start column holds the increment'

# The serial-range split and the job digest.
judge=trace
mut gang/job/sn_split.cpp 's/std::uint32_t{slot - 1u} \* settings.SnIncrement/std::uint32_t{slot} * settings.SnIncrement/' \
  'split: unit k starts one share late'
mut gang/job/sn_split.cpp '/settings.SnIncrement = static_cast<std::uint16_t>(settings.SnIncrement \* shares.units);/d' \
  'split: each unit steps by the increment, not by the number of units times it'
mut gang/job/sn_split.cpp 's/if (increment > 0xFFFF) {/if (increment > 0x1FFFF) {/' \
  'split: an increment past 16 bits is not refused'
mut gang/job/sn_split.cpp 's/if (takesPart\[i\]) plan.shares.slot\[i\] = ++next;/if (takesPart[i]) plan.shares.slot[i] = next++;/' \
  'split: slots counted from 0 (the first unit takes no share)'
mut gang/job/sn_split.cpp 's/plan.sameStart = true;/plan.sameStart = false;/' \
  'split: units sharing one start are not told'
mut gang/production/job_digest.cpp 's/std::size_t{job.range.RangeEnd} + 1, image.size()/std::size_t{job.range.RangeEnd}, image.size()/' \
  'digest: the range'"'"'s last byte left out'
mut gang/production/job_digest.cpp 's/.first(kBootUsedSize));/.first(kBootUsedSize - 1));/' \
  'digest: the bootloader'"'"'s last byte left out'
mut gang/production/job_digest.cpp '/  FillSettingsBlock(settings, job, zeros);/d' \
  'digest: the settings block left out'
mut gang/production/job_digest.cpp 's/text.push_back(kDigits\[value\[i\] >> 4\]);/text.push_back(kDigits[value[i] >> 5]);/' \
  'digest: high hex digit wrong'
mut gang/production/job_digest.cpp 's/if (own.SnAddress != 0xFFFFFFFF) {/if (own.SnAddress != 0) {/' \
  'digest: a job without serial numbers names a range'
mut gang/production/job_digest.cpp 's/^\( *\)own, *job.chipNameText/\1job.settings, job.chipNameText/' \
  'digest: each unit'"'"'s digest over the shared settings, not its own share'

# Re-attach.
judge=reattach
mut gang/units/reattach.cpp 's/later = channel.Port->IsOpen();/later = false;/' \
  're-attach: a unit back before its hang-up was read does not wait for it'
mut gang/units/reattach.cpp 's/if (Free(channel) \&\& memory_\[i\].key.empty() \&\& layout_.keys\[i\].empty()) {/if (Free(channel) \&\& layout_.keys[i].empty()) {/' \
  're-attach: a new unit takes a channel kept for a lost one'
mut gang/units/reattach.cpp '/if (memory.key != key) memory.resumeMonitoring = false;/d' \
  're-attach: another unit on the channel resumes the lost unit'"'"'s monitoring'
mut gang/units/reattach.cpp 's/if (later || channel->Busy) {/if (later) {/' \
  're-attach: a unit back during its operation is probed at once'
mut gang/units/reattach.cpp 's/channel.Connected \&\& !channel.Busy \&\& tile.inProduction;/channel.Connected \&\& tile.inProduction;/' \
  're-attach: a unit lost mid-operation goes back to monitoring'

# The central store's rows.
judge=store
mut store/db_schema.cpp 's/return recordColumn == "station" ? "line_station" : std::string(recordColumn);/return std::string(recordColumn);/' \
  'store: the line'"'"'s station column clashes with the row key'"'"'s'
mut store/record_sender.cpp 's/data += std::to_string(line.line);/data += std::to_string(line.line + 1);/' \
  'store: row key one line late'
mut store/record_sender.cpp '/^ *position.line = read.nextLine;/d' \
  'store: the next batch starts its line numbers again'
mut store/record_sender.cpp 's/newRows = std::strtoull(PQcmdTuples(result.get()), nullptr, 10);/newRows = lines.size();/' \
  'store: a line already stored counts as stored again'
mut record/record_reader.cpp "s/chunk.nextLine += c == '\\\\n' ? 1 : 0;/chunk.nextLine += c == '\\\\r' ? 1 : 0;/" \
  'store: a line end inside a quoted field is not counted'

# velmir-cli's JSON events.
judge=events
mut cli/line_events.cpp 's/Text("unit", entry.unitName),/Text("unit", entry.port),/' \
  'events: a chip event names the port as its unit'
mut cli/line_events.cpp 's/if (entry.job \&\& entry.job->snStart \&\& entry.job->snIncrement) {/if (false) {/' \
  'events: chip events leave out the serial range'
mut cli/json_events.cpp 's/    if (c == .\\x7f.) {/    if (false) {/' \
  'events: DEL not escaped'
mut cli/json_events.cpp 's/      if (escaped == .b.) {/      if (false) {/' \
  'events: backspace written as the short escape'
mut cli/json_events.cpp 's/"\\\\x%02X"/"\\\\x%02x"/' \
  'events: a byte that is no UTF-8 written in small hex digits'
mut cli/json_events.cpp 's/            member = value;/            member = std::to_string(value);/' \
  'events: numbers written as strings'
mut cli/json_events.cpp 's/  line += .\\n.;/  line += " ";/' \
  'events: objects not one per line'

# What reached the line, judged by the capture-based tests alone: one byte of the request
# builder and the frame's trailer.
judge=capture
mut gang/job/requests.cpp 's/out\[link::kSetChipCode\] = chip.ChipCode;/out[link::kSetChipCode] = chip.ChipSeries;/' \
  'line: settings ChipCode taken from ChipSeries'
mut link/frame.h 's/kTrailerSize = 5;/kTrailerSize = 4;/' \
  'line: four trailer bytes'

# ---- Checking that each mutation still applies ------------------------------------------------
total=${#files[@]}

# Applies mutation $1 (0-based) to the tree's file, writing the result to $2. Prints nothing
# and returns 0 when it changes the file; otherwise says why, naming it, and returns 1.
apply_to() {
  local i=$1 out=$2 file=${files[$1]}
  local name="$((i + 1))  ${files[$i]}: ${labels[$i]}"
  if [ ! -f "$root/$file" ]; then
    echo "ERROR  $name: the file is missing"
    return 1
  fi
  local why
  if ! why=$(sed -e "${scripts[$i]}" "$root/$file" 2>&1 >"$out"); then
    echo "ERROR  $name: the sed script fails: $why"
    return 1
  fi
  if cmp -s "$out" "$root/$file"; then
    echo "ERROR  $name: the pattern changes nothing"
    return 1
  fi
  return 0
}

if [ "${1:-}" = "--list" ]; then
  status=0
  tmp=$(mktemp)
  for i in $(seq 0 $((total - 1))); do
    if apply_to "$i" "$tmp"; then
      echo "$((i + 1))  [${judges[$i]}] ${files[$i]}: ${labels[$i]}"
    else
      status=1
    fi
  done
  rm -f "$tmp"
  [ "$status" -eq 0 ] || echo "some mutations do not apply: fix their file or pattern" >&2
  exit $status
fi

chosen=("$@")
if [ ${#chosen[@]} -eq 0 ]; then chosen=($(seq 1 "$total")); fi
bad=0
tmp=$(mktemp)
for n in "${chosen[@]}"; do
  if ! [[ $n =~ ^[0-9]+$ ]] || [ "$n" -lt 1 ] || [ "$n" -gt "$total" ]; then
    echo "ERROR  no mutation $n (there are $total)"
    bad=1
  elif ! apply_to $((n - 1)) "$tmp"; then
    bad=1
  fi
done
rm -f "$tmp"
if [ "$bad" -ne 0 ]; then
  echo "nothing was run: fix the mutations named above" >&2
  exit 2
fi

# ---- Running them ---------------------------------------------------------------------------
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

# 0 passed, 1 a test failed, 2 did not build, 3 a test skipped.
build_and_test() {
  local judge=$1 log=$2
  # shellcheck disable=SC2046
  nice cmake --build "$build" -j"$jobs" --target $(judge_targets "$judge") >>"$log" 2>&1 || return 2
  judge_run "$judge" "$log"
}

# Every judge the chosen mutations need runs once on the unmutated tree: it must pass, and
# skip nothing.
needed=$(for n in "${chosen[@]}"; do echo "${judges[$((n - 1))]}"; done | sort -u)
for judge in $needed; do
  echo "baseline: building and running the $judge tests on the unmutated tree"
  build_and_test "$judge" "$logs/baseline-$judge.log"
  case $? in
    0) ;;
    3)
      echo "the $judge tests skip on this machine, so they would see no mutation: $logs/baseline-$judge.log"
      exit 2
      ;;
    *)
      echo "the unmutated tree fails the $judge tests: $logs/baseline-$judge.log"
      exit 2
      ;;
  esac
done

killed=0
survived=0
stillborn=0
: >"$scratch/results.txt"
for n in "${chosen[@]}"; do
  i=$((n - 1))
  file=${files[$i]}
  log=$logs/mutation-$n.log
  start=$SECONDS
  sed -e "${scripts[$i]}" "$root/$file" >"$src/$file"
  diff -u "$root/$file" "$src/$file" >"$log"
  build_and_test "${judges[$i]}" "$log"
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
    3)
      line="$n  survived     $file: ${labels[$i]}  (a test skipped: see $log)"
      survived=$((survived + 1))
      ;;
    *)
      line="$n  did not build $file: ${labels[$i]}"
      stillborn=$((stillborn + 1))
      ;;
  esac
  cp "$root/$file" "$src/$file"
  echo "$line  [$((SECONDS - start)) s]" | tee -a "$scratch/results.txt"
done
# Leave the scratch build matching the real tree again.
# shellcheck disable=SC2046
nice cmake --build "$build" -j"$jobs" --target $(for j in $needed; do judge_targets "$j"; done) \
  >/dev/null 2>&1

echo "killed $killed / $((killed + survived)) (survived $survived; did not build $stillborn)"
[ "$survived" -eq 0 ]
