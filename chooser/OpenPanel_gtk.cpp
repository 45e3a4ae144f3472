// The open panel over GTK 3's file chooser dialog.
//
// GTK's chooser lets one kind of item be confirmed at a time: files (OPEN,
// where confirming a selected folder enters it) or folders (SELECT_FOLDER,
// where files are not listed). A panel for files only or folders only uses
// those modes as they are. A panel for files and folders together lists both
// (OPEN) but takes over the confirm button: the button carries a response of
// our own, which GTK's dialog passes through untouched, and the panel accepts
// whatever is selected in the list or typed in the location field, files and
// folders alike, or the folder on show when nothing is selected. Typed paths
// that do not exist keep the panel open. A panel for neither kind confirms
// nothing: its button only enters a selected folder.
//
// Folder creation: GTK's chooser offers its own button in SELECT_FOLDER only,
// so OPEN panels that may create folders get a "Create Folder" button of
// ours. Labels come from GTK's own catalogue, so they follow its language.
//
// There are no packages (folders shown as one document) on Linux, so whether
// they would be entered or chosen whole changes nothing here.
#include "chooser/OpenPanel_gtk.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "chooser/OpenPanel.h"

namespace {

// The confirm button's response when the panel handles it itself.
constexpr int kResponseChoose = 1;

// A text of GTK's own message catalogue, in the interface's language.
const char* gtkText(const char* text) {
  return g_dgettext("gtk30", text);
}

// "_Open" -> "Open": a button label as a title.
std::string withoutMnemonic(const char* label) {
  std::string text;
  for (const char* c = label; *c != '\0'; ++c) {
    if (*c != '_') {
      text += *c;
    }
  }
  return text;
}

struct GFileListDeleter {
  void operator()(GSList* list) const { g_slist_free_full(list, g_object_unref); }
};
using FileList = std::unique_ptr<GSList, GFileListDeleter>;

// Shows `error` over `parent` until the person closes it.
void showError(GtkWindow* parent, const char* title, const GError* error) {
  GtkWidget* message = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                              GTK_BUTTONS_CLOSE, "%s", title);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(message), "%s", error->message);
  gtk_dialog_run(GTK_DIALOG(message));
  gtk_widget_destroy(message);
}

// The "Create Folder" button: asks for a name and makes the folder where the
// panel stands, then selects it.
void onCreateFolder(GtkButton* /*button*/, gpointer dialog) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GtkWidget* ask = gtk_dialog_new_with_buttons(
      gtkText("Create Folder"), GTK_WINDOW(dialog),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), gtkText("_Cancel"),
      GTK_RESPONSE_CANCEL, gtkText("_Create"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_ACCEPT);
  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(ask));
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_set_spacing(GTK_BOX(box), 6);
  GtkWidget* label = gtk_label_new(gtkText("Folder Name"));
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  // Nothing to create until a name is typed.
  GtkWidget* createButton =
      gtk_dialog_get_widget_for_response(GTK_DIALOG(ask), GTK_RESPONSE_ACCEPT);
  gtk_widget_set_sensitive(createButton, FALSE);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer button) {
                     gtk_widget_set_sensitive(GTK_WIDGET(button),
                                              *gtk_entry_get_text(GTK_ENTRY(editable)) != '\0');
                   }),
                   createButton);
  gtk_container_add(GTK_CONTAINER(box), label);
  gtk_container_add(GTK_CONTAINER(box), entry);
  gtk_widget_show_all(box);

  while (gtk_dialog_run(GTK_DIALOG(ask)) == GTK_RESPONSE_ACCEPT) {
    GFile* parent = gtk_file_chooser_get_current_folder_file(chooser);
    if (parent == nullptr) {
      break;
    }
    GError* error = nullptr;
    GFile* folder = gtkpanel::createFolder(parent, gtk_entry_get_text(GTK_ENTRY(entry)), &error);
    g_object_unref(parent);
    if (folder != nullptr) {
      gtk_file_chooser_select_file(chooser, folder, nullptr);
      g_object_unref(folder);
      break;
    }
    showError(GTK_WINDOW(ask), gtkText("The folder could not be created"), error);
    g_error_free(error);
  }
  gtk_widget_destroy(ask);
}

class GtkOpenPanel final : public OpenPanel {
 public:
  void setCanChooseFiles(bool flag) override { _files = flag; }
  void setCanChooseDirectories(bool flag) override { _folders = flag; }
  void setAllowsMultipleSelection(bool flag) override { _multiple = flag; }
  void setCanCreateDirectories(bool flag) override { _createFolders = flag; }
  void setResolvesAliases(bool flag) override { _resolve = flag; }
  void setShowsHiddenFiles(bool flag) override { _hidden = flag; }
  // No packages on Linux (see the top of this file).
  void setTreatsFilePackagesAsDirectories(bool /*flag*/) override {}
  void setDirectory(const char* path) override {
    _directory = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
  }

  ModalResponse runModal() override;
  std::vector<std::string> paths() const override { return _paths; }

 private:
  GtkWidget* makeDialog() const;
  // Whether the panel that handles its own confirm button may end with
  // `items`; otherwise it stays open (entering a lone folder that cannot be
  // chosen, as GTK's own panels do).
  bool acceptable(GtkFileChooser* chooser, GSList* items) const;
  void keepPaths(GSList* items);

