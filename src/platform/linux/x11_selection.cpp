// Receiving a selection's contents (ConvertSelection, with the incremental
// protocol for large data), and the clipboard keeper: a thread with its own
// connection that owns the clipboard after a capture has put the user's
// previous contents back, and answers every request for them until another
// client takes the clipboard.

#include "platform/linux/x11_selection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/logging.hpp"

namespace quenari::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

auto logger() { return logging::get("quenari_windows::select_and_read"); }

// Never negative. Less than a millisecond rounds down to 0, and wait_for() then polls without
// blocking until the deadline has passed.
std::chrono::milliseconds until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Selection owners answer through SendEvent, which sets the top bit: a SelectionNotify arrives as
// 0x9F and has to compare equal to 31.
std::uint8_t event_type(const xcb_generic_event_t* event) { return event->response_type & 0x7F; }

}  // namespace

// These names ask about the selection or act on it instead of naming a format of its contents. The
// comparison is exact, including case.
bool is_meta_target(const std::string& name) {
  static const char* const kMeta[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                      "INSERT_SELECTION", "INSERT_PROPERTY", "_GTK_TEXT_BUFFER_CONTENTS"};
  return std::any_of(std::begin(kMeta), std::end(kMeta), [&](const char* meta) { return name == meta; });
}

// ---------------------------------------------------------------- receiving

void SelectionRequester::drain() {
  // Also empties XCB's internal queue, which a poll on the socket would miss. Each event is freed
  // after other_event_ returns, so the callback must not keep the pointer.
  while (xcb_generic_event_t* raw = connection_.ok() ? xcb_poll_for_event(connection_.get()) : nullptr) {
    Reply<xcb_generic_event_t> event(raw);
    other_event_(event.get());
  }
}

Reply<xcb_generic_event_t> SelectionRequester::wait_for(const std::function<bool(const xcb_generic_event_t*)>& match,
                                                        Clock::time_point deadline) {
  // Queued events are looked at before the deadline, so an answer that has already arrived is
  // found even when time is up. Events that do not match go to other_event_ instead of being lost,
  // and those behind the match stay queued. A null result means time-out or a broken connection;
  // callers tell them apart with ok().
  for (;;) {
    while (xcb_generic_event_t* raw = connection_.ok() ? xcb_poll_for_event(connection_.get()) : nullptr) {
      Reply<xcb_generic_event_t> event(raw);
      if (match(event.get())) return event;
      other_event_(event.get());
    }
    if (!connection_.ok() || Clock::now() >= deadline) return nullptr;
    connection_.wait_readable(until(deadline));
  }
}

SelectionRequester::Answer SelectionRequester::request(xcb_atom_t selection, xcb_atom_t target,
                                                       Clock::time_point deadline) {
  const xcb_atom_t property = connection_.atom("QUENARI_SELECTION");
  // Removes what an earlier transfer may have left, which could otherwise be read as this answer.
  xcb_delete_property(connection_.get(), window_, property);
  xcb_convert_selection(connection_.get(), window_, selection, target, property, XCB_CURRENT_TIME);
  xcb_flush(connection_.get());
  auto notify = wait_for(
      [&](const xcb_generic_event_t* event) {
        // The owner's answer repeats the requestor, selection and target, so answers to a request
        // for another format are passed over.
        if (event_type(event) != XCB_SELECTION_NOTIFY) return false;
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        return n->requestor == window_ && n->selection == selection && n->target == target;
      },
      deadline);
  if (!notify) return {connection_.ok() ? Outcome::TimedOut : Outcome::Broken, {}};
  const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get());
  // An owner that cannot supply the target says so by naming no property.
  if (n->property == XCB_ATOM_NONE) return {Outcome::Refused, {}};

  // Reading with delete asks an incremental sender for its first piece.
  auto value = connection_.property(window_, property, /*remove=*/true);
  if (!value) return {connection_.ok() ? Outcome::Refused : Outcome::Broken, {}};
  // The value is then a size announcement, not contents. The sender's event for setting this
  // property came before its SelectionNotify, so wait_for() has already passed it on and it is not
  // mistaken for the first piece.
  if (value->type == connection_.atom("INCR")) return receive_incremental(target, property, deadline);
  return {Outcome::Received, SelectionData{target, value->type, value->format, std::move(value->bytes)}};
}

