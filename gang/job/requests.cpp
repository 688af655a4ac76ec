/*
 * Turns a job into request packets and hands them to a unit's port. The builders check the
 * buffer's size first, then write the header and the data; the chip requests share one builder, as
 * they differ just in command, Param and source block. The senders build in the channel's
 * PacketBuf, so the next build overwrites the last request. Requests that carry settings go
 * through ChannelJob first, except the read request, which takes the job as it stands. A buffer
 * that is too small or a block outside its source throws; an absent port gives false.
 */
#include "gang/job/requests.h"

#include <algorithm>
#include <stdexcept>

#include "link/packet.h"
#include "link/send.h"

namespace velmir::gang {
namespace {

// Draws one byte per position, front to back. With a repeatable source the packet stays the same
// only while the order of the draws does.
void FillRandom(std::span<std::uint8_t> bytes, RandomSource& random) {
  for (std::uint8_t& b : bytes) b = random.NextByte();
}

// Command, Param, the chip's identification in Attr, DataLen.
void PutHeader(std::span<std::uint8_t> packet, std::uint8_t command, std::uint16_t param,
               const TChipParams& chip, std::uint16_t dataLen) {
  packet[link::kOffCommand] = command;
  link::PutU16(packet, link::kOffParam, param);
  packet[link::kOffAttr] = chip.ParamB1;
  packet[link::kOffAttr + 1] = chip.ChipSeries;
  packet[link::kOffAttr + 2] = chip.ChipCode;
  link::PutU16(packet, link::kOffDataLen, dataLen);
}

// The 4096 bytes of source from `from`; the buffers are large enough for every position a
// 16-bit KB count can name.
void PutBlock(std::span<std::uint8_t> out, std::span<const std::uint8_t> source, std::size_t from) {
  // Checked before the copy, so a block that would run past the end throws instead of being sent
  // short. A block that ends exactly at the buffer's end is still accepted.
  if (from + link::kJobBlockSize > source.size()) throw std::out_of_range("block past buffer");
  std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(from), link::kJobBlockSize, out.begin());
}

// Called before the first write, so a buffer that is too small is left as it was.
void NeedRoom(std::span<std::uint8_t> packet, std::size_t len) {
  if (packet.size() < len) throw std::length_error("packet buffer too small for the request");
}

// The common shape of the program and read requests: header, settings, then one 4096-byte block.
// param goes into the header and from picks the bytes in source; the two are separate because a
// request may name one position and carry data from another.
std::size_t BuildChipPacket(std::span<std::uint8_t> packet, std::uint8_t command,
                            std::uint16_t param, const Job& job,
                            std::span<const std::uint8_t> source, std::size_t from,
                            RandomSource& random) {
  NeedRoom(packet, link::kProgramLen);
  PutHeader(packet, command, param, job.chip, link::kProgramDataLen);
  // The whole block goes in; the data then covers its offsets 64 to 95.
  FillSettingsBlock(packet.subspan(link::kProgramSettingsOffset, link::kSettingsSize), job, random);
  // Has to follow the settings: the two areas overlap, and in the other order the last 32 settings
  // bytes would overwrite the first 32 bytes of the block.
  PutBlock(packet.subspan(link::kProgramBlockOffset), source, from);
  return link::kProgramLen;
}

// The job as the channel's unit is sent it: its own serial-number range when they are split.
struct ChannelJob {
  // In the initialisers job.chip and the like read the constructor's parameter, while settings is
  // the member just computed. No snShares is passed on, since the channel's share is already
  // worked into settings.
  ChannelJob(const Job& job, int channel)
      : settings(SettingsOfChannel(job, channel)), job{job.chip,        job.range, job.image,
                                                       job.boot,        settings,  job.chipNameText,
                                                       job.fileNameText} {}
  // Declared before job because members are initialised in this order, and job is built from
  // settings.
  JobSettings settings;
  Job job;
};

// The port is tested after the caller has built the packet, so even a send that returns false has
// overwritten PacketBuf and used up the random bytes of its request.
bool Send(DeviceChannel& channel, std::size_t len) {
  if (channel.Port == nullptr) return false;
  return link::SendPacket(*channel.Port, channel.PacketBuf, len, channel.TxFrameBuf);
}

}  // namespace

