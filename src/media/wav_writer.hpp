#pragma once
// A 16-bit PCM WAV file written sample by sample: the header first, with its
// sizes filled in when the file is finalised.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"

namespace quenari::media {

class WavWriter {
 public:
  /// Bytes collected before they go to the file.
  static constexpr std::size_t kBufferBytes = 8192;

  /// Creates the file (emptying one of that name) and writes its header: the
  /// plain PCM form for one or two channels (44 bytes), the extensible form
  /// for more (68 bytes). Failures carry the system's error text.
  static Result<WavWriter> create(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t sample_rate);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  /// Dropped without `finalize`: the sizes are still written, any failure ignored.
  ~WavWriter();

  /// Appends one sample. A sample whose bytes could not be written is not
  /// counted (a failed flush drops the samples it held).
  Status write_sample(std::int16_t sample);
  /// Writes the buffered samples and the sizes, syncs and closes the file.
  /// Fails on an I/O error, and when the samples do not make whole frames
  /// (the header is written all the same).
  Status finalize() &&;

  std::uint64_t samples_written() const { return samples_; }
  std::size_t header_bytes() const { return header_bytes_; }

 private:
  WavWriter(int fd, std::uint16_t channels, std::size_t header_bytes);
  Status flush();
  Status write_sizes();
  void close_file();

  int fd_ = -1;
  std::uint16_t channels_ = 1;
  std::size_t header_bytes_ = 0;
  std::uint64_t samples_ = 0;    // counted samples, buffered ones included
  std::uint64_t in_file_ = 0;    // samples known to be in the file
  std::vector<unsigned char> buffer_;
};

/// The header of a 16-bit PCM WAV file of `channels` and `sample_rate` whose
/// data chunk holds `data_bytes`.
std::vector<unsigned char> wav_header(std::uint16_t channels, std::uint32_t sample_rate, std::uint32_t data_bytes);

}  // namespace quenari::media
