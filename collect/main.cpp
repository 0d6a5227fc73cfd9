// scanpipe-collect: the other end of scanpipe's publishing, for a site without a collector of
// its own.

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "collect/collect_options.h"
#include "collect/collector.h"
#include "collect/fleet_listing.h"

int main(int argc, char** argv) {
  using namespace scanpipe::host;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto parsed = ParseCollectOptions(arguments);
  if (const auto* reason = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "scanpipe-collect: %s\n%s", reason->c_str(), kCollectUsageText);
    return kCollectUsage;
  }
  if (const auto* info = std::get_if<CollectInfo>(&parsed)) {
    if (info->kind == CollectInfo::Kind::kHelp) std::fputs(kCollectUsageText, stdout);
    else std::printf("scanpipe-collect %s\n", SCANPIPE_VERSION);
    return kCollectStopped;
  }
  const CollectOptions& options = std::get<CollectOptions>(parsed);
  if (options.status) return ListFleet(options);
  return RunCollector(options);
}
