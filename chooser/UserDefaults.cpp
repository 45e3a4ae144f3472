/*
 * Keeps string lists per key in a GLib key file, fronted by an in-memory map: a set value goes
 * into the map, then into the file, rewritten whole from a fresh load, and reads prefer the map.
 * Each call reloads the file, so keys this object never set are read as currently stored.
 */
#include "chooser/UserDefaults.h"

#include <glib.h>

#include <memory>

namespace {

const char kGroup[] = "Defaults";

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// The file's content, or an empty key file when it is missing or unreadable.
KeyFilePtr load() {
  KeyFilePtr file(g_key_file_new());
  // Load errors are ignored; keeping comments lets a rewrite preserve them along with every other
  // key.
  g_key_file_load_from_file(file.get(), UserDefaults::path().c_str(), G_KEY_FILE_KEEP_COMMENTS,
                            nullptr);
  return file;
}

}  // namespace

UserDefaults& UserDefaults::standardUserDefaults() {
  static UserDefaults defaults;
  return defaults;
}

std::string UserDefaults::path() {
  // Read the environment afresh: g_get_user_config_dir() keeps its first answer.
  const char* config = g_getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored: "/x" gives "/x/chooser/defaults", "x" gives
  // "~/.config/chooser/defaults".
  std::string dir = config != nullptr && g_path_is_absolute(config)
                        ? std::string(config)
                        : std::string(g_get_home_dir()) + "/.config";
  return dir + "/chooser/defaults";
}

bool UserDefaults::setStringArray(const std::vector<std::string>& value, const std::string& key) {
  // Stored before any file work, so the value holds for this process even when writing fails.
  _set[key] = value;

  KeyFilePtr file = load();
  std::vector<const char*> items;
  for (const std::string& item : value) {
    items.push_back(item.c_str());
  }
  g_key_file_set_string_list(file.get(), kGroup, key.c_str(), items.data(), items.size());

  const std::string filePath = path();
  char* dir = g_path_get_dirname(filePath.c_str());
  const bool made = g_mkdir_with_parents(dir, 0700) == 0;
  g_free(dir);
  // Written to a temporary file and renamed: a reader never sees half a file.
  return made && g_key_file_save_to_file(file.get(), filePath.c_str(), nullptr);
}

std::vector<std::string> UserDefaults::stringArray(const std::string& key) const {
  const auto set = _set.find(key);
  if (set != _set.end()) {
    return set->second;
  }
  std::vector<std::string> value;
  KeyFilePtr file = load();
  gsize count = 0;
  // A missing key or group gives NULL with count left at 0, which g_strfreev accepts, so the
  // result is empty.
  char** items = g_key_file_get_string_list(file.get(), kGroup, key.c_str(), &count, nullptr);
  for (gsize i = 0; i < count; ++i) {
    value.emplace_back(items[i]);
  }
  g_strfreev(items);
  return value;
}
