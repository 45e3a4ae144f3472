#include <gtk/gtk.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chooser/Application.h"
#include "chooser/Controller.h"
#include "chooser/UserDefaults.h"

namespace {

// The toolkit takes its messages' language from the environment and the
// locale, both read when the interface is built: set them first. Message
// catalogues are not consulted in the "C" locale, so that one gives way to
// "C.UTF-8" (which the C library always has) for messages only.
void applyStoredLanguages() {
  std::setlocale(LC_ALL, "");
  const std::string list = Application::languageList(
      UserDefaults::standardUserDefaults().stringArray(Application::kLanguagesKey));
  if (list.empty()) {
    return;
  }
  g_setenv("LANGUAGE", list.c_str(), TRUE);
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (messages == nullptr || std::strcmp(messages, "C") == 0 ||
      std::strcmp(messages, "POSIX") == 0) {
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  }
}

gboolean awake(gpointer controller) {
  static_cast<Controller*>(controller)->awakeFromNib();
  return G_SOURCE_REMOVE;
}

}  // namespace

void Application::main() {
  applyStoredLanguages();
  gtk_disable_setlocale();
  g_set_prgname("chooser");
  // No argument vector: the caller's arguments are never taken as toolkit
  // options, and stay as they are for the controller.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "chooser: cannot open the display%s%s\n",
                 display != nullptr && *display != '\0' ? " " : " (DISPLAY is not set)",
                 display != nullptr && *display != '\0' ? display : "");
    std::exit(1);
  }
  static Controller controller;
  g_idle_add(awake, &controller);
  gtk_main();
  std::exit(0);
}

void Application::terminate(Controller* /*sender*/) {
  gtk_main_quit();
}