  bool _files = true;
  bool _folders = false;
  bool _multiple = false;
  bool _createFolders = false;
  bool _resolve = false;
  bool _hidden = false;
  std::optional<std::string> _directory;
  std::vector<std::string> _paths;
};

GtkWidget* GtkOpenPanel::makeDialog() const {
  const bool foldersOnly = _folders && !_files;
  const bool ownConfirm = _files == _folders;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      withoutMnemonic(gtkText("_Open")).c_str(), nullptr,
      foldersOnly ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      gtkText("_Cancel"), GTK_RESPONSE_CANCEL, nullptr);
  const int confirm = ownConfirm ? kResponseChoose : GTK_RESPONSE_ACCEPT;
  gtk_dialog_add_button(GTK_DIALOG(dialog), gtkText(foldersOnly ? "_Select" : "_Open"), confirm);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), confirm);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Items on this machine only (the caller's "local only" argument is not
  // needed for that).
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, _multiple);
  gtk_file_chooser_set_show_hidden(chooser, _hidden);
  gtk_file_chooser_set_create_folders(chooser, _createFolders);
  if (_createFolders && !foldersOnly) {
    GtkWidget* create = gtk_button_new_with_label(gtkText("Create Folder"));
    gtk_button_set_image(GTK_BUTTON(create),
                         gtk_image_new_from_icon_name("folder-new", GTK_ICON_SIZE_BUTTON));
    g_signal_connect(create, "clicked", G_CALLBACK(onCreateFolder), dialog);
    gtk_file_chooser_set_extra_widget(chooser, create);
  }
  // A folder that does not exist leaves the panel at its own default place.
  if (_directory && g_file_test(_directory->c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, _directory->c_str());
  }
  return dialog;
}

bool GtkOpenPanel::acceptable(GtkFileChooser* chooser, GSList* items) const {
  if (items == nullptr) {
    return false;
  }
  for (GSList* item = items; item != nullptr; item = item->next) {
    GFile* file = G_FILE(item->data);
    const GFileType type = g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr);
    const bool ok =
        type == G_FILE_TYPE_DIRECTORY ? _folders : type != G_FILE_TYPE_UNKNOWN && _files;
    if (ok) {
      continue;
    }
    if (type == G_FILE_TYPE_DIRECTORY && items->next == nullptr) {
      gtk_file_chooser_set_current_folder_file(chooser, file, nullptr);
    } else {
      gtk_widget_error_bell(GTK_WIDGET(chooser));
    }
    return false;
  }
  return true;
}

void GtkOpenPanel::keepPaths(GSList* items) {
  _paths.clear();
  for (GSList* item = items; item != nullptr; item = item->next) {
    char* path = g_file_get_path(G_FILE(item->data));
    if (path != nullptr) {
      _paths.push_back(gtkpanel::reportedPath(path, _resolve));
      g_free(path);
    }
  }
}

OpenPanel::ModalResponse GtkOpenPanel::runModal() {
  GtkWidget* dialog = makeDialog();
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  ModalResponse result = kCancel;
  gtk_window_present(GTK_WINDOW(dialog));
  // GTK sizes its chooser for a large screen on first show; keep it modest.
  gtk_window_resize(GTK_WINDOW(dialog), 800, 520);
  for (;;) {
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == GTK_RESPONSE_ACCEPT) {
      FileList items(gtk_file_chooser_get_files(chooser));
      keepPaths(items.get());
      result = kOK;
    } else if (response == kResponseChoose) {
      FileList items(gtk_file_chooser_get_files(chooser));
      GFile* shown =
          items || !_folders ? nullptr : gtk_file_chooser_get_current_folder_file(chooser);
      if (shown != nullptr) {
        items.reset(g_slist_prepend(nullptr, shown));
      }
      if (!acceptable(chooser, items.get())) {
        continue;
      }
      keepPaths(items.get());
      result = kOK;
    }
    break;
  }
  gtk_widget_destroy(dialog);
  // Let the panel leave the screen before the program goes on.
  while (gtk_events_pending()) {
    gtk_main_iteration();
  }
  return result;
}

}  // namespace

std::unique_ptr<OpenPanel> OpenPanel::openPanel() {
  return std::make_unique<GtkOpenPanel>();
}

GFile* gtkpanel::createFolder(GFile* parent, const char* name, GError** error) {
  const char* refusal = nullptr;
  if (*name == '\0') {
    refusal = "A folder name is needed";
  } else if (std::strcmp(name, ".") == 0) {
    refusal = gtkText("A folder cannot be called “.”");
  } else if (std::strcmp(name, "..") == 0) {
    refusal = gtkText("A folder cannot be called “..”");
  } else if (std::strchr(name, '/') != nullptr) {
    refusal = gtkText("Folder names cannot contain “/”");
  }
  if (refusal != nullptr) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME, refusal);
    return nullptr;
  }
  GFile* folder = g_file_get_child_for_display_name(parent, name, error);
  if (folder == nullptr) {
    return nullptr;
  }
  if (!g_file_make_directory(folder, nullptr, error)) {
    g_object_unref(folder);
    return nullptr;
  }
  return folder;
}

std::string gtkpanel::reportedPath(const std::string& path, bool resolve) {
  struct stat info;
  if (!resolve || lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return path;
  }
  char* target = realpath(path.c_str(), nullptr);
  if (target == nullptr) {
    return path;
  }
  std::string resolved(target);
  std::free(target);
  return resolved;
}
