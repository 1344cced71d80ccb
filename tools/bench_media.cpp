// Times one media command as the host runs it, for scripts/bench-media:
//   quenari_bench_media merge <destination> <source>...      (an M4B with a chapter per source)
//   quenari_bench_media transcode <source> <destination> <format>
// Prints the elapsed milliseconds, or the command's failure.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/task_runtime.hpp"
#include "media/audiobook_merge.hpp"
#include "media/conversions.hpp"

namespace fs = std::filesystem;
using namespace quenari;

namespace {

// Blocks the caller until the command has finished on the task runtime. A failure travels through
// the promise as an ordinary Result value, so main sees it in the same way as a success.
Result<std::string> run(asio::awaitable<Result<std::string>> task) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  task_runtime().spawn([](asio::awaitable<Result<std::string>> task,
                          std::shared_ptr<std::promise<Result<std::string>>> p) -> asio::awaitable<void> {
    p->set_value(co_await std::move(task));
  }(std::move(task), promise));
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // A merge needs at least one source, hence three arguments after the program name; a transcode
  // needs exactly four.
  if (args.size() < 3 || (args[0] != "merge" && args[0] != "transcode") || (args[0] == "transcode" && args.size() != 4)) {
    std::fprintf(stderr, "usage: quenari_bench_media merge <destination> <source>...\n"
                         "       quenari_bench_media transcode <source> <destination> <format>\n");
    return 2;
  }
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/quenari-bench-media-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const media::MediaContext context{[root]() -> Result<fs::path> { return root; }};

  // The clock starts after the scratch folder is made, so that work is not counted.
  const auto started = std::chrono::steady_clock::now();
  // A placeholder to initialise the Result; both branches below overwrite it.
  Result<std::string> answer = fail("not run");
  if (args[0] == "merge") {
    media::MergeRequest request{{args.begin() + 2, args.end()}, args[1], "m4b", std::nullopt, "Bench", {}, std::nullopt};
    std::vector<media::AudiobookChapterExport> chapters;
    // Sources start at args[2], so i - 1 numbers the chapters from 1: two sources give "Chapter 1"
    // and "Chapter 2". Each gets the same fixed 120.0, whatever the source's real length.
    for (size_t i = 2; i < args.size(); ++i) chapters.push_back({"Chapter " + std::to_string(i - 1), 120.0});
    request.chapters = chapters;
    answer = run(media::merge_audio_files(std::move(request), context));
  } else {
    answer = run(media::transcode_audio_file({args[1], args[2], args[3], false, std::nullopt}, context));
  }
  // Taken before the scratch folder is deleted, so the cleanup is not timed. The deletion in turn
  // comes before the failure check, so the folder goes on both outcomes.
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  fs::remove_all(root);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().message().c_str());
    return 1;
  }
  std::printf("%.1f\n", elapsed);
  return 0;
}