void FillSettingsBlock(std::span<std::uint8_t> out, const Job& job, RandomSource& random) {
  if (out.size() < link::kSettingsSize) throw std::length_error("settings block too small");
  const TChipParams& chip = job.chip;
  const RangeFields& range = job.range;
  const JobSettings& set = job.settings;
  // PacketBuf is reused, so the block is cleared first: offsets that get no value below go out as
  // zero and not as remains of an earlier request.
  std::fill_n(out.begin(), link::kSettingsSize, std::uint8_t{0});
  out[link::kSetParamB1] = chip.ParamB1;
  out[link::kSetChipSeries] = chip.ChipSeries;
  out[link::kSetChipCode] = chip.ChipCode;
  out[link::kSetRandom4] = random.NextByte();
  out[link::kSetAutoDetect] = set.AutoDetect;
  // Four more draws after the one above, so each settings block takes five bytes from the source.
  FillRandom(out.subspan(link::kSetRandom6, 4), random);
  link::PutU16(out, link::kSetMemSizeKB, chip.MemSizeKB);
  link::PutU16(out, link::kSetParamW12, chip.ParamW12);
  link::PutU16(out, link::kSetParamW14, chip.ParamW14);
  out[link::kSetVoltageCode] = set.VoltageCode;
  out[link::kSetOptionFlags] = set.OptionFlags;
  out[link::kSetParamB18] = chip.ParamB18;
  out[link::kSetParamB19] = chip.ParamB19;
  link::PutU16(out, link::kSetDataSize, range.DataSize);
  link::PutU16(out, link::kSetAppSizeLimit, chip.AppSizeLimit);
  link::PutU16(out, link::kSetBootSize, job.boot.BootSize);
  link::PutU16(out, link::kSetImageCrc, job.image.ImageCrc);
  link::PutU16(out, link::kSetImageSum, job.image.ImageSum);
  link::PutU16(out, link::kSetBootCrc, job.boot.BootCrc);
  link::PutU16(out, link::kSetBootSum, job.boot.BootSum);
  out[link::kSetParamB48] = chip.ParamB48;
  out[link::kSetParamB49] = chip.ParamB49;
  out[link::kSetPowerDownTime] = set.PowerDownTime;
  link::PutU16(out, link::kSetParamW52, chip.ParamW52);
  out[link::kSetChipInTime] = set.ChipInTime;
  out[link::kSetTakeOffTime] = set.TakeOffTime;
  out[link::kSetVddSettleTime] = set.VddSettleTime;
  out[link::kSetClockCode] = set.ClockCode;
  out[link::kSetDeviceAddress] = chip.DeviceAddress;
  out[link::kSetMtSum] = job.image.MtSum;
  link::PutU16(out, link::kSetStartAddr16, range.StartAddr16);
  link::PutU16(out, link::kSetEndAddr16, range.EndAddr16);
  out[link::kSetSnFlags] = set.SnFlags;
  out[link::kSetSnLength] = set.SnLength;
  // With split ranges this and SnStart are the fields that differ from unit to unit; the others
  // come unchanged from the shared job.
  link::PutU16(out, link::kSetSnIncrement, set.SnIncrement);
  link::PutU32(out, link::kSetQuantityLimit, set.QuantityLimit);
  link::PutU32(out, link::kSetSnAddress, set.SnAddress);
  link::PutU32(out, link::kSetSnStart, set.SnStart);
}

