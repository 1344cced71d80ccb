/*
 * Runs HTTP GETs that a cancel request can cut short, and builds the manifest download on them.
 * Each GET becomes a blocking step raced against a coroutine that polls the state word; whichever
 * settles the race first resumes the awaiting task. The download loop then sorts the outcome into
 * cancelled, refused, failed or usable text.
 */
#include "installer/cancellable.hpp"

#include "installer/failure_log.hpp"

namespace quenari::installer {

namespace detail {

// The word is a bare pointer, so it must live until the race settles. `settled` is tested before
// the word on every pass, so a watch waking after the step has finished ends without reading it.
asio::awaitable<void> watch_race(const StateWord* word, std::shared_ptr<Clock> clock, std::shared_ptr<RaceControl> race) {
  while (!race->settled.load()) {
    if (word->cancel_requested()) {
      race->cancel();
      co_return;
    }
    co_await clock->sleep(kCancelWatchInterval);
  }
}

}  // namespace detail

asio::awaitable<std::optional<Result<http::Response>>> http_get_cancellable(std::string url, const StateWord& word,
                                                                           std::shared_ptr<Clock> clock,
                                                                           AddressRule rule) {
  // The step holds its own url and rule because, once cancelled, it can outlive the caller's
  // frame.
  std::function<Result<http::Response>(AbortFlag)> step = [url = std::move(url), rule](AbortFlag abort) {
    http::Request request = http::get(url);
    request.follow_redirects = true;
    request.check_address = rule.check();
    request.abort = std::move(abort);
    return http::send(request);
  };
  return race_cancel_watch<Result<http::Response>>(word, std::move(clock), std::move(step));
}

std::string fetch_text(const http::Response& response) {
  return http::decode_text(response.body, response.header("content-type").value_or(""));
}

asio::awaitable<Result<std::string>> fetch_runtime_manifest(std::string url, const StateWord& word,
                                                            std::shared_ptr<Clock> clock) {
  if (word.cancel_requested()) co_return fail(word.cancelled_message());
  // What the manifest names is installed and run: it comes over https, or from this computer.
  if (!is_trusted_address(url)) co_return fail(untrusted_address_message("runtime manifest", url));
  const AddressRule rule;
  std::optional<Error> last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (word.cancel_requested()) co_return fail(word.cancelled_message());
    auto outcome = co_await http_get_cancellable(url, word, clock, rule);
    // An empty outer optional means the cancel won; a failed transfer is an error one level
    // further in.
    if (!outcome) co_return fail(word.cancelled_message());
    if (!*outcome) {
      // A redirect the rule refused is refused again on every attempt.
      if (rule.refusal()) co_return fail(outcome->error().context("failed to download runtime manifest"));
      last = outcome->error();
    } else if (auto refused = http::status_error(url, (*outcome)->status)) {
      last = std::move(*refused);
    } else {
      co_return fetch_text(**outcome);
    }
    // Attempts 0 and 1 are followed by a pause, attempt 2 is not. A cancel during the pause is
    // noticed at the top of the next pass.
    if (attempt < 2) co_await clock->sleep(std::chrono::milliseconds(1500));
  }
  co_return fail(manifest_attempts_error(last));
}

}  // namespace quenari::installer
