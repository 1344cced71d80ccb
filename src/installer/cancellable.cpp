#include "installer/cancellable.hpp"

#include "installer/failure_log.hpp"

namespace quenari::installer {

namespace detail {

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
                                                                           std::shared_ptr<Clock> clock) {
  std::function<Result<http::Response>(AbortFlag)> step = [url = std::move(url)](AbortFlag abort) {
    http::Request request = http::get(url);
    request.follow_redirects = true;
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
  std::optional<Error> last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (word.cancel_requested()) co_return fail(word.cancelled_message());
    auto outcome = co_await http_get_cancellable(url, word, clock);
    if (!outcome) co_return fail(word.cancelled_message());
    if (!*outcome) {
      last = outcome->error();
    } else if (auto refused = http::status_error(url, (*outcome)->status)) {
      last = std::move(*refused);
    } else {
      co_return fetch_text(**outcome);
    }
    if (attempt < 2) co_await clock->sleep(std::chrono::milliseconds(1500));
  }
  co_return fail(manifest_attempts_error(last));
}

}  // namespace quenari::installer