// Collects pieces until an empty one arrives: pieces of 60,000, 60,000, 100 and 0 bytes give
// 120,100 bytes. The deadline covers the whole transfer and is not extended per piece, and
// whatever was collected is dropped on failure.
SelectionRequester::Answer SelectionRequester::receive_incremental(xcb_atom_t target, xcb_atom_t property,
                                                                   Clock::time_point deadline) {
  SelectionData data{target, XCB_ATOM_NONE, 8, {}};
  for (;;) {
    auto piece = wait_for(
        [&](const xcb_generic_event_t* event) {
          if (event_type(event) != XCB_PROPERTY_NOTIFY) return false;
          const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event);
          // Our own deletes also raise property events, with the state "deleted"; reacting to
          // those would read a property the sender has not filled yet.
          return p->window == window_ && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
        },
        deadline);
    if (!piece) return {connection_.ok() ? Outcome::TimedOut : Outcome::Broken, {}};
    // Deleting the piece is the signal for the sender to write the next one.
    auto value = connection_.property(window_, property, /*remove=*/true);
    if (!value) return {Outcome::Broken, {}};
    if (value->bytes.empty()) return {Outcome::Received, std::move(data)};
    // The real type and format come with the pieces, since the announcement had the type INCR.
    data.type = value->type;
    data.format = value->format;
    data.bytes += value->bytes;
  }
}

// ---------------------------------------------------------------- the keeper

namespace {

// Two sides meet here: callers of put_back(), and the thread in run() that talks to the server.
// mutex_ guards running_, request_ and outcome_, through which they exchange work and results; a
// byte in the pipe wakes the thread, and answered_ wakes the caller. The thread handles the saved
// contents and the transfers without the lock.
class ClipboardKeeper {
 public:
  /// Never destroyed: its thread may still run while the process exits.
  static ClipboardKeeper& instance() {
    static auto* keeper = new ClipboardKeeper;
    return *keeper;
  }

  // Hands the contents to the thread and blocks for up to two seconds until it has tried to take
  // the clipboard. The thread is started on the first call, and again after its connection broke.
  ClipboardRestore put_back(SavedClipboard saved, xcb_timestamp_t since) {
    std::unique_lock lock(mutex_);
    if (!running_ && !start()) return ClipboardRestore::Failed;
    // The ticket ties an outcome to its call. If call 1 timed out and its result arrives while
    // call 2 waits, the number does not match and call 2 keeps waiting.
    const std::uint64_t ticket = ++requests_made_;
    request_ = Request{std::move(saved), since, ticket};
    outcome_.reset();
    const char wake = 1;
    // The thread sleeps in poll() without watching the mutex or the condition, so a byte in the
    // pipe has to wake it.
    if (::write(wake_[1], &wake, 1) != 1) return ClipboardRestore::Failed;
    const bool answered = answered_.wait_for(lock, std::chrono::seconds(2), [&] {
      return !running_ || (outcome_ && outcome_->first == ticket);
    });
    // The wait also ends when the thread stops, which leaves no outcome for this ticket.
    if (!answered || !outcome_ || outcome_->first != ticket) return ClipboardRestore::Failed;
    return outcome_->second;
  }

 private:
  struct Request {
    SavedClipboard saved;
    xcb_timestamp_t since;
    std::uint64_t ticket;
  };
  // One large answer under way. data points into content_->formats, so transfers_ has to be
  // emptied whenever content_ is replaced or dropped; offset is the first byte not yet sent.
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    const SelectionData* data;
    std::size_t offset;
    Clock::time_point deadline;
  };

