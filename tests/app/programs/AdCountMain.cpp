// ad-count-helper HOST PORT DATABASE USER PASSWORD KEY DISPLAYS CLICKS: a second copy of
// the program's counting, for the tests of counters changed by two programs at once.
// Waits for a line on standard input before it starts, so both copies count together.
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

#include "AdError.h"
#include "AdServer.h"

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: ad-count-helper HOST PORT DATABASE USER PASSWORD KEY DISPLAYS CLICKS\n");
    return 2;
  }
  lapora::TAdSettings settings;
  settings.Host = argv[1];
  settings.Port = std::stoi(argv[2]);
  settings.Database = argv[3];
  settings.User = argv[4];
  settings.Password = argv[5];
  int key = std::stoi(argv[6]), displays = std::stoi(argv[7]), clicks = std::stoi(argv[8]);
  try {
    lapora::TAdServer server(settings);
    if (!server.CheckAdServer()) {
      std::fprintf(stderr, "ad-count-helper: server not usable\n");
      return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    for (int i = 0; i < displays || i < clicks; ++i) {
      if (i < displays) server.CountDisplay(key);
      if (i < clicks) server.CountClick(key);
    }
    server.Close();
  } catch (const lapora::EAdError& error) {
    std::fprintf(stderr, "ad-count-helper: %s\n", error.what());
    return 1;
  }
  return 0;
}
