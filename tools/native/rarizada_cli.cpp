// The native runtime's command-line tool: lists the devices it can run on
// (`--list-devices`: one "CPU: ..." line for this machine's processor) and
// speaks a text into a WAV file with libespeak-ng
// (`--speak TEXT --out FILE [--voice NAME] [--rate WPM] [--data DIR]`).

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "speech.hpp"
#include "wav.hpp"

namespace {

// Takes the first "model name" line and strips the blanks after its colon. An empty value gives an
// empty string; "processor" is returned only when no usable line exists, as on machines whose
// cpuinfo lacks that entry.
std::string cpu_model() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(colon + 1);
        const auto first = name.find_first_not_of(" \t");
        return first == std::string::npos ? std::string() : name.substr(first);
      }
    }
  }
  return "processor";
}

// Returns the exit code as well, so main can end with `return usage()`.
int usage() {
  std::fprintf(stderr,
               "usage: rarizada_cli --list-devices\n"
               "       rarizada_cli --speak TEXT --out FILE.wav [--voice NAME] [--rate WPM] [--data DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Recognised only as the sole argument; combined with others it falls through to the loop, which
  // answers with the usage text.
  if (argc == 2 && std::strcmp(argv[1], "--list-devices") == 0) {
    const unsigned threads = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown, which is shown as 1.
    std::printf("CPU: %s (%u threads)\n", cpu_model().c_str(), threads == 0 ? 1u : threads);
    return 0;
  }
  std::string text, out, voice = "en", data;
  // Zero leaves the engine's speaking rate untouched, and text that is not a number ends up as
  // zero too.
  int rate = 0;
  bool speak = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option in last place has no value, so it matches no branch and leads to the usage text.
    const bool has_value = i + 1 < argc;
    if (arg == "--speak" && has_value) {
      speak = true;
      text = argv[++i];
    } else if (arg == "--out" && has_value) {
      out = argv[++i];
    } else if (arg == "--voice" && has_value) {
      voice = argv[++i];
    } else if (arg == "--rate" && has_value) {
      rate = std::atoi(argv[++i]);
    } else if (arg == "--data" && has_value) {
      data = argv[++i];
    } else {
      return usage();
    }
  }
  // Tests the flag rather than the text, so an empty TEXT is still accepted.
  if (!speak || out.empty()) return usage();
  quenari::native::Speaker speaker(data);
  if (!speaker.ready()) {
    std::fprintf(stderr, "espeak-ng could not start\n");
    return 1;
  }
  std::vector<std::int16_t> samples;
  if (!speaker.speak(text, voice, rate, samples)) {
    std::fprintf(stderr, "espeak-ng could not speak with voice %s\n", voice.c_str());
    return 1;
  }
  // speaker.rate() is the engine's sample rate, unlike `rate`, which is words per minute. ready()
  // has already ensured that it is positive.
  if (!quenari::native::write_wav(out, samples, static_cast<std::uint32_t>(speaker.rate()))) {
    std::fprintf(stderr, "could not write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
