#pragma once
// The tray icon and its menu, as the framework offers them: a menu built from
// entries with ids, clicks reported by id, and handles that read and change
// an entry's text and check mark afterwards.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quenari::platform {

struct TrayMenuEntry {
  enum class Kind { Item, Check, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuEntry> children;  // submenu entries
};

/// One menu entry. Changing a check mark from code does not report a click.
class TrayItem {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual Result<std::string> text() const = 0;
    virtual Status set_text(const std::string& text) = 0;
    virtual Result<bool> is_checked() const = 0;
    virtual Status set_checked(bool checked) = 0;
  };

  TrayItem() = default;
  explicit TrayItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  Result<std::string> text() const { return impl_ ? impl_->text() : fail("the menu entry is gone"); }
  Status set_text(const std::string& text) { return impl_ ? impl_->set_text(text) : fail("the menu entry is gone"); }
  Result<bool> is_checked() const { return impl_ ? impl_->is_checked() : fail("the menu entry is gone"); }
  Status set_checked(bool checked) { return impl_ ? impl_->set_checked(checked) : fail("the menu entry is gone"); }

 private:
  std::shared_ptr<Impl> impl_;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  /// The entry the icon's own activation (a middle click on most desktops) triggers.
  std::string activate_entry;
};

}  // namespace quenari::platform
