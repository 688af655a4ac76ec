/*
 * Plays the unit's side of the link: bytes come in through Feed, are decoded into frames, answered
 * by a handler and queued as timed pieces that Tick sends when due. Replies and off-line reports
 * share QueueReply, where most line faults are applied, and one queue whose due times never go
 * backwards. A hang-up is itself a queued piece, so it leaves after the output before it. From the
 * moment it is queued, hangingUp_ stops new input and new reports.
 */
#include "sim/unit.h"

#include <algorithm>
#include <cstring>

#include "link/identify.h"
#include "link/unit_protocol.h"
#include "sim/offline.h"

namespace velmir::sim {

// config is moved from before the body runs, so the generator and the copy read config_. Content
// longer than the chip memory is cut.
Unit::Unit(UnitConfig config, UnitOutput& output, const HandlerTable& handlers)
    : config_(std::move(config)), output_(output), handlers_(handlers), rng_(config_.seed) {
  const std::size_t n = std::min(config_.chipContent.size(), state_.chipMemory.size());
  std::copy_n(config_.chipContent.begin(), n, state_.chipMemory.begin());
}

void Unit::Feed(std::span<const std::uint8_t> bytes, SimTime now) {
  if (state_.unplugged || hangingUp_) return;
  state_.counters.bytesIn += bytes.size();
  // The receiver calls back into TakeFrame without a time, so the chunk's time is kept here for
  // it.
  now_ = now;
  receiver_.Feed(bytes, *this);
  // Drops a partly received frame, so that it cannot join with bytes that arrive after a replug.
  if (hangingUp_) receiver_.Clear();
  Tick(now);
}

void Unit::InputDropped(std::size_t) {
  // An unfinished frame too long for the buffer can never become a request.
  ++state_.counters.rxOverflows;
}

void Unit::TakeFrame(const link::ReceivedFrame& frame) {
  if (hangingUp_) return;  // the unit has gone: the rest of the chunk is never read
  if (frame.result == link::kResultOk) {
    HandlePacket(frame.packet.size(), now_);
  } else if (std::ranges::equal(frame.packet, link::kIdentifyEcho)) {
    // The identify request is a raw three-byte frame, too short for a packet.
    HandleIdentify(now_);
  } else {
    ++state_.counters.badFrames;
  }
}

void Unit::HandleIdentify(SimTime now) {
  // Counted before the reply is queued, because FaultsActive compares this count: with faultsAfter
  // 2, the third frame is the first one affected.
  ++state_.counters.framesIn;
  ++state_.counters.identifyRequests;
  const std::size_t len = link::BuildIdentifyReply(config_.name, reply_);
  if (len > 0) QueueReply(std::span(reply_.data(), len), false, now);
  AfterFrame(now);
}

void Unit::HandlePacket(std::size_t len, SimTime now) {
  ++state_.counters.framesIn;
  // Guards the subtraction below from wrapping and the header reads from using bytes the frame did
  // not bring.
  if (len < link::kHeaderSize + link::kCheckWordSize) {
    ++state_.counters.badFrames;
    AfterFrame(now);
    return;
  }
  const std::size_t body = len - link::kCheckWordSize;
  const std::span<const std::uint8_t> packet(packet_.data(), len);
  Request request{packet.first(body), packet[link::kOffCommand],
                  link::GetU16(packet, link::kOffParam)};
  // Leaves room at the end of reply_ for the check word, which is added after the handler returns.
  const auto replySpace = std::span(reply_).first(reply_.size() - link::kCheckWordSize);

  std::size_t replyLen = 0;
  // The check word is tested before the length field, as a damaged packet's length means nothing.
  if (link::PacketCrc16(packet.first(body)) != link::GetU16(packet, body)) {
    ++state_.counters.badCheckWords;
    replyLen = BuildStatusReply(request, kStatusPacketError, replySpace);
  } else if (link::kHeaderSize + link::GetU16(packet, link::kOffDataLen) != body) {
    ++state_.counters.badFrames;
    replyLen = BuildStatusReply(request, kStatusDataPacketError, replySpace);
  } else {
    ++state_.counters.requests;
    // The unit listens again once the PC asks for anything but off-line mode.
    if (request.command != link::kCmdStartOffline) LeaveOffline(state_);
    // Counts from 1 per command. An override with nth 3 hits only the third good request of its
    // command, one with nth 0 hits all of them, and the first match in the list wins.
    const std::uint32_t nth = ++requestsByCommand_[request.command];
    const auto& overrides = config_.faults.statusOverrides;
    const auto forced =
        std::find_if(overrides.begin(), overrides.end(), [&](const StatusOverride& o) {
          return o.command == request.command && (o.nth == 0 || o.nth == nth);
        });
    // A forced status replaces the handler, so the request does not take its usual effect on the
    // job or chip.
    if (forced != overrides.end()) {
      ++state_.counters.statusOverrides;
      replyLen = BuildStatusReply(request, forced->status, replySpace);
    } else if (const RequestHandler handler = handlers_[request.command]) {
      replyLen = handler(state_, config_, request, replySpace);
    } else {
      ++state_.counters.unknownCommands;
    }
  }
  const FaultConfig& faults = config_.faults;
  // Runs before the check word is computed, so the altered reply still carries a correct one and
  // only its length is unexpected. Replies with no more than a header and a check word's worth of
  // bytes are left alone.
  if (replyLen > link::kHeaderSize + link::kCheckWordSize &&
      request.command == link::kCmdReadBlock && faults.readDataLen != 0) {
    // A read reply of another length: cut short, or padded with zeros.
    const std::size_t dataLen =
        std::min<std::size_t>(faults.readDataLen, replySpace.size() - link::kHeaderSize);
    const std::size_t old = replyLen;
    replyLen = link::kHeaderSize + dataLen;
    if (replyLen > old) std::fill(reply_.begin() + old, reply_.begin() + replyLen, std::uint8_t{0});
    link::PutU16(reply_, link::kOffDataLen, static_cast<std::uint16_t>(dataLen));
  }
  if (replyLen > 0) {
    link::PutU16(reply_, replyLen, link::PacketCrc16(std::span(reply_).first(replyLen)));
    const int times =
        faults.answerTwice != 0 && faults.answerTwice == request.command && FaultsActive() ? 2 : 1;
    for (int k = 0; k < times; ++k) {
      // QueueReply may spoil the check word of its copy; each copy starts from the reply.
      link::PutU16(reply_, replyLen, link::PacketCrc16(std::span(reply_).first(replyLen)));
      QueueReply(std::span(reply_.data(), replyLen + link::kCheckWordSize), true, now);
    }
  }
  AfterFrame(now);
}

// Runs after the reply is queued, so the frame that reaches a limit is still answered. The replug
// limit is tested first and acts once; the frame count carries on across it towards the unplug
// limit.
void Unit::AfterFrame(SimTime now) {
  if (hangingUp_) return;
  const std::uint32_t replug = config_.faults.replugAfterFrames;
  if (replug != 0 && !replugDone_ && state_.counters.framesIn >= replug) {
    replugDone_ = true;
    HangUp(now, true);
    return;
  }
  const std::uint32_t limit = config_.faults.unplugAfterFrames;
  if (limit == 0 || state_.counters.framesIn < limit) return;
  HangUp(now);
}

void Unit::HangUp(SimTime now, bool replug) {
  hangingUp_ = true;
  LeaveOffline(state_);
  // An empty piece marks the hang-up. With the last output due at 5 ms and now earlier, it falls
  // due at 25 ms.
  PushPiece({}, std::max(lastDue_, now) + kUnplugGrace, true, replug);
}

// The output calls this when the line is back. The queue is emptied, but counters, job and
// replugDone_ stay, so the same replug does not repeat.
void Unit::Replugged() {
  state_.unplugged = false;
  hangingUp_ = false;
  receiver_.Clear();
  pieceCount_ = 0;
  outEnd_ = 0;
}

void Unit::QueueReply(std::span<std::uint8_t> packet, bool withCheckWord, SimTime now) {
  static const FaultConfig kNoFaults;
  const FaultConfig& faults = FaultsActive() ? config_.faults : kNoFaults;
  if (faults.silent) {
    ++state_.counters.repliesWithheld;
    return;
  }
  // Only replies with a check word advance the counter: corruptEvery 3 spoils the third, sixth and
  // so on. Flipping all bits of both bytes makes the word certainly wrong, and it changes the
  // caller's buffer.
  if (withCheckWord && faults.corruptEvery > 0 && ++checkedReplies_ % faults.corruptEvery == 0) {
    packet[packet.size() - 2] ^= 0xFF;
    packet[packet.size() - 1] ^= 0xFF;
    ++state_.counters.corruptedReplies;
  }

  std::size_t n = 0;
  if (faults.noise) {
    const std::uint32_t count = 1 + RandomBelow(kMaxNoise);
    for (std::uint32_t k = 0; k < count; ++k) {
      // Draws 0 to 254 and moves values from 0xC0 up by one, so 0xBF stays and 0xC0 becomes 0xC1.
      // The 32 spare bytes of scratch_ hold up to 16 noise bytes and the stray end byte.
      auto b = static_cast<std::uint8_t>(RandomBelow(255));
      if (b >= link::kFrameEnd) ++b;  // any byte but 0xC0
      scratch_[n++] = b;
    }
  }
  if (faults.strayC0) scratch_[n++] = link::kFrameEnd;
  const std::size_t frameLen = link::EncodeFrame(packet, std::span(scratch_).subspan(n));
  if (frameLen == 0) {
    ++state_.counters.txOverflows;
    return;
  }
  n += frameLen;

  // Cut points for a split reply, in increasing order; fewer when the reply is tiny.
  std::array<std::size_t, 4> cuts{};
  std::size_t cutCount = 0;
  if (faults.split && n > 1) {
    const std::uint32_t wanted = 1 + RandomBelow(3);
    for (std::uint32_t k = 0; k < wanted; ++k) {
      // Cuts lie between 1 and n - 1 and duplicates are removed below, so no piece is empty. For n
      // = 20, cuts 12, 5, 12 become 5 and 12, giving pieces of 5, 7 and 8 bytes.
      cuts[cutCount++] = 1 + RandomBelow(static_cast<std::uint32_t>(n - 1));
    }
    std::sort(cuts.begin(), cuts.begin() + cutCount);
    cutCount =
        static_cast<std::size_t>(std::unique(cuts.begin(), cuts.begin() + cutCount) - cuts.begin());
  }
  cuts[cutCount] = n;

  if (pieceCount_ + cutCount + 1 > kMaxPieces || n > kOutBufSize) {
    ++state_.counters.txOverflows;
    return;
  }
  // Never earlier than the last queued piece, so replies keep their order. At 10 ms with slowMs 50
  // a reply is due at 60 ms, or at 66 ms if the queue already runs that far.
  const SimTime due = std::max(now + std::chrono::milliseconds(faults.slowMs), lastDue_);
  std::size_t from = 0;
  for (std::size_t k = 0; k <= cutCount; ++k) {
    const auto piece = std::span<const std::uint8_t>(scratch_).subspan(from, cuts[k] - from);
    if (!PushPiece(piece, due + static_cast<int>(k) * kSplitGap, false)) {
      ++state_.counters.txOverflows;  // the reply goes out cut short, as on a full line
      return;
    }
    from = cuts[k];
  }
  ++state_.counters.replies;
}

// The piece records form a ring, but their bytes lie in one straight buffer, so the two limits are
// checked separately. False means nothing was queued.
bool Unit::PushPiece(std::span<const std::uint8_t> bytes, SimTime due, bool unplug, bool replug) {
  if (pieceCount_ == kMaxPieces) return false;
  // Sent bytes at the front are reclaimed only when the tail runs out. With live data from 60000
  // to 65000 and 1000 bytes to add, the 5000 live bytes move to 0 and the new ones follow at 5000.
  if (outEnd_ + bytes.size() > out_.size() && pieceCount_ > 0) {
    const std::size_t live = pieces_[pieceHead_].offset;
    std::memmove(out_.data(), out_.data() + live, outEnd_ - live);
    outEnd_ -= live;
    for (std::size_t k = 0; k < pieceCount_; ++k)
      pieces_[(pieceHead_ + k) % kMaxPieces].offset -= live;
  }
  if (outEnd_ + bytes.size() > out_.size()) return false;
  if (!bytes.empty()) std::memcpy(out_.data() + outEnd_, bytes.data(), bytes.size());
  pieces_[(pieceHead_ + pieceCount_) % kMaxPieces] =
      Piece{outEnd_, bytes.size(), due, unplug, replug};
  ++pieceCount_;
  outEnd_ += bytes.size();
  lastDue_ = std::max(lastDue_, due);
  return true;
}

bool Unit::ReportsWait() const {
  // Stopping at half the queue keeps the other half free for replies to requests.
  return output_.Backlogged() || pieceCount_ >= kMaxPieces / 2;
}

void Unit::Tick(SimTime now) {
  if (!state_.unplugged && !hangingUp_) {
    while (!ReportsWait()) {
      const std::size_t n = NextOfflinePacket(state_, config_, now, reply_);
      if (n == 0) break;
      QueueReply(std::span(reply_.data(), n), false, now);
    }
    // Failed cycles count too, so the cycle limits are about work done, not good chips.
    const std::uint64_t done = state_.counters.cyclesOk + state_.counters.cyclesFailed;
    const std::uint32_t replug = config_.faults.replugAfterCycles;
    const std::uint32_t cycles = config_.faults.unplugAfterCycles;
    if (replug != 0 && !replugDone_ && done >= replug) {
      replugDone_ = true;
      HangUp(now, true);
    } else if (cycles != 0 && done >= cycles) {
      HangUp(now);
    }
  }
  while (pieceCount_ > 0 && pieces_[pieceHead_].due <= now) {
    // Copied and taken off the queue before the output is called, so the queue is already
    // consistent if that call leads back into the unit.
    const Piece piece = pieces_[pieceHead_];
    pieceHead_ = (pieceHead_ + 1) % kMaxPieces;
    --pieceCount_;
    if (piece.unplug) {
      // State is settled before the output hears of it, because UnplugFor leads to Replugged,
      // which must be able to undo this.
      state_.unplugged = true;
      pieceCount_ = 0;
      outEnd_ = 0;
      if (piece.replug) {
        output_.UnplugFor(std::chrono::milliseconds(config_.faults.replugDownMs));
      } else {
        output_.Unplug();
      }
      return;
    }
    state_.counters.bytesOut += piece.length;
    output_.Send(std::span(out_.data() + piece.offset, piece.length));
    // An empty queue lets the buffer start again at 0, which spares a later move.
    if (pieceCount_ == 0) outEnd_ = 0;
  }
}

std::optional<SimTime> Unit::NextDue() const {
  // While reports wait, their due time is left out; otherwise a caller would wake for a report
  // that Tick does not make. The head piece is the earliest, as due times never decrease.
  std::optional<SimTime> due = ReportsWait() ? std::nullopt : OfflineDue(state_);
  if (pieceCount_ > 0)
    due = due ? std::min(*due, pieces_[pieceHead_].due) : pieces_[pieceHead_].due;
  return due;
}

std::uint32_t Unit::RandomBelow(std::uint32_t bound) {
  // bound must be at least 1, since 0 would wrap to the full range.
  return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(rng_);
}

}  // namespace velmir::sim
