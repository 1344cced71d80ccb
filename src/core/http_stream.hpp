#pragma once
// A GET whose answer is read piece by piece: the transfer runs on a thread of
// its own and hands its bytes over through a bounded buffer, so a large body
// is never held in memory. Limited to http and https, also after redirects.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/http_client.hpp"

namespace quenari::http {

/// Status line and header fields of the final response.
struct Head {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  /// The body length the response declares, when it does.
  std::optional<std::uint64_t> content_length;

  std::optional<std::string> header(std::string_view name) const;
};

class BodyStream {
 public:
  /// Starts `request` (a GET; its `abort` and `timeout` are not used).
  static std::shared_ptr<BodyStream> open(Request request);
  ~BodyStream();
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  /// Waits for the final response's head, or the failure to get one
  /// ("error sending request for url (URL): reason"). Gives up with an error
  /// once `abort` reads true. Blocking.
  Result<Head> head(const std::atomic<bool>* abort = nullptr);

  /// Waits for the next bytes of the body (at most `max`): a non-empty piece,
  /// an empty one at the end of the body, or the error that broke the body.
  /// Gives up with an error once `abort` reads true. Blocking.
  Result<std::string> next(std::size_t max, const std::atomic<bool>* abort = nullptr);

  /// Gives a piece that `next` answered back once it has been used, so its
  /// memory serves the following pieces.
  void recycle(std::string piece);

  /// Ends the transfer; its connection is released.
  void cancel();

 private:
  struct Shared;
  explicit BodyStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace quenari::http
