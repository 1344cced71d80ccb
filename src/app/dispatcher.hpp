#pragma once
// The command dispatcher: one table of the program's commands by name. A
// command is a plain function whose first parameter is its argument struct
// (decoded by name, see platform/command_args.hpp); the parameters after it
// are values the host supplies when the command runs:
//
//   DataRoot                   the data root, resolved for this call
//   platform::App&             the application handle
//   T& / std::shared_ptr<T>    a shared state object from the state registry
//
// A command runs at once on the event-loop thread, or as a task on the task
// runtime; it answers a JSON value or fails with a plain message that the
// interface shows unchanged. Any exception a body lets out becomes a refusal
// carrying its message.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/task_runtime.hpp"
#include "platform/app.hpp"
#include "platform/command_args.hpp"

namespace quenari::app {

using CommandOutcome = Result<OrderedJson>;

enum class RunMode { AtOnce, Task };

/// The data root of one call.
struct DataRoot {
  std::filesystem::path path;
};

/// Where a call's host-supplied values come from.
struct CallScope {
  platform::App* app = nullptr;
  const DataRootFn* data_root = nullptr;
};

namespace detail {

/// How one host-supplied parameter is looked up (`Held`) and handed to the body.
template <class T>
struct Supply {  // a shared state object, by reference
  using Held = T*;
  static Result<T*> get(const CallScope& scope) { return &scope.app->state().template get<T>(); }
  static T& pass(T* held) { return *held; }
};
template <class T>
struct Supply<std::shared_ptr<T>> {
  using Held = std::shared_ptr<T>;
  static Result<Held> get(const CallScope& scope) { return scope.app->state().template get_shared<T>(); }
  static Held pass(Held& held) { return held; }
};
template <>
struct Supply<platform::App> {
  using Held = platform::App*;
  static Result<Held> get(const CallScope& scope) { return scope.app; }
  static platform::App& pass(Held held) { return *held; }
};
template <>
struct Supply<DataRoot> {
  using Held = DataRoot;
  static Result<DataRoot> get(const CallScope& scope);
  static const DataRoot& pass(const DataRoot& held) { return held; }
};

template <class P>
using SupplyOf = Supply<std::remove_cvref_t<P>>;

/// The parameter list of a command body (a lambda or function object).
template <class F>
struct BodySignature : BodySignature<decltype(&F::operator())> {};
template <class C, class R, class A, class... Ps>
struct BodySignature<R (C::*)(A, Ps...) const> {
  using Args = std::remove_cvref_t<A>;
  using Host = std::tuple<Ps...>;
};

/// The host-supplied values of a body whose parameters after the arguments are `Host`.
template <class Host>
struct HostValues;
template <class... Ps>
struct HostValues<std::tuple<Ps...>> {
  using Held = std::tuple<typename SupplyOf<Ps>::Held...>;

  /// Looks up every value, in order; the first failure is the refusal.
  static Result<Held> supply(const CallScope& scope) {
    std::optional<Error> failure;
    [[maybe_unused]] const auto take = [&]<class P>() -> typename SupplyOf<P>::Held {
      if (failure) return {};
      auto value = SupplyOf<P>::get(scope);
      if (!value) {
        failure = value.error();
        return {};
      }
      return std::move(*value);
    };
    Held held{take.template operator()<Ps>()...};
    if (failure) return fail(std::move(*failure));
    return held;
  }

  template <class Body, class Args>
  static auto call(const Body& body, const Args& args, Held& held) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return body(args, SupplyOf<Ps>::pass(std::get<I>(held))...);
    }(std::index_sequence_for<Ps...>{});
  }
};

void answer(const platform::Reply& reply, const CommandOutcome& outcome);

}  // namespace detail

class CommandTable {
 public:
  using Runner = std::function<void(const CallScope&, const platform::InvokeRequest&, const platform::Reply&)>;

  explicit CommandTable(DataRootFn data_root = {}) : data_root_(std::move(data_root)) {}
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;
  CommandTable(CommandTable&&) = default;

  /// Runs inside the dispatch call on the event-loop thread.
  template <class Body>
  void at_once(std::string name, Body body);
  /// Runs as a task; `body` answers an awaitable and the dispatch call returns at once.
  template <class Body>
  void task(std::string name, Body body);
  /// A task whose body is blocking work: it runs on the runtime's blocking pool.
  template <class Body>
  void blocking_task(std::string name, Body body);

