#pragma once
// What one benchmark run measures with: the programs, the folders the files go to, how often.

#include <string>

namespace bench {

struct Programs {
  std::string scanpipe;
  std::string scanner;  // scanpipe-scanner, for the paced line
  std::string probe;    // scanpipe-rss-probe, for peak memory
  std::string head;
  std::string stty;
  std::string socat;
  std::string ls;
};

struct Folders {
  std::string tmpfs;  // where a sync costs nothing
  std::string disk;   // the build's own file system
};

struct Repetitions {
  int latency = 100;
  int startUp = 300;
  int longField = 5;
  int paced = 3;
  int memory = 5;
  int waitSeconds = 5;
  int waited = 3;  // scanpipe's runs with the wait
  int largeFolder = 5;
  int spoolAppends = 5000;  // synced appends a measurement
};

struct Setting {
  Programs programs;
  Folders folders;
  Repetitions runs;
};

}  // namespace bench
