// Native file and message dialogs, and the pages' script dialogs.

#include <filesystem>

#include "platform/linux/app_impl.hpp"

namespace quenari::platform {
namespace fs = std::filesystem;

namespace {

// An unknown label gives null, so the dialog opens without a parent and the request doesn't fail.
GtkWindow* parent_of(App::Impl& impl, const std::string& label) {
  WindowRecord* record = impl.find(label);
  return record ? record->gtk_window() : nullptr;
}

// Filter patterns match case-sensitively, so each letter becomes a pair: "mp3" gives
// "*.[mM][pP]3", which also matches "SONG.MP3".
std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Frees the list and the strings in it; g_slist_free alone would leave the strings.
void free_filenames(GSList* files) { g_slist_free_full(files, g_free); }
using FilenameList = gtk::Owned<GSList, free_filenames>;

// Lives on the heap from show_file_dialog() until the response handler takes it back and deletes
// it.
struct FileDialogState {
  std::function<void(std::vector<std::string>)> done;
};

// ---- script dialogs (alert, confirm, prompt, before-unload)

/// The application's look for its own dialogs: the dark surface, text and
/// accent of the interface, whatever the desktop's theme.
constexpr const char* kDialogStyle = R"css(
.quenari-dialog.background { background-color: #151516; color: #f4f4f5; }
.quenari-dialog label { color: #f4f4f5; }
.quenari-dialog .quenari-dialog-message { font-size: 1.05em; }
.quenari-dialog entry {
  background-color: rgba(18, 18, 20, .88); background-image: none; color: #f4f4f5;
  border: 1px solid rgba(255, 255, 255, .12); border-radius: 8px; box-shadow: none; padding: 6px 10px;
}
.quenari-dialog entry:focus { border-color: #f43f64; }
.quenari-dialog button {
  background-color: rgba(255, 255, 255, .08); background-image: none; color: #f4f4f5;
  border: 1px solid rgba(255, 255, 255, .10); border-radius: 8px; box-shadow: none; text-shadow: none;
  padding: 6px 16px; min-width: 72px;
}
.quenari-dialog button:hover { background-color: rgba(255, 255, 255, .14); }
.quenari-dialog button.suggested-action { background-color: #f43f64; border-color: #f43f64; color: #ffffff; }
.quenari-dialog button.suggested-action:hover { background-color: #f95073; }
.quenari-dialog button label { color: inherit; }
)css";

// Must match the class in the selectors of kDialogStyle, or the dialogs fall back to the desktop's
// theme.
constexpr const char* kDialogClass = "quenari-dialog";

// Adds the style once per process. The plain flag is enough because this runs in a signal handler
// on the GTK thread.
void install_dialog_style() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  const gtk::GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kDialogStyle, -1, nullptr);
  // The provider covers the whole screen, but its selectors all start with the dialog class, so
  // other windows keep their look. The screen holds its own reference, so ours can go on return.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

using ScriptDialogPtr = gtk::Owned<WebKitScriptDialog, webkit_script_dialog_unref>;

// Carries what the response handler needs after on_script_dialog() has returned. The reference
// keeps the script dialog alive until then; `entry` is null except for a prompt.
struct ScriptDialogAnswer {
  ScriptDialogPtr dialog;
  GtkWidget* entry;  // the prompt's field, owned by the window
};

// The underscore in a label marks the letter that works as its keyboard shortcut.
struct ScriptDialogButtons {
  const char* cancel;  // nullptr: the dialog has one button
  const char* accept;
};

ScriptDialogButtons buttons_for(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return {nullptr, "_OK"};
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return {"_Stay on Page", "_Leave Page"};
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      break;
  }
  return {"_Cancel", "_OK"};
}

// Takes ownership of the answer and frees it on return. It can do so because it also destroys the
// window, so no second response follows.
void on_script_dialog_response(GtkDialog* window, gint response, gpointer data) {
  std::unique_ptr<ScriptDialogAnswer> answer(static_cast<ScriptDialogAnswer*>(data));
  WebKitScriptDialog* dialog = answer->dialog.get();
  // Closing the window or pressing Escape sends a different response from OK, so both count as a
  // refusal.
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Without a text the page's prompt() answers null, as for Cancel.
      if (accepted) webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(answer->entry)));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  // Tells WebKit that the answer is complete and lets the page go on, so it must come after the
  // result is set. The window goes last, since the prompt's text is read from its entry.
  webkit_script_dialog_close(dialog);
  gtk_widget_destroy(GTK_WIDGET(window));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  install_dialog_style();
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const ScriptDialogButtons buttons = buttons_for(type);

  // "use-header-bar" can be set only at construction, hence g_object_new. FALSE keeps the buttons
  // at the bottom whatever the desktop's setting.
  GtkWidget* window = GTK_WIDGET(g_object_new(GTK_TYPE_DIALOG, "use-header-bar", FALSE, nullptr));
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, g_get_application_name());
  // For a view that is in no window, this call returns the topmost widget, which may not be a
  // window; the check guards the cast below.
  if (GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view)); gtk_widget_is_toplevel(toplevel)) {
    gtk_window_set_transient_for(gtk_window, GTK_WINDOW(toplevel));
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER_ON_PARENT);
  }
  gtk_window_set_modal(gtk_window, TRUE);
  // A dialog has no use once the window of its page is gone, so it closes with it.
  gtk_window_set_destroy_with_parent(gtk_window, TRUE);
  gtk_window_set_resizable(gtk_window, FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), kDialogClass);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(window));
  gtk_container_set_border_width(GTK_CONTAINER(window), 8);
  gtk_box_set_spacing(GTK_BOX(content), 14);
  gtk_widget_set_margin_start(content, 12);
  gtk_widget_set_margin_end(content, 12);
  gtk_widget_set_margin_top(content, 12);

  const char* message = webkit_script_dialog_get_message(dialog);
  // The label takes plain text, so markup in the page's message is shown as written.
  GtkWidget* label = gtk_label_new(message ? message : "");
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Together with the width below, this keeps the text between 36 and 56 characters wide, and
  // longer messages wrap.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
  gtk_label_set_width_chars(GTK_LABEL(label), 36);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "quenari-dialog-message");
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);

  // Stays null for the other types; the response handler reads it only for a prompt.
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const char* default_text = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), default_text ? default_text : "");
    // Enter in the field triggers the default response, which is set to OK below.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
  }

  if (buttons.cancel) gtk_dialog_add_button(GTK_DIALOG(window), buttons.cancel, GTK_RESPONSE_CANCEL);
  GtkWidget* accept = gtk_dialog_add_button(GTK_DIALOG(window), buttons.accept, GTK_RESPONSE_OK);
  gtk_style_context_add_class(gtk_widget_get_style_context(accept), GTK_STYLE_CLASS_SUGGESTED_ACTION);
  gtk_dialog_set_default_response(GTK_DIALOG(window), GTK_RESPONSE_OK);
  gtk_widget_show_all(content);
  use_dark_frame(window);

  // The page waits for the answer; the event loop goes on meanwhile.
  auto* answer = new ScriptDialogAnswer{ScriptDialogPtr(webkit_script_dialog_ref(dialog)), entry};
  // The answer now belongs to the handler. The reference it holds also tells WebKit that the
  // dialog will be answered after this function returns.
  g_signal_connect(window, "response", G_CALLBACK(on_script_dialog_response), answer);
  // Shown only once the handler is connected, so no response can be missed.
  gtk_widget_show(window);
  if (entry) gtk_widget_grab_focus(entry);
  // TRUE marks the signal as handled, so WebKit doesn't show its own dialog.
  return TRUE;
}

}  // namespace