  bool contains(std::string_view name) const { return commands_.contains(name); }
  std::optional<RunMode> run_mode(std::string_view name) const;
  std::vector<std::string> names() const;

  /// Decodes, runs and answers one call. Names are matched exactly.
  void dispatch(platform::App* app, const platform::InvokeRequest& request, platform::Reply reply) const;

 private:
  struct Entry {
    RunMode mode;
    Runner run;
  };
  /// Registers a runner that decodes `Body`'s arguments and hands them to `start`.
  template <class Body, class Start>
  void add_decoded(std::string name, RunMode mode, Body body, Start start);
  void add(std::string name, RunMode mode, Runner run) {
    commands_.insert_or_assign(std::move(name), Entry{mode, std::move(run)});
  }

  DataRootFn data_root_;
  std::map<std::string, Entry, std::less<>> commands_;
};

namespace detail {

template <class Body, class Args, class Host>
asio::awaitable<void> run_task(const Body* body, Args args, CallScope scope, platform::Reply reply) {
  try {
    auto held = HostValues<Host>::supply(scope);
    if (!held) {
      reply.reject(held.error().message());
      co_return;
    }
    answer(reply, co_await HostValues<Host>::call(*body, args, *held));
  } catch (const std::exception& error) {
    reply.reject(error.what());
  }
}

/// Supplies the values and runs the body where it is called; exceptions become refusals.
template <class Body, class Args, class Host>
CommandOutcome run_now(const Body& body, const Args& args, const CallScope& scope) {
  try {
    auto held = HostValues<Host>::supply(scope);
    if (!held) return fail(held.error().message());
    return HostValues<Host>::call(body, args, *held);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace detail

template <class Body, class Start>
void CommandTable::add_decoded(std::string name, RunMode mode, Body body, Start start) {
  using Args = typename detail::BodySignature<Body>::Args;
  add(name, mode,
      [name, body = std::move(body), start](const CallScope& scope, const platform::InvokeRequest& request,
                                            const platform::Reply& reply) {
        auto args = platform::decode_args<Args>(name, request.args);
        if (!args) return reply.reject(args.error().message());
        start(body, std::move(*args), scope, reply);
      });
}

template <class Body>
void CommandTable::at_once(std::string name, Body body) {
  using Sig = detail::BodySignature<Body>;
  using Args = typename Sig::Args;
  add_decoded(std::move(name), RunMode::AtOnce, std::move(body),
              [](const Body& body, Args args, const CallScope& scope, const platform::Reply& reply) {
                detail::answer(reply, detail::run_now<Body, Args, typename Sig::Host>(body, args, scope));
              });
}

template <class Body>
void CommandTable::task(std::string name, Body body) {
  using Sig = detail::BodySignature<Body>;
  using Args = typename Sig::Args;
  add_decoded(std::move(name), RunMode::Task, std::move(body),
              [](const Body& body, Args args, const CallScope& scope, const platform::Reply& reply) {
                task_runtime().spawn(detail::run_task<Body, Args, typename Sig::Host>(&body, std::move(args), scope, reply));
              });
}

template <class Body>
void CommandTable::blocking_task(std::string name, Body body) {
  using Sig = detail::BodySignature<Body>;
  using Args = typename Sig::Args;
  using Host = typename Sig::Host;
  add_decoded(std::move(name), RunMode::Task, std::move(body),
              [](const Body& body, Args args, const CallScope& scope, const platform::Reply& reply) {
                task_runtime().spawn(
                    [](const Body* body, Args args, CallScope scope, platform::Reply reply) -> asio::awaitable<void> {
                      detail::answer(reply, co_await task_runtime().run_blocking([&] {
                        return detail::run_now<Body, Args, Host>(*body, args, scope);
                      }));
                    }(&body, std::move(args), scope, reply));
              });
}

/// Commands the overlay window may call; everything else from it is refused.
bool overlay_may_call(std::string_view command);

/// The refusal for a program command from `window_label`, or nothing when it may run.
std::optional<std::string> program_command_refusal(const CommandTable& table, std::string_view window_label,
                                                   std::string_view command);

/// The program's command table, built once on first use.
const CommandTable& program_commands();

/// The framework's hook for program commands.
void invoke_handler(platform::App& app, const platform::InvokeRequest& request, platform::Reply reply);

}  // namespace quenari::app
