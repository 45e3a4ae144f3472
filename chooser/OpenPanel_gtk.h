// Pieces of the GTK open panel that stand on their own.
#ifndef CHOOSER_OPENPANEL_GTK_H_
#define CHOOSER_OPENPANEL_GTK_H_

#include <gio/gio.h>

#include <string>

namespace gtkpanel {

// Creates the folder `name` (UTF-8, as typed) inside `parent`. Returns the
// new folder (to unref), or nullptr with `error` set when the name is empty,
// holds a '/', or the folder cannot be made (it exists, no permission...).
GFile* createFolder(GFile* parent, const char* name, GError** error);

// The path to report for a chosen item: with `resolve`, a symbolic link
// gives the full path of its final target (a dangling link stays itself).
std::string reportedPath(const std::string& path, bool resolve);

}  // namespace gtkpanel

#endif  // CHOOSER_OPENPANEL_GTK_H_
