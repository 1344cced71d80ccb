/*
 * Saves samples behind a fixed 44-byte header and loads them again. The writer sends each header
 * number through the two small put helpers, then the samples as they lie in memory. The reader
 * takes the whole file into memory and walks its chunks, so it also accepts files with extra
 * chunks before the samples. It insists on the sample format but not on the rate, which callers
 * must check themselves.
 */
#pragma once
// 16-bit mono PCM WAV files: written with their header, read back as samples.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quenari::native {

// Writes the low byte first whatever the host's byte order, as RIFF requires: 16000 (0x3E80)
// becomes 80 3E 00 00.
inline void put_u32(std::FILE* f, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
inline void put_u16(std::FILE* f, std::uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

/// Writes the samples as a WAV file; false when the file cannot be written.
inline bool write_wav(const std::string& path, const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own first 8 bytes, so 44 - 8 = 36 is added to the data: 100
  // samples give 200 and 236.
  put_u32(f, 36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put_u32(f, 16);
  put_u16(f, 1);
  put_u16(f, 1);
  put_u32(f, rate);
  // Bytes per second, at two bytes a sample: 32000 for a rate of 16000.
  put_u32(f, rate * 2);
  put_u16(f, 2);
  put_u16(f, 16);
  std::fwrite("data", 1, 4, f);
  put_u32(f, data);
  std::fwrite(samples.data(), 2, samples.size(), f);
  // Read before fclose, which ends the handle's life. The close comes first in the return so that
  // it happens even after an error, and it can itself report a failed flush.
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok;
}

struct Wav {
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

/// A 16-bit mono PCM WAV file's samples, or nothing for anything else.
inline std::optional<Wav> read_wav(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  // Neither this nor u16 checks bounds; callers must first make sure the bytes exist.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
  };
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
  if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
      std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
    return std::nullopt;
  }
  Wav wav;
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
    const std::uint32_t size = u32(at + 4);
    const std::size_t body = at + 8;
    // A chunk that claims more bytes than remain ends the walk, so a cut-off file gives nothing
    // rather than part of its samples.
    if (body + size > bytes.size()) break;
    if (id == "fmt " && size >= 16) {
      // Format 1 is PCM, followed by one channel and, at offset 14, 16 bits a sample. The size
      // check above keeps these reads inside the chunk.
      format_ok = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
      wav.rate = u32(body + 4);
    } else if (id == "data" && format_ok) {
      // An odd last byte is dropped.
      wav.samples.resize(size / 2);
      for (std::size_t i = 0; i < wav.samples.size(); ++i) wav.samples[i] = static_cast<std::int16_t>(u16(body + 2 * i));
      return wav;
    }
    // Chunks are padded to an even length, so a size of 5 advances 6 bytes past the body's start.
    at = body + size + (size & 1);
  }
  // Also reached when the samples come before a valid format chunk.
  return std::nullopt;
}

}  // namespace quenari::native
