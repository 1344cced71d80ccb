// The speech engine host's commands.

#include "app/commands.hpp"
#include "engine/backend_state.hpp"
#include "engine/launch.hpp"
#include "engine/speech_commands.hpp"
#include "engine/supervision.hpp"

namespace quenari::app {

namespace {

using platform::arg;
using platform::NoArgs;
using BackendStatePtr = std::shared_ptr<engine::BackendState>;

// An absent port stays empty and is passed on that way, just as the installer's start_engine does
// with std::nullopt.
struct StartBackendArgs {
  std::optional<std::uint16_t> port;
  static constexpr auto fields() { return std::tuple{arg("port", &StartBackendArgs::port)}; }
};

struct GenerateSpeechArgs {
  // Kept as raw JSON so that the handler can run decode_generate_request and word the refusal
  // itself.
  Json request;
  static constexpr auto fields() { return std::tuple{arg("request", &GenerateSpeechArgs::request)}; }
};

template <class T>
CommandOutcome as_json(const Result<T>& result) {
  if (!result) return fail(result.error().message());
  return to_json(*result);
}

}  // namespace

void register_engine_commands(CommandTable& table, const DataRootFn& data_root) {
  // There is no App yet at registration, so emit stays empty here and start_backend fills it in
  // per call.
  const engine::EngineContext context{data_root, {}, {}};
  table.task("start_backend",
             [context](const StartBackendArgs& args, platform::App& app,
                       BackendStatePtr state) -> asio::awaitable<CommandOutcome> {
               // The captured context is const inside the lambda, and emit belongs to this call's
               // app, so a copy is changed. It lives in the coroutine frame until the start has
               // finished.
               engine::EngineContext started = context;
               started.emit = window_events(app);
               co_return as_json(co_await engine::start_python_backend(*state, args.port, started));
             });
  table.task("stop_backend", [context](NoArgs, BackendStatePtr state) -> asio::awaitable<CommandOutcome> {
    co_await engine::stop_python_backend(*state, context.timing);
    co_return OrderedJson(nullptr);
  });
  // Taking the state pointer by value keeps the BackendState alive while the coroutine is
  // suspended.
  table.task("backend_status", [](NoArgs, BackendStatePtr state) -> asio::awaitable<CommandOutcome> {
    co_return as_json(co_await engine::python_backend_status(*state));
  });
  table.task("generate_speech",
             [](const GenerateSpeechArgs& args, BackendStatePtr state) -> asio::awaitable<CommandOutcome> {
               auto request = engine::decode_generate_request(args.request);
               if (!request) {
                 // Repeats by hand the wording of CommandArgs::refusal, because the request is
                 // decoded after the argument structs. Keep the two texts in step.
                 co_return fail("invalid args `request` for command `generate_speech`: " + request.error().message());
               }
               // Already a CommandOutcome, so it does not go through as_json; the same holds for
               // list_voices.
               co_return co_await engine::generate_speech(*state, std::move(*request));
             });
  table.task("list_voices", [](NoArgs, BackendStatePtr state) -> asio::awaitable<CommandOutcome> {
    co_return co_await engine::list_voices(*state);
  });
}

}  // namespace quenari::app
