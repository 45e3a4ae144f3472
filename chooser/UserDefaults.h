// The chooser's own per-user preferences, kept across runs in a key file:
// "$XDG_CONFIG_HOME/chooser/defaults" ("~/.config/chooser/defaults" when the
// variable is unset), group "Defaults". A value set by this process is seen
// by it at once, whether or not the file could be written.
#ifndef CHOOSER_USERDEFAULTS_H_
#define CHOOSER_USERDEFAULTS_H_

#include <map>
#include <string>
#include <vector>

class UserDefaults {
 public:
  static UserDefaults& standardUserDefaults();

  // Stores `value` under `key`, in this process and in the file. Returns
  // false when the file could not be written.
  bool setStringArray(const std::vector<std::string>& value, const std::string& key);
  // The value under `key`; empty when it was never set.
  std::vector<std::string> stringArray(const std::string& key) const;

  // The key file's path for the current environment.
  static std::string path();

 private:
  std::map<std::string, std::vector<std::string>> _set;
};

#endif  // CHOOSER_USERDEFAULTS_H_
