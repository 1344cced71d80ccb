// Native file and message dialogs.

#include <filesystem>

#include "platform/linux/app_impl.hpp"

namespace quenari::platform {
namespace fs = std::filesystem;

namespace {

GtkWindow* parent_of(App::Impl& impl, const std::string& label) {
  WindowRecord* record = impl.find(label);
  return record ? record->gtk_window() : nullptr;
}

std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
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

void free_filenames(GSList* files) { g_slist_free_full(files, g_free); }
using FilenameList = gtk::Owned<GSList, free_filenames>;

struct FileDialogState {
  std::function<void(std::vector<std::string>)> done;
};

}  // namespace

void App::show_file_dialog(const std::string& parent_label, const FileDialogOptions& options,
                           std::function<void(std::vector<std::string>)> done) {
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
      gtk_file_filter_add_pattern(file_filter, extension == "*" ? "*" : case_insensitive_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);
  }

  if (!options.default_path.empty()) {
    const fs::path path(options.default_path);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      if (options.save && path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }

  auto* state = new FileDialogState{std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
                     // The dialog was ours from its creation; it goes when answered.
                     gtk::GObjectPtr<GtkNativeDialog> owned(dialog);
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       FilenameList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
                       for (GSList* it = files.get(); it; it = it->next) paths.emplace_back(static_cast<char*>(it->data));
                     }
                     state->done(std::move(paths));
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void App::show_message_dialog(const std::string& parent_label, const MessageDialogOptions& options,
                              std::function<void(bool)> done) {
  const GtkMessageType type = options.kind == "error"     ? GTK_MESSAGE_ERROR
                              : options.kind == "warning" ? GTK_MESSAGE_WARNING
                                                          : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(*impl_, parent_label), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                             "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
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
                     std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*done)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                   }),
                   state);
  gtk_widget_show(dialog);
}

}  // namespace quenari::platform