  /// Starts the thread; the caller holds the lock.
  bool start() {
    auto connection = Connection::open();
    if (!connection) {
      logger()->warn("cannot serve the clipboard: {}", connection.error().one_line());
      return false;
    }
    // The pipe outlives a broken connection and is reused at the next start. Non-blocking reads
    // let run() drain it until nothing is left without getting stuck.
    if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    connection_.emplace(std::move(*connection));
    // No event mask is needed: the server sends selection requests and the loss of ownership to
    // the owner in any case.
    window_ = connection_->create_helper_window(0);
    // Set before the thread exists, so the waiting caller does not take the start for a thread
    // that has stopped.
    running_ = true;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      // Undone so that the next put_back() tries a fresh start.
      running_ = false;
      connection_.reset();
      return false;
    }
    return true;
  }

  void run() {
    for (;;) {
      // The thread sleeps without limit while idle. With transfers open it wakes at least once a
      // second, so that one whose requestor has gone silent can expire.
      pollfd fds[2] = {{xcb_get_file_descriptor(connection_->get()), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      ::poll(fds, 2, transfers_.empty() ? -1 : 1000);
      if (fds[1].revents & POLLIN) {
        char drained[64];
        while (::read(wake_[0], drained, sizeof drained) > 0) {
        }
        take_request();
      }
      // Runs whatever poll() reported, because the round trips in take_request() may have moved
      // events into XCB's queue, where the next poll() would not see them.
      while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_->get())) {
        Reply<xcb_generic_event_t> event(raw);
        handle(event.get());
      }
      std::erase_if(transfers_, [](const Transfer& t) { return Clock::now() > t.deadline; });
      if (!connection_->ok()) {
        logger()->warn("the connection that served the clipboard broke");
        // Everything is given up under the lock: once running_ is false and the lock is free,
        // put_back() may start a new thread on these same members. The notice ends a pending wait
        // early instead of letting it run its two seconds.
        std::lock_guard lock(mutex_);
        content_.reset();
        transfers_.clear();
        connection_.reset();
        running_ = false;
        answered_.notify_all();
        return;
      }
    }
  }

  void take_request() {
    std::optional<Request> request;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock and handled without it, so the round trips below do not hold up
      // callers. Several wake-ups may be drained at once, which can leave nothing to take.
      request.swap(request_);
    }
    if (!request) return;
    xcb_connection_t* c = connection_->get();
    const xcb_atom_t clipboard = connection_->atom("CLIPBOARD");
    // If the clipboard had no owner before, putting it back means leaving it without one.
    const xcb_window_t new_owner = request->saved.had_owner ? window_ : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    // The server ignores the change when the clipboard changed after `since`.
    xcb_set_selection_owner(c, new_owner, clipboard, request->since);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    ClipboardRestore outcome = ClipboardRestore::Failed;
    // Setting the owner gives no success report, so the owner is read back: the expected one means
    // success, another one Superseded, and no reply Failed.
    if (owner && owner->owner == new_owner) {
      outcome = request->saved.complete ? ClipboardRestore::Restored : ClipboardRestore::RestoredPartly;
      // Open transfers point into the old contents and have to go before those are replaced.
      transfers_.clear();
      content_ = std::move(request->saved);
      owned_since_ = request->since;
      // The flag had to move along with the contents; without an owner there is nothing to serve.
      if (!content_->had_owner) content_.reset();
    } else if (owner) {
      outcome = ClipboardRestore::Superseded;
    }
    std::lock_guard lock(mutex_);
    outcome_ = std::pair{request->ticket, outcome};
    answered_.notify_all();
  }

  void handle(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
      case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR:
        // Another client has taken the clipboard: what we kept is no longer it.
        content_.reset();
        transfers_.clear();
        break;
      case XCB_PROPERTY_NOTIFY:
        continue_transfer(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
        break;
      default:
        break;
    }
  }

  void serve(const xcb_selection_request_event_t& request) {
    xcb_connection_t* c = connection_->get();
    // Older clients may leave the property out; by convention the target's name then serves as the
    // property.
    const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    bool answered = false;
    if (content_ && request.selection == connection_->atom("CLIPBOARD") && request.owner == window_) {
      // The data is written before the notification goes out, because the requestor reads the
      // property as soon as it is notified.
      answered = answer(request.requestor, property, request.target);
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    // A refusal is sent too, with no property; without any answer the requestor would wait until
    // its own time-out.
    notify.property = answered ? property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(c);
  }

  // Writes the requested target to the requestor's property and returns whether it could. The
  // caller has checked that content_ is set. Targets other than TARGETS, TIMESTAMP and the saved
  // formats are refused.
  bool answer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target) {
    xcb_connection_t* c = connection_->get();
    if (target == connection_->atom("TARGETS")) {
      // The two targets answered here are listed along with the saved ones, so two saved formats
      // give four atoms.
      std::vector<xcb_atom_t> targets{connection_->atom("TARGETS"), connection_->atom("TIMESTAMP")};
      for (const auto& format : content_->formats) targets.push_back(format.target);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(targets.size()), targets.data());
      return true;
    }
    if (target == connection_->atom("TIMESTAMP")) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &owned_since_);
      return true;
    }
    const auto it = std::find_if(content_->formats.begin(), content_->formats.end(),
                                 [&](const SelectionData& d) { return d.target == target; });
    if (it == content_->formats.end()) return false;
    if (it->bytes.size() <= kMaxPropertyChunk) {
      write_piece(requestor, property, *it, 0, it->bytes.size());
      return true;
    }
    // Too large for one property: announce the size, then hand it over piece
    // by piece as the requestor deletes each one.
    const std::uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the announcement is written; otherwise a quick requestor could delete it
    // unnoticed and the transfer would never start. The mask applies to this connection alone, not
    // to the requestor's own.
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &event_mask);
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(it->bytes.size(), UINT32_MAX));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, connection_->atom("INCR"), 32, 1, &size);
    transfers_.push_back({requestor, property, &*it, 0, Clock::now() + std::chrono::seconds(10)});
    return true;
  }

  // The length is in bytes, but X counts items: 1,000 bytes of format 32 are sent as 250. The
  // lower bound of 1 keeps the divisor from being zero.
  void write_piece(xcb_window_t requestor, xcb_atom_t property, const SelectionData& data, std::size_t offset,
                   std::size_t length) {
    const std::size_t unit = std::max<std::size_t>(1, data.format / 8);
    xcb_change_property(connection_->get(), XCB_PROP_MODE_REPLACE, requestor, property, data.type, data.format,
                        static_cast<std::uint32_t>(length / unit), data.bytes.data() + offset);
  }

  void continue_transfer(const xcb_property_notify_event_t& event) {
    // Our own writes raise events here as well, with the state "new value"; the requestor's delete
    // is what asks for the next piece.
    if (event.state != XCB_PROPERTY_DELETE) return;
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == event.window && t.property == event.atom;
    });
    if (it == transfers_.end()) return;
    const std::size_t left = it->data->bytes.size() - it->offset;
    const std::size_t unit = std::max<std::size_t>(1, it->data->format / 8);
    // The limit is rounded down to whole items so that no item is split between pieces: for format
    // 32, a limit of 1,002 bytes would become 1,000.
    const std::size_t length = std::min(left, kMaxPropertyChunk / unit * unit);
    write_piece(it->requestor, it->property, *it->data, it->offset, length);
    it->offset += length;
    // The ten seconds start again with each piece, so a slow but active requestor is not cut off.
    it->deadline = Clock::now() + std::chrono::seconds(10);
    // With nothing left, the write above stored an empty property, which tells the requestor that
    // the data is complete. The transfer therefore ends one delete after the last piece with data.
    if (length == 0) {
      const std::uint32_t no_events = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(connection_->get(), it->requestor, XCB_CW_EVENT_MASK, &no_events);
      transfers_.erase(it);
    }
    xcb_flush(connection_->get());
  }

  std::mutex mutex_;
  std::condition_variable answered_;
  bool running_ = false;
  // Read end first, write end second; -1 until the first start.
  int wake_[2] = {-1, -1};
  std::uint64_t requests_made_ = 0;
  std::optional<Request> request_;
  std::optional<std::pair<std::uint64_t, ClipboardRestore>> outcome_;

  // The keeper thread's own.
  std::optional<Connection> connection_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  std::optional<SavedClipboard> content_;
  // The time given when the clipboard was taken, reported to clients that ask for TIMESTAMP.
  xcb_timestamp_t owned_since_ = XCB_CURRENT_TIME;
  std::vector<Transfer> transfers_;
};

}  // namespace

// Blocks the calling thread until the keeper answers or its wait runs out.
ClipboardRestore put_back_clipboard(SavedClipboard saved, xcb_timestamp_t since) {
  return ClipboardKeeper::instance().put_back(std::move(saved), since);
}

}  // namespace quenari::platform::x11