void PutText16(std::span<std::uint8_t> out, std::string_view text) {
  if (out.size() < link::kDlText16) throw std::length_error("text field too small");
  // Changes just the local view; the job's own text stays empty.
  if (text.empty()) text = "?";
  // Runs over all 16 positions and not just the text's length, so old bytes are overwritten with
  // zeros: "ABC" gives three characters and 13 zeros. Callers pass the rest of the packet, so this
  // bound is also what keeps a 20-character name out of the next field; its last four characters
  // are dropped.
  for (std::size_t i = 0; i < link::kDlText16; ++i) {
    out[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
  }
}

// Fills the packet from the shared settings, texts and random filler, drawing in the order
// settings, first, second and third filler. Swapping two of these steps changes the bytes a
// repeatable source gives.
std::size_t BuildDownloadStart(std::span<std::uint8_t> packet, const Job& job, RandomSource& random,
                               std::uint16_t param) {
  NeedRoom(packet, link::kDownloadStartLen);
  PutHeader(packet, link::kCmdDownloadStart, param, job.chip, link::kDownloadStartDataLen);
  std::copy(link::kDownloadTag.begin(), link::kDownloadTag.end(), packet.begin() + link::kDlTag);
  FillSettingsBlock(packet.subspan(link::kDlSettings, link::kSettingsSize), job, random);
  FillRandom(packet.subspan(link::kDlRandom1, link::kDlRandom1Len), random);
  link::PutDownloadCheckPair(packet, link::kDlPair1);
  PutText16(packet.subspan(link::kDlChipName), job.chipNameText);
  PutText16(packet.subspan(link::kDlFileName), job.fileNameText);
  FillRandom(packet.subspan(link::kDlRandom2, link::kDlRandom2Len), random);
  link::PutDownloadCheckPair(packet, link::kDlPair2);
  FillRandom(packet.subspan(link::kDlRandom3, link::kDlRandom3Len), random);
  // Comes last so that it works on the complete packet; a field written after it would go out
  // unscrambled. It is given the same param that the header carries.
  link::ScrambleDownloadStart(packet, param);
  return link::kDownloadStartLen;
}

std::size_t BuildMainBlock(std::span<std::uint8_t> packet, const Job& job, std::uint16_t kb) {
  NeedRoom(packet, link::kWriteBlockLen);
  PutHeader(packet, link::kCmdWriteBlock, kb, job.chip, link::kWriteBlockDataLen);
  // kb counts 1024 bytes while a block holds 4096, so neighbouring blocks are 4 apart: kb 4 starts
  // at byte 4096, kb 8 at byte 8192.
  PutBlock(packet.subspan(link::kOffData), job.image.AppBuffer, std::size_t{kb} * 1024);
  return link::kWriteBlockLen;
}

std::size_t BuildBootBlock(std::span<std::uint8_t> packet, const Job& job, std::uint16_t kb) {
  NeedRoom(packet, link::kWriteBlockLen);
  PutHeader(packet, link::kCmdWriteBlock, kb, job.chip, link::kWriteBlockDataLen);
  // The source position is fixed at 0 and kb goes into the header alone. With kb 32 the header
  // says 32, but the bytes are the first 4096 of BootBuffer.
  PutBlock(packet.subspan(link::kOffData), job.boot.BootBuffer, 0);
  return link::kWriteBlockLen;
}

std::size_t BuildProgramBoot(std::span<std::uint8_t> packet, const Job& job, RandomSource& random) {
  return BuildChipPacket(packet, link::kCmdProgramBoot, link::kProgramBootParam, job,
                         job.boot.BootBuffer, 0, random);
}

// Here kb serves twice, as Param and as the position in AppBuffer, so the data always belongs to
// the block the header names.
std::size_t BuildProgramBlock(std::span<std::uint8_t> packet, const Job& job, std::uint16_t kb,
                              RandomSource& random) {
  return BuildChipPacket(packet, link::kCmdProgramBlock, kb, job, job.image.AppBuffer,
                         std::size_t{kb} * 1024, random);
}

// kb reaches the header alone; the bootloader block from position 0 is carried whatever block is
// asked for.
std::size_t BuildReadBlock(std::span<std::uint8_t> packet, const Job& job, std::uint16_t kb,
                           RandomSource& random) {
  return BuildChipPacket(packet, link::kCmdReadBlock, kb, job, job.boot.BootBuffer, 0, random);
}

std::size_t BuildControl(std::span<std::uint8_t> packet, std::uint8_t code) {
  NeedRoom(packet, link::kControlLen);
  return link::BuildControlPacket(code, packet);
}

bool SendDownloadStart(DeviceChannel& channel, const Job& job, RandomSource& random) {
  // own has to live until the builder has returned, because the packet is filled from own.job. A
  // channel number outside 1 to 8 gets the undivided settings.
  const ChannelJob own(job, channel.Number);
  return Send(channel, BuildDownloadStart(channel.PacketBuf, own.job, random));
}

// Needs no ChannelJob: a write-block packet carries no settings, so its content is the same for
// each unit.
bool SendMainBlock(DeviceChannel& channel, const Job& job, std::uint16_t kb) {
  return Send(channel, BuildMainBlock(channel.PacketBuf, job, kb));
}

bool SendBootBlock(DeviceChannel& channel, const Job& job) {
  return Send(channel, BuildBootBlock(channel.PacketBuf, job, channel.EndBlock));
}

bool SendProgramBoot(DeviceChannel& channel, const Job& job, RandomSource& random) {
  const ChannelJob own(job, channel.Number);
  return Send(channel, BuildProgramBoot(channel.PacketBuf, own.job, random));
}

bool SendProgramBlock(DeviceChannel& channel, const Job& job, std::uint16_t kb,
                      RandomSource& random) {
  // Each program packet carries the settings again, so the share is worked out per block. It
  // starts from the job's own settings each time and therefore does not add up from block to
  // block.
  const ChannelJob own(job, channel.Number);
  return Send(channel, BuildProgramBlock(channel.PacketBuf, own.job, kb, random));
}

// Passes job directly, so the settings in this packet hold the undivided serial-number start and
// increment.
bool SendReadBlock(DeviceChannel& channel, const Job& job, std::uint16_t kb, RandomSource& random) {
  return Send(channel, BuildReadBlock(channel.PacketBuf, job, kb, random));
}

bool SendControl(DeviceChannel& channel, std::uint8_t code) {
  return Send(channel, BuildControl(channel.PacketBuf, code));
}

}  // namespace velmir::gang
