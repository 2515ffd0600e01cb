// The window as the window tests drive it: the real program, which lets
// WebKitWebDriver take control when started with "--automation", and loads
// the page from the development server with "--dev-server". Built only
// with the tests; never installed.
#include <cstring>

#include "shell/shell.h"

int main(int argc, char** argv) {
  zelk::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation_allowed = true;
    if (std::strcmp(argv[i], "--dev-server") == 0) options.dev_server = true;
  }
  return zelk::run(argc, argv, options);
}
