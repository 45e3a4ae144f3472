// The chooser's application: the windowed program's start, its main loop
// and its end. The platform part lives in Application_gtk.cpp.
#ifndef CHOOSER_APPLICATION_H_
#define CHOOSER_APPLICATION_H_

#include <string>
#include <vector>

class Controller;

namespace Application {

// The key of the per-user preference that holds the interface languages,
// most preferred first.
extern const char kLanguagesKey[];

// Starts the application: brings up the interface in the languages stored
// under kLanguagesKey, connects to the display, makes the one Controller and
// calls its awakeFromNib() from the main loop. Never returns: the process
// ends with status 0 after terminate(), or prints a message on standard
// error and ends with status 1 when no display can be opened.
[[noreturn]] void main();

// Ends the application once the current main-loop callback returns.
void terminate(Controller* sender);

// The message-catalogue language list (as in the LANGUAGE environment
// variable, entries separated by ':') for the stored language codes. Codes
// that do not have the form of a language tag (letters, then groups of
// letters and digits after '-' or '_', an optional "@modifier") are left
// out, so that a stored value can never name a path to a catalogue.
std::string languageList(const std::vector<std::string>& codes);

}  // namespace Application

#endif  // CHOOSER_APPLICATION_H_
