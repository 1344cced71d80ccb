// The native runtime's speech service: one libespeak-ng engine kept loaded
// for many requests. Each line on standard input is a request
// "OUTPUT.wav<TAB>VOICE<TAB>TEXT"; each answer on standard output is
// "ok OUTPUT.wav" or "error MESSAGE". Ends at the end of its input.
// Options: [--data DIR] (espeak-ng data folder).

#include <cstdio>
#include <iostream>
#include <string>

#include "speech.hpp"
#include "wav.hpp"

int main(int argc, char** argv) {
  std::string data;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else {
      std::fprintf(stderr, "usage: rarizada_server [--data DIR]\n");
      return 2;
    }
  }
  quenari::native::Speaker speaker(data);
  if (!speaker.ready()) {
    std::fprintf(stderr, "espeak-ng could not start\n");
    return 1;
  }
  std::string line;
  std::vector<std::int16_t> samples;
  while (std::getline(std::cin, line)) {
    const auto first = line.find('\t');
    const auto second = first == std::string::npos ? std::string::npos : line.find('\t', first + 1);
    if (second == std::string::npos) {
      std::cout << "error a request is OUTPUT<TAB>VOICE<TAB>TEXT" << std::endl;
      continue;
    }
    const std::string out = line.substr(0, first);
    const std::string voice = line.substr(first + 1, second - first - 1);
    const std::string text = line.substr(second + 1);
    if (!speaker.speak(text, voice, 0, samples)) {
      std::cout << "error espeak-ng could not speak with voice " << voice << std::endl;
    } else if (!quenari::native::write_wav(out, samples, static_cast<std::uint32_t>(speaker.rate()))) {
      std::cout << "error could not write " << out << std::endl;
    } else {
      std::cout << "ok " << out << std::endl;
    }
  }
  return 0;
}
