/*
 * Carries shortcut changes to the hotkey thread and gives access to the read flag and registration
 * status shared with it. update_shortcuts parses two texts and sends them through the sender that
 * start_hotkey_listener stored; the listener takes them with try_take, registers them and records
 * the outcome that read_hotkey_status copies. Both channel ends share one queue, guarded by its
 * own mutex.
 */
#include "select_read/select_and_read_state.hpp"

namespace quenari::select_read {

OrderedJson to_json(const HotkeyStatus& status) {
  OrderedJson json = OrderedJson::object();
  json["read_registered"] = status.read_registered;
  json["stop_registered"] = status.stop_registered;
  // The key is present without an error too, with null as its value.
  json["error"] = status.error ? OrderedJson(*status.error) : OrderedJson(nullptr);
  return json;
}

bool ShortcutSender::send(ShortcutUpdate update) const {
  std::lock_guard lock(queue_->mutex);
  // Tested under the same lock the receiver's destructor takes, so no update can be queued after
  // the receiver has gone.
  if (!queue_->receiver_alive) return false;
  queue_->updates.push_back(std::move(update));
  return true;
}

ShortcutReceiver::~ShortcutReceiver() {
  // A receiver that was moved from holds no queue; only the one that still owns it closes the
  // channel.
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
  queue_->updates.clear();
}

std::optional<ShortcutUpdate> ShortcutReceiver::try_take() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->updates.empty()) return std::nullopt;
  ShortcutUpdate update = std::move(queue_->updates.front());
  queue_->updates.pop_front();
  return update;
}

std::pair<ShortcutSender, ShortcutReceiver> make_shortcut_channel() {
  auto queue = std::make_shared<detail::ShortcutQueue>();
  return {ShortcutSender(queue), ShortcutReceiver(queue)};
}

bool set_select_and_read_enabled(SelectAndReadState& state, bool enabled) {
  state.read_enabled->store(enabled);
  return state.read_enabled->load();
}

std::expected<void, std::string> update_shortcuts(SelectAndReadState& state, std::string_view read_shortcut,
                                                  std::string_view stop_shortcut) {
  auto read = parse_shortcut(read_shortcut);
  if (!read) return std::unexpected(read.error());
  auto stop = parse_shortcut(stop_shortcut);
  if (!stop) return std::unexpected(stop.error());
  // Parsed values are compared, not labels, so "Ctrl+Alt+S" and "alt+control+s" count as the same
  // shortcut.
  if (read->modifiers == stop->modifiers && read->key == stop->key) {
    return std::unexpected("Read and stop shortcuts must be different.");
  }
  std::optional<ShortcutSender> sender;
  {
    std::lock_guard lock(state.shortcut_sender->mutex);
    // The sender is copied out, so the slot's lock is released before send takes the queue's lock.
    sender = state.shortcut_sender->value;
  }
  if (!sender) return std::unexpected("Shortcut service is not ready.");
  if (!sender->send({std::move(*read), std::move(*stop)})) return std::unexpected("Shortcut service is not available.");
  return {};
}

HotkeyStatus read_hotkey_status(SelectAndReadState& state) {
  std::lock_guard lock(state.hotkey_status->mutex);
  return state.hotkey_status->value;
}

}  // namespace quenari::select_read
