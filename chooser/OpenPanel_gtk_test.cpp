/*
 * Checks the two standalone open-panel helpers against a real temporary folder: createFolder with
 * a UTF-8 name and with names it must refuse, and reportedPath on plain files, link chains, a link
 * to a folder and a dangling link, with resolving on and off.
 */
#include "chooser/OpenPanel_gtk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chooser/TestSupport.h"

namespace {

using choosertest::TempDir;
using choosertest::writeFile;

// stat follows links, so a link to a folder also counts; a missing path gives false.
bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(OpenPanelGtkTest, CreateFolderMakesTheNamedFolderInside) {
  TempDir dir;
  GFile* parent = g_file_new_for_path(dir.path().c_str());
  GError* error = nullptr;
  GFile* made = gtkpanel::createFolder(parent, "new caf\xc3\xa9", &error);
  ASSERT_NE(made, nullptr) << error->message;
  char* path = g_file_get_path(made);
  EXPECT_EQ(std::string(path), dir.path("new caf\xc3\xa9"));
  EXPECT_TRUE(isFolder(path));
  g_free(path);
  g_object_unref(made);
  g_object_unref(parent);
}

TEST(OpenPanelGtkTest, CreateFolderRefusesBadNamesAndExistingItems) {
  TempDir dir;
  writeFile(dir.path("taken"), "");
  GFile* parent = g_file_new_for_path(dir.path().c_str());
  // Empty, the folder itself, its parent, a path instead of a name, an
  // existing file.
  for (const char* name : {"", ".", "..", "a/b", "/tmp/x", "taken"}) {
    SCOPED_TRACE(name);
    GError* error = nullptr;
    EXPECT_EQ(gtkpanel::createFolder(parent, name, &error), nullptr);
    ASSERT_NE(error, nullptr);
    g_error_free(error);
  }
  // "a/b" must fail without leaving a folder "a" behind.
  EXPECT_FALSE(isFolder(dir.path("a")));
  g_object_unref(parent);
}

TEST(OpenPanelGtkTest, ReportedPathResolvesLinksOnlyWhenAsked) {
  TempDir dir;
  mkdir(dir.path("real").c_str(), 0700);
  writeFile(dir.path("real/file"), "");
  ASSERT_EQ(symlink("real/file", dir.path("link").c_str()), 0);
  ASSERT_EQ(symlink("link", dir.path("link2").c_str()), 0);
  ASSERT_EQ(symlink("real", dir.path("folderlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir.path("dangling").c_str()), 0);
  // The temporary folder may itself sit behind a link, so resolved targets are expected on its
  // real path, while unresolved results keep dir.path().
  char* real = realpath(dir.path().c_str(), nullptr);
  const std::string base = real;
  free(real);

  EXPECT_EQ(gtkpanel::reportedPath(dir.path("link"), true), base + "/real/file");
  EXPECT_EQ(gtkpanel::reportedPath(dir.path("link2"), true), base + "/real/file");
  EXPECT_EQ(gtkpanel::reportedPath(dir.path("folderlink"), true), base + "/real");
  // A dangling link, like a plain file below, comes back exactly as given, not rewritten onto the
  // real base path.
  EXPECT_EQ(gtkpanel::reportedPath(dir.path("dangling"), true), dir.path("dangling"));
  EXPECT_EQ(gtkpanel::reportedPath(dir.path("real/file"), true), dir.path("real/file"));
  EXPECT_EQ(gtkpanel::reportedPath(dir.path("link"), false), dir.path("link"));
}

}  // namespace
