#include "chooser/Application.h"

#include <glib.h>

#include <algorithm>

const char Application::kLanguagesKey[] = "AppleLanguages";

namespace {

bool isLanguageTag(const std::string& code) {
  return g_regex_match_simple("^[A-Za-z]{1,8}([-_][A-Za-z0-9]{1,8})*(@[A-Za-z0-9]{1,16})?$",
                              code.c_str(), G_REGEX_DOLLAR_ENDONLY, GRegexMatchFlags(0));
}

// Script subtags name the two written forms of Chinese; the catalogues are
// named after the regions that use them.
std::string catalogueName(std::string tag) {
  std::replace(tag.begin(), tag.end(), '-', '_');
  if (tag.rfind("zh_Hans", 0) == 0) {
    return "zh_CN";
  }
  if (tag.rfind("zh_Hant", 0) == 0) {
    return "zh_TW";
  }
  return tag;
}

}  // namespace

std::string Application::languageList(const std::vector<std::string>& codes) {
  std::string list;
  for (const std::string& code : codes) {
    if (!isLanguageTag(code)) {
      continue;
    }
    if (!list.empty()) {
      list += ':';
    }
    list += catalogueName(code);
  }
  return list;
}
