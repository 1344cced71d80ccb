#include "select_read/select_and_read_state.hpp"

namespace quenari::select_read {

OrderedJson to_json(const HotkeyStatus& status) {
  OrderedJson json = OrderedJson::object();
  json["read_registered"] = status.read_registered;
  json["stop_registered"] = status.stop_registered;
  json["error"] = status.error ? OrderedJson(*status.error) : OrderedJson(nullptr);
  return json;
}

bool set_select_and_read_enabled(SelectAndReadState& state, bool enabled) {
  state.read_enabled->exchange(enabled);
  return state.read_enabled->load();
}

}  // namespace quenari::select_read
