/*
 * Writes 16-bit PCM samples to a WAV file whose length is not known in advance. create writes a
 * header with zero sizes, write_sample gathers samples in a buffer that flush appends to the file,
 * and finalize fills in the real sizes. samples_ counts what was accepted and in_file_ what
 * reached the file; they differ by what is in the buffer. An fd_ of -1 marks a writer that was
 * moved from or closed.
 */
#include "media/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace quenari::media {

namespace {

// 12 bytes of RIFF and WAVE, 8 + 16 for the format chunk and 8 for the data chunk's head. The
// extensible form has a format chunk of 40, giving 68.
constexpr std::size_t kPlainHeaderBytes = 44;
constexpr std::size_t kExtensibleHeaderBytes = 68;
constexpr std::uint32_t kMaxChunkBytes = std::numeric_limits<std::uint32_t>::max();

// WAV numbers are stored low byte first, whatever the machine's own order.
void put_u16(std::vector<unsigned char>& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// The array type admits only four-letter literals; their closing zero is not copied.
void put_text(std::vector<unsigned char>& out, const char (&text)[5]) { out.insert(out.end(), text, text + 4); }

std::vector<unsigned char> u32_bytes(std::uint32_t value) {
  std::vector<unsigned char> out;
  put_u32(out, value);
  return out;
}

/// Writes all of `bytes` at `offset`, going on after interrupted and short writes.
Status write_at(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    // Without this, a write that makes no progress would keep the loop going forever.
    if (written == 0) return fail(Error::from_errno(EIO));
    bytes += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

}  // namespace

// More than two channels take the extensible form, which can name speakers. Stereo at 48000 Hz
// gives a block of 4 bytes and 192000 bytes per second.
std::vector<unsigned char> wav_header(std::uint16_t channels, std::uint32_t sample_rate, std::uint32_t data_bytes) {
  const bool extensible = channels > 2;
  const std::size_t header_bytes = extensible ? kExtensibleHeaderBytes : kPlainHeaderBytes;
  const std::uint16_t block_align = static_cast<std::uint16_t>(channels * 2u);
  std::vector<unsigned char> out;
  out.reserve(header_bytes);
  put_text(out, "RIFF");
  // The RIFF size leaves out its own first 8 bytes, so a plain file has 36 plus the data. The sum
  // is made in 64 bits and capped, as it could pass the 32-bit field.
  put_u32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(header_bytes - 8 + std::uint64_t{data_bytes}, kMaxChunkBytes)));
  put_text(out, "WAVE");
  put_text(out, "fmt ");
  put_u32(out, extensible ? 40 : 16);
  put_u16(out, extensible ? 0xFFFE : 1);
  put_u16(out, channels);
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * block_align);
  put_u16(out, block_align);
  put_u16(out, 16);
  if (extensible) {
    put_u16(out, 22);  // size of the extension
    put_u16(out, 16);  // valid bits per sample
    // One bit per speaker from the lowest up, so 6 channels give 0x3F. The format names 18
    // positions, and channels beyond those get no bit.
    const unsigned speakers = std::min<unsigned>(channels, 18);
    put_u32(out, speakers >= 32 ? 0xFFFFFFFFu : (1u << speakers) - 1u);
    // KSDATAFORMAT_SUBTYPE_PCM
    for (unsigned char byte : {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
      out.push_back(byte);
    }
  }
  put_text(out, "data");
  put_u32(out, data_bytes);
  return out;
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t sample_rate) {
  // finalize divides by the channel count, so zero is refused before the file is created or
  // emptied.
  if (channels == 0) return fail(Error::from_errno(EINVAL));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(Error::from_errno(errno));
  // Both sizes read 0 until the file is finalised.
  auto header = wav_header(channels, sample_rate, 0);
  // wav_header counts its own bytes here, 36 for a plain header, so the field has to be cleared
  // separately.
  std::fill(header.begin() + 4, header.begin() + 8, 0);
  if (auto written = write_at(fd, header.data(), header.size(), 0); !written) {
    ::close(fd);
    return fail(written.error());
  }
  return WavWriter(fd, channels, header.size());
}

WavWriter::WavWriter(int fd, std::uint16_t channels, std::size_t header_bytes)
    : fd_(fd), channels_(channels), header_bytes_(header_bytes) {
  buffer_.reserve(kBufferBytes);
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      channels_(other.channels_),
      header_bytes_(other.header_bytes_),
      samples_(other.samples_),
      in_file_(other.in_file_),
      buffer_(std::move(other.buffer_)) {}

// A writer dropped without finalize still leaves a playable file where it can, but errors are lost
// and nothing is forced to disk.
WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  (void)flush();
  (void)write_sizes();
  close_file();
}

Status WavWriter::write_sample(std::int16_t sample) {
  if (fd_ < 0) return fail(Error::from_errno(EBADF));
  // Makes room before adding, so the buffer stays within its reserved size. If the flush fails,
  // the new sample is not taken.
  if (buffer_.size() + 2 > kBufferBytes) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  const auto bits = static_cast<std::uint16_t>(sample);
  buffer_.push_back(static_cast<unsigned char>(bits));
  buffer_.push_back(static_cast<unsigned char>(bits >> 8));
  ++samples_;
  return {};
}

Status WavWriter::flush() {
  if (buffer_.empty()) return {};
  // The position comes from in_file_, not from the descriptor: after 1000 samples behind a 44-byte
  // header, the next goes to offset 2044. After a failed write, the next flush overwrites the
  // leftovers.
  auto written = write_at(fd_, buffer_.data(), buffer_.size(), header_bytes_ + in_file_ * 2);
  buffer_.clear();
  if (!written) {
    samples_ = in_file_;  // the buffered samples are lost
    return written;
  }
  in_file_ = samples_;
  return {};
}

Status WavWriter::write_sizes() {
  // A failed write may have left bytes past the last good sample; they go.
  const std::uint64_t data_bytes = in_file_ * 2;
  if (::ftruncate(fd_, static_cast<off_t>(header_bytes_ + data_bytes)) != 0) return fail(Error::from_errno(errno));
  // The cap leaves room for the header, so the RIFF size below cannot wrap. With 44 bytes the data
  // size stops at 4294967251 and the RIFF size at 4294967287.
  const auto data_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, kMaxChunkBytes - header_bytes_));
  const auto riff = u32_bytes(static_cast<std::uint32_t>(header_bytes_ - 8 + data_size));
  if (auto written = write_at(fd_, riff.data(), riff.size(), 4); !written) return written;
  const auto data = u32_bytes(data_size);
  // The data size is the header's last field, at offset 40 in the plain form and 64 in the
  // extensible one.
  return write_at(fd_, data.data(), data.size(), header_bytes_ - 4);
}

void WavWriter::close_file() {
  ::close(fd_);
  fd_ = -1;
}

// Goes through each step even after a failure and reports the first one, so the file gets the best
// sizes possible and the descriptor is closed in any case.
Status WavWriter::finalize() && {
  if (fd_ < 0) return fail(Error::from_errno(EBADF));
  Status outcome = flush();
  if (auto sized = write_sizes(); outcome && !sized) outcome = sized;
  if (::fsync(fd_) != 0 && outcome) outcome = fail(Error::from_errno(errno));
  if (::close(std::exchange(fd_, -1)) != 0 && outcome) outcome = fail(Error::from_errno(errno));
  // Checked last, when the file is already complete on disk: 5 samples in stereo give an error,
  // yet the file keeps all 5.
  if (outcome && samples_ % channels_ != 0) outcome = fail("the samples written do not make whole frames");
  return outcome;
}

}  // namespace quenari::media
