// App: the builder that starts the framework, the event loop, the
// single-instance watch, and the public calls on the loop, the events and the
// window list.

#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/linux/app_impl.hpp"
#include "platform/linux/loop_dispatch.hpp"

namespace quenari::platform {

namespace {

struct DispatchCall {
  std::function<void()> work;
};

gboolean run_dispatch_call(gpointer data) {
  static_cast<DispatchCall*>(data)->work();
  return G_SOURCE_REMOVE;
}

void free_dispatch_call(gpointer data) { delete static_cast<DispatchCall*>(data); }

std::atomic<std::thread::id> loop_thread;

/// Second launches of the running instance: each connection is read as its
/// bytes arrive, so a client that sends nothing never holds up the event loop;
/// one that stays silent past the limit is dropped, and so is the one that has
/// waited longest when too many wait, so silent clients never keep a real
/// launch out (which sends its message at once and tries again when dropped).
class GuardWatch {
 public:
  GuardWatch(App* app, SingleInstanceGuard* guard, App::SecondInstanceHook hook)
      : app_(app), guard_(guard), hook_(std::move(hook)) {}
  ~GuardWatch() {
    for (auto& pending : pending_) {
      g_source_remove(pending->read_source);
      g_source_remove(pending->limit_source);
    }
  }
  GuardWatch(const GuardWatch&) = delete;
  GuardWatch& operator=(const GuardWatch&) = delete;

  void accept() {
    auto connection = guard_->accept_pending();
    if (!connection) return;
    // A real launch has usually sent its whole message by now.
    switch (connection->read_available()) {
      case LaunchConnection::Progress::Complete:
        hook_(*app_, connection->request());
        return;
      case LaunchConnection::Progress::Dropped:
        return;
      case LaunchConnection::Progress::Waiting:
        break;
    }
    if (pending_.size() >= kMaxPending) finish(pending_.front().get());
    auto pending = std::make_unique<Pending>(Pending{this, std::move(connection), 0, 0});
    Pending* raw = pending.get();
    raw->read_source = g_unix_fd_add(raw->connection->fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     [](gint, GIOCondition, gpointer data) -> gboolean {
                                       static_cast<Pending*>(data)->watch->read(static_cast<Pending*>(data));
                                       return G_SOURCE_CONTINUE;  // read() removes the source when it is done
                                     },
                                     raw);
    raw->limit_source = g_timeout_add(kReadLimitMs, [](gpointer data) -> gboolean {
      static_cast<Pending*>(data)->watch->finish(static_cast<Pending*>(data));
      return G_SOURCE_CONTINUE;  // finish() has removed it
    }, raw);
    pending_.push_back(std::move(pending));
  }

 private:
  struct Pending {
    GuardWatch* watch;
    std::unique_ptr<LaunchConnection> connection;
    guint read_source;
    guint limit_source;
  };
  static constexpr size_t kMaxPending = 16;
  static constexpr guint kReadLimitMs = 5000;

  void read(Pending* pending) {
    switch (pending->connection->read_available()) {
      case LaunchConnection::Progress::Waiting:
        return;
      case LaunchConnection::Progress::Complete: {
        const LaunchRequest request = pending->connection->request();
        finish(pending);
        hook_(*app_, request);
        return;
      }
      case LaunchConnection::Progress::Dropped:
        finish(pending);
        return;
    }
  }

  void finish(Pending* pending) {
    g_source_remove(pending->read_source);
    g_source_remove(pending->limit_source);
    std::erase_if(pending_, [pending](const auto& p) { return p.get() == pending; });
  }

