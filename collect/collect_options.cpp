#include "collect/collect_options.h"

namespace scanpipe::host {

const char* const kCollectUsageText =
    "usage: scanpipe-collect [OPTIONS] URL FILE\n"
    "       scanpipe-collect --status mqtt://[USER@]HOST[:PORT]/scanpipe-status/#\n"
    "Subscribes to URL's topic filter (mqtt://[USER@]HOST[:PORT]/FILTER or mqtts://...) and\n"
    "appends each field received, once by its id, to FILE; publishes the ids stored on\n"
    "scanpipe-ack/SPOOLID. FILE - is standard output.\n"
    "FILE may be a table: postgresql://[USER@]HOST[:PORT]/DB[?table=NAME] (password: PGPASSFILE).\n"
    "  --client-id ID        the MQTT client id (default: from the host's name and FILE)\n"
    "  --cafile FILE         the CA bundle that vouches for the broker (mqtts://)\n"
    "  --password-file FILE  the password, its first line (else SCANPIPE_MQTT_PASSWORD)\n"
    "  --status              list each wedge's presence under URL's filter, one line each, and end\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version\n";

std::variant<CollectOptions, CollectInfo, std::string> ParseCollectOptions(const std::vector<std::string>& arguments) {
  CollectOptions options;
  std::vector<std::string> words;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (optionsEnd || word.empty() || word[0] != '-' || word == "-") {
      words.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnd = true;
      continue;
    }
    if (word == "-h" || word == "--help") return CollectInfo{CollectInfo::Kind::kHelp};
    if (word == "-V" || word == "--version") return CollectInfo{CollectInfo::Kind::kVersion};
    if (word == "--status") {
      options.status = true;
      continue;
    }
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    std::optional<std::string>* target = nullptr;
    if (name == "--client-id") target = &options.clientId;
    else if (name == "--cafile") target = &options.caFile;
    else if (name == "--password-file") target = &options.passwordFile;
    else return "unknown option " + name;
    if (equals != std::string::npos) {
      *target = word.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      *target = arguments[++i];
    } else {
      return name + " needs a value";
    }
    if ((*target)->empty()) return name + " needs a value";
  }
  if (options.status && words.size() == 1) words.emplace_back();
  if (words.size() != 2 || (options.status && !words[1].empty())) {
    if (options.status) return "--status takes the broker URL alone: scanpipe-collect --status URL";
  }
  if (words.size() != 2) return "give the broker URL and the file: scanpipe-collect [OPTIONS] URL FILE";
  auto url = ParseBrokerUrl(words[0], TopicUse::kSubscribe);
  if (auto* reason = std::get_if<std::string>(&url)) return *reason;
  options.url = std::get<BrokerUrl>(url);
  options.file = words[1];
  if (options.caFile && !options.url.tls) return "--cafile is for a broker reached over TLS (mqtts://)";
  if (options.clientId && options.clientId->size() > 65535) return "--client-id is longer than MQTT's 65,535 bytes";
  return options;
}

}  // namespace scanpipe::host
