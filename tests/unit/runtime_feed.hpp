/*
 * Builds two zip archives in memory, hashes them once and serves them over HTTP, so the digests
 * and sizes in the manifest match the bytes sent. A test makes entry lists with the two builder
 * functions and hands them to the feed, whose manifest leads back to the same server. A request
 * goes to the hook first, then is matched against the manifest and the archives.
 */
#pragma once
// A runtime feed on loopback for the installer tests: a version-3 manifest
// and two payload archives (a Python profile and a native runtime) built by
// the test, served with Range support.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer_support.hpp"
#include "zip_builder.hpp"

namespace quenari::test {

inline const std::vector<std::string> kMarkers = {"fastapi/__init__.py", "uvicorn/__init__.py", "pydantic/__init__.py", "soundfile.py",
                                                  "numpy/__init__.py", "sentencepiece/__init__.py", "huggingface_hub/__init__.py"};

inline std::vector<ZipEntry> profile_entries(const std::string& profile, const std::string& marker_text, bool complete = true) {
  const std::string base = "python/envs/" + profile + "/";
  std::vector<ZipEntry> entries{{base + "bin/python", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", 0100755}};
  for (const auto& m : kMarkers) {
    // An incomplete profile lacks only the numpy marker: 7 entries instead of 8.
    if (complete || m != "numpy/__init__.py") entries.push_back({base + "lib/python3.11/site-packages/" + m, marker_text});
  }
  return entries;
}

// The probe text becomes the body of rarizada_cli, so the test decides what that program does when
// run.
inline std::vector<ZipEntry> native_entries(const std::string& probe) {
  return {{"bin/rarizada_cli", "#!/bin/sh\n" + probe, 0100755},
          {"bin/rarizada_server", "#!/bin/sh\nexit 0\n", 0100755},
          {"bin/whisper-cli", "#!/bin/sh\nexit 0\n", 0100755}};
}

/// A runtime feed on loopback: a manifest and two payloads, Range honoured,
/// and a hook that may change a reply (to stall it, for one).
struct Feed {
  std::string profile_zip;
  std::string native_zip;
  std::string profile_sha, native_sha;
  std::function<std::optional<ServedReply>(const std::string& path, const std::string& head)> hook;
  std::atomic<std::size_t> payload_bytes_sent{0};
  // Declared last, so it is destroyed before the strings and the hook that its handler reads.
  LoopbackServer server{[this](const std::string& head, int) { return answer(head); }};

  Feed(std::vector<ZipEntry> profile, std::vector<ZipEntry> native)
      : profile_zip(zip_bytes(profile)), native_zip(zip_bytes(native)) {
    profile_sha = sha256_hex(profile_zip);
    native_sha = sha256_hex(native_zip);
  }

  // Written anew for each request because the URLs hold the server's address; the variants share
  // one archive of each kind.
  std::string manifest() const {
    auto entry = [this](const std::string& name, const std::string& sha, std::size_t size) {
      return R"({"url": ")" + server.url("/" + name) + R"(", "sha256": ")" + sha + R"(", "bytes": )" + std::to_string(size) +
             R"(, "version": "1.2.3"})";
    };
    const std::string python = entry("profile.zip", profile_sha, profile_zip.size());
    const std::string native = entry("native.zip", native_sha, native_zip.size());
    return R"({"payloads": {"cpu": )" + python + R"(, "cuda": )" + python + R"(}, "native": {"cpu": )" + native +
           R"(, "cuda": )" + native + R"(, "rocm": )" + native + "}}";
  }

  ServedReply answer(const std::string& head) {
    const auto first_space = head.find(' ');
    // The path lies between the first two spaces: "GET /native.zip HTTP/1.1" gives "/native.zip".
    const std::string path = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
    if (hook) {
      if (auto replaced = hook(path, head)) return *replaced;
    }
    if (path == "/manifest.json") return {200, "OK", {{"Content-Type", "application/json"}}, manifest()};
    const std::string* data = path == "/profile.zip" ? &profile_zip : path == "/native.zip" ? &native_zip : nullptr;
    if (!data) return {404, "Not Found", {}, ""};
    std::size_t from = 0;
    // The header name must be in lower case to match. Parsing stops at the first non-digit, so
    // "range: bytes=400-" gives 400.
    if (const auto at = head.find("range: bytes="); at != std::string::npos) from = std::stoul(head.substr(at + 13));
    // Counted when the reply is built: resuming a 1000-byte archive at 400 adds 600, answered as
    // "bytes 400-999/1000".
    payload_bytes_sent += data->size() - from;
    if (from == 0) return {200, "OK", {}, *data};
    return {206, "Partial Content",
            {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(data->size() - 1) + "/" + std::to_string(data->size())}},
            data->substr(from)};
  }
};

}  // namespace quenari::test