  App* app_;
  SingleInstanceGuard* guard_;
  App::SecondInstanceHook hook_;
  std::vector<std::unique_ptr<Pending>> pending_;
};

}  // namespace

// ---------------------------------------------------------------- Builder

App::Builder& App::Builder::single_instance(SecondInstanceHook hook) {
  second_instance_ = std::move(hook);
  return *this;
}
App::Builder& App::Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
App::Builder& App::Builder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  return *this;
}
App::Builder& App::Builder::invoke_handler(CommandHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
App::Builder& App::Builder::automation(bool allowed) {
  automation_ = allowed;
  return *this;
}

Result<int> App::Builder::run(AppContext context, std::vector<std::string> args) {
  if (!automation_) {
    // No inspector or automation listener unless a test asked for one.
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  std::unique_ptr<SingleInstanceGuard> guard;
  if (second_instance_) {
    auto runtime_dir = private_runtime_dir();
    if (!runtime_dir) return fail(runtime_dir.error());
    char cwd[4096];
    LaunchRequest self{std::move(args), ::getcwd(cwd, sizeof(cwd)) ? cwd : ""};
    auto acquired = SingleInstanceGuard::acquire(*runtime_dir, context.config.identifier, self);
    if (!acquired) return fail(acquired.error().context("single-instance guard failed"));
    if (std::holds_alternative<SingleInstanceGuard::Forwarded>(*acquired)) return 0;
    guard = std::move(std::get<0>(*acquired));
  }

  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise the display (is DISPLAY set?)");
  g_set_application_name("Quenari");

  App app(std::make_unique<Impl>(std::move(context), std::move(window_event_), std::move(invoke_handler_), automation_));

  std::unique_ptr<GuardWatch> watch;
  guint watch_id = 0;
  if (guard) {
    watch = std::make_unique<GuardWatch>(&app, guard.get(), second_instance_);
    watch_id = g_unix_fd_add(
        guard->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          static_cast<GuardWatch*>(data)->accept();
          return G_SOURCE_CONTINUE;
        },
        watch.get());
  }

  if (setup_) {
    if (auto status = setup_(app); !status) {
      if (watch_id) g_source_remove(watch_id);
      return fail(status.error());
    }
  }
  const int code = app.impl().run_loop();
  if (watch_id) g_source_remove(watch_id);
  return code;
}

// ---------------------------------------------------------------- event loop

void mark_loop_thread() { loop_thread.store(std::this_thread::get_id()); }

void run_on_loop(std::function<void()> work) {
  auto* call = new DispatchCall{std::move(work)};
  if (std::this_thread::get_id() == loop_thread.load()) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_dispatch_call, call, free_dispatch_call);
    return;
  }
  // Not g_main_context_invoke from here: once the loop has ended nothing owns
  // the context, and it would run the work on this thread while the loop's
  // thread takes the windows down.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_dispatch_call, call, free_dispatch_call);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

App::Impl::Impl(AppContext ctx, App::WindowEventHook window_event, App::CommandHandler invoke_handler, bool automation)
    : context(std::move(ctx)),
      window_event_(std::move(window_event)),
      invoke_handler_(std::move(invoke_handler)),
      automation_(automation) {
  mark_loop_thread();
}

App::Impl::~Impl() {
  if (hidden_page_timer_ != 0) g_source_remove(hidden_page_timer_);
}

void App::Impl::dispatch(std::function<void()> work) { run_on_loop(std::move(work)); }

void App::Impl::exit(int code) {
  dispatch([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
}

int App::Impl::run_loop() {
  gtk_main();
  return exit_code_;
}

// ---------------------------------------------------------------- App

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->attach(this); }
App::~App() = default;

void App::dispatch(std::function<void()> work) { impl_->dispatch(std::move(work)); }
void App::exit(int code) { impl_->exit(code); }
void App::emit(const std::string& event, const OrderedJson& payload) { impl_->emit_to_all(event, payload); }
void App::emit_to(const std::string& label, const std::string& event, const OrderedJson& payload) {
  impl_->emit_to(label, event, payload);
}
const AppContext& App::context() const { return impl_->context; }
StateRegistry& App::state() { return impl_->registry; }

Status App::create_window(const WindowOptions& options) { return impl_->create_window(options); }
bool App::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }
std::vector<std::string> App::window_labels() const { return impl_->labels(); }
Status App::request_close(const std::string& label) {
  if (!impl_->find(label)) return fail("window not found: " + label);
  impl_->handle_close_request(label);
  return {};
}

}  // namespace quenari::platform