void answer_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

// Returns at once; `done` runs later from the event loop, with an empty list if the user cancels.
void App::show_file_dialog(const std::string& parent_label, const FileDialogOptions& options,
                           std::function<void(std::vector<std::string>)> done) {
  // `save` wins over `directory` when both are set, here and in the title.
  GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = options.title.empty() ? (options.save ? "Save File" : options.directory ? "Select Folder" : "Open File")
                                            : options.title.c_str();
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title, parent_of(*impl_, parent_label), action,
                                                             options.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  for (const DialogFilter& filter : options.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // "*" is passed on unchanged, because the pattern function would turn it into "*.*" and hide
      // names without a dot.
      gtk_file_filter_add_pattern(file_filter, extension == "*" ? "*" : case_insensitive_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);
  }

  if (!options.default_path.empty()) {
    const fs::path path(options.default_path);
    std::error_code ec;
    // An existing folder is opened itself. Otherwise the path is split: "/home/me/report.txt"
    // opens "/home/me" and, when saving, suggests "report.txt". If the parent doesn't exist
    // either, only the name is used.
    if (fs::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      // GTK accepts a suggested name only in save mode.
      if (options.save && path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }

  // Released to the response handler below, which owns it from then on.
  auto* state = new FileDialogState{std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
                     // The dialog was ours from its creation; it goes when answered.
                     gtk::GObjectPtr<GtkNativeDialog> owned(dialog);
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The caller owns both the list and its names; they are copied into `paths`
                       // before the list is freed at the end of this block.
                       FilenameList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
                       for (GSList* it = files.get(); it; it = it->next) paths.emplace_back(static_cast<char*>(it->data));
                     }
                     // The state and the dialog are released only after the callback returns.
                     state->done(std::move(paths));
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Returns at once; `done` later receives true for OK or Yes and false for anything else, closing
// the window included.
void App::show_message_dialog(const std::string& parent_label, const MessageDialogOptions& options,
                              std::function<void(bool)> done) {
  // An unknown kind is shown as information.
  const GtkMessageType type = options.kind == "error"     ? GTK_MESSAGE_ERROR
                              : options.kind == "warning" ? GTK_MESSAGE_WARNING
                                                          : GTK_MESSAGE_INFO;
  // The message goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(*impl_, parent_label), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                             "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  // Custom labels replace the texts but not the response codes, so the result doesn't depend on
  // the wording. An unknown value of `buttons` gives a single OK button.
  if (options.buttons == "yes-no") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.empty() ? "_No" : options.cancel_label.c_str(),
                          GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_Yes" : options.ok_label.c_str(),
                          GTK_RESPONSE_YES);
  } else if (options.buttons == "ok-cancel") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.empty() ? "_Cancel" : options.cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_OK" : options.ok_label.c_str(),
                          GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_OK" : options.ok_label.c_str(),
                          GTK_RESPONSE_OK);
  }
  auto* state = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     // Takes the callback back from the raw pointer, so it is freed when the
                     // handler ends.
                     std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
                     // The dialog goes first, so the callback can open another one without this
                     // one still on screen.
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*done)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                   }),
                   state);
  gtk_widget_show(dialog);
}

}  // namespace quenari::platform
