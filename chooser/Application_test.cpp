#include "chooser/Application.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationTest, LanguageListKeepsLanguageTagsOnly) {
  struct Case {
    std::vector<std::string> codes;
    std::string list;
  };
  // Refused: anything that could reach a file name as more than a name
  // (separators, dots, parent references), empty codes, codes starting with
  // a digit, stray spaces or line ends, over-long parts.
  const Case kCases[] = {
      {{}, ""},
      {{"fr"}, "fr"},
      {{"de", "en"}, "de:en"},
      {{"pt-BR"}, "pt_BR"},
      {{"fr_CA"}, "fr_CA"},
      {{"sr@latin"}, "sr@latin"},
      {{"zh-Hans"}, "zh_CN"},
      {{"zh-Hant-TW"}, "zh_TW"},
      {{"../../tmp/x"}, ""},
      {{"fr/../de"}, ""},
      {{".."}, ""},
      {{"fr.UTF-8"}, ""},
      {{""}, ""},
      {{"1fr"}, ""},
      {{"fr "}, ""},
      {{"fr\n"}, ""},
      {{"fr:de"}, ""},
      {{"abcdefghi"}, ""},
      {{"../x", "it"}, "it"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.codes));
    EXPECT_EQ(Application::languageList(c.codes), c.list);
  }
}

}  // namespace
