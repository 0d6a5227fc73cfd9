// The virtual keyboard against a real uinput, which this machine's kernel lacks: Debian's own
// kernel booted under qemu runs the keyboard and its key writer (tests/host/uinput_guest), and
// what the kernel's input layer delivered to a reader of /dev/input/eventN comes back on the
// guest's console. The fields are planned here, in each layout, and what came back is typed
// through the same layout again to see the field itself.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/keys/key_planner.h"
#include "platform/host/process/failure_cause.h"

// A sanitized build cannot link the guest's program statically, and has none.
#ifndef SCANPIPE_UINPUT_GUEST_BINARY
#define SCANPIPE_UINPUT_GUEST_BINARY ""
#endif

namespace scanpipe::host {
namespace {

namespace fs = std::filesystem;

struct Event {
  int type, code, value;
  bool operator==(const Event&) const = default;
};

std::string Text(const std::vector<Event>& events) {
  std::string text;
  for (const Event& event : events) {
    if (event.type == EV_SYN && event.code == SYN_REPORT && event.value == 0) {
      text += "SYN\n";
    } else {
      text += std::to_string(event.type) + " " + std::to_string(event.code) + " " + std::to_string(event.value) + "\n";
    }
  }
  return text;
}

// What a reader of the device must see for `plan`: each modifier's press and report, the key's
// press, report, release, report, then the modifiers' releases last pressed first.
std::vector<Event> EventsOf(const KeyPlan& plan) {
  std::vector<Event> events;
  const auto change = [&](int key, int value) {
    events.push_back({EV_KEY, key, value});
    events.push_back({EV_SYN, SYN_REPORT, 0});
  };
  for (const KeyStroke& stroke : plan) {
    for (const std::uint16_t modifier : stroke.modifiers) change(modifier, 1);
    change(stroke.key, 1);
    change(stroke.key, 0);
    for (auto modifier = stroke.modifiers.rbegin(); modifier != stroke.modifiers.rend(); ++modifier) change(*modifier, 0);
  }
  return events;
}

void AppendUtf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text an application with `layout` would receive from the events, as a compositor makes it.
std::string TypedText(const XkbLibrary& xkb, const KeyboardLayoutName& layout, const std::vector<Event>& events) {
  xkb_context* context = xkb.context_new(xkb::kContextNoEnvironmentNames);
  const xkb_rule_names names{"evdev", "pc105", layout.layout.c_str(), layout.variant.c_str(), ""};
  xkb_keymap* keymap = xkb.keymap_new_from_names(context, &names, xkb::kKeymapCompileNoFlags);
  xkb_state* state = xkb.state_new(keymap);
  std::string text;
  for (const Event& event : events) {
    if (event.type != EV_KEY) continue;
    const xkb_keycode_t key = static_cast<xkb_keycode_t>(event.code) + xkb::kEvdevOffset;
    if (event.value == 1) {
      if (const std::uint32_t character = xkb.state_key_get_utf32(state, key)) AppendUtf8(text, character);
    }
    xkb.state_update_key(state, key, event.value == 1 ? xkb::kKeyDown : xkb::kKeyUp);
  }
  xkb.state_unref(state);
  xkb.keymap_unref(keymap);
  xkb.context_unref(context);
  return text;
}

std::string PlanWords(const KeyPlan& plan) {
  std::string words;
  for (const KeyStroke& stroke : plan) {
    words += ' ';
    for (const std::uint16_t modifier : stroke.modifiers) words += std::to_string(modifier) + '+';
    words += std::to_string(stroke.key);
  }
  return words;
}

// One job's report from the guest: the events its reader saw, the keys still down at the end,
// the writer's exit status.
struct GuestReport {
  std::vector<Event> events;
  std::string down = "missing";
  int status = -2;
  bool ended = false;
};

struct GuestRun {
  std::map<std::string, GuestReport> jobs;
  std::vector<std::string> notes;  // the kernel, the opening times, the settling measurements
  std::vector<std::string> errors;
};

GuestRun ParseConsole(const std::string& console) {
  GuestRun run;
  std::istringstream lines(console);
  std::string line;
  GuestReport* job = nullptr;
  while (std::getline(lines, line)) {
    const auto mark = line.find("@@ ");
    if (mark == std::string::npos) continue;
    line = line.substr(mark + 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word, name;
    words >> word;
    if (word == "begin") {
      words >> name;
      job = &run.jobs[name];
    } else if (word == "ev" && job != nullptr) {
      Event event{};
      words >> event.type >> event.code >> event.value;
      job->events.push_back(event);
    } else if (word == "down" && job != nullptr) {
      words >> name;
      job->down.clear();  // the codes still down, each after a blank: none is empty
      std::getline(words, job->down);
    } else if (word == "status" && job != nullptr) {
      words >> name >> job->status;
    } else if (word == "end" && job != nullptr) {
      job->ended = true;
      job = nullptr;
    } else if (word == "error") {
      run.errors.push_back(line);
    } else {
      run.notes.push_back(line);
    }
  }
  return run;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Boots the guest with `input`; the console as text, or the reason there is none (skipped:
// `skipped` says so).
std::string BootGuest(const std::string& input, const fs::path& folder, std::string& failure, bool& skipped) {
  if (std::string(SCANPIPE_UINPUT_GUEST_BINARY).empty()) {
    skipped = true;
    failure = "a sanitized build has no statically linked guest program";
    return "";
  }
  std::ofstream(folder / "input") << input;
  const std::string command = std::string("bash '") + SCANPIPE_UINPUT_GUEST_SCRIPT + "' '" + SCANPIPE_UINPUT_GUEST_CACHE +
                              "' '" + SCANPIPE_UINPUT_GUEST_BINARY + "' '" + (folder / "input").string() + "' '" +
                              (folder / "console").string() + "' 2>&1";
  FILE* script = ::popen(command.c_str(), "r");
  if (script == nullptr) {
    failure = "cannot start " SCANPIPE_UINPUT_GUEST_SCRIPT;
    return "";
  }
  char buffer[512];
  std::string said;
  while (std::fgets(buffer, sizeof buffer, script) != nullptr) said += buffer;
  const int status = ::pclose(script);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string console = ReadAll(folder / "console");
  if (code == 77) {
    skipped = true;
    failure = said;
  } else if (code != 0) {
    failure = said + "\nthe console's end:\n" + console.substr(console.size() > 3000 ? console.size() - 3000 : 0);
  }
  return console;
}

struct TypedCase {
  const char* name;
  const char* layout;
  const char* field;
};

struct KilledCase {
  const char* name;
  const char* layout;
  const char* field;
  int killAfterDowns;  // the presses read before SIGTERM: the modifiers then held
};

// One boot for every job: under load, tcg takes tens of seconds to start a kernel.
TEST(UinputGuestTest, FieldsTypedIntoDebiansKernelArriveWholeAndASignalLeavesNoKeyDown) {
  const std::unique_ptr<XkbLibrary> xkb = LoadXkbLibrary();
  ASSERT_TRUE(xkb) << FailureCause().value_or("");
  const TypedCase typed[] = {
      {"us", "us", "Aa@e\u20AC1"},  // the euro through its own key, far above the main block's codes
      {"de", "de", "Aa@e\u20AC\u00FC1"},
      {"ru", "ru", "\u0416\u0436\u2116\u04511"},
  };
  // Killed while AltGr is down, and while Shift and AltGr are: each comes up, the last first.
  const KilledCase killed[] = {
      {"killed_altgr", "de", "@\u20AC", 1},
      {"killed_shift_altgr", "de", "\u03A9@", 2},
  };

  KeyPlanSettings settings;
  settings.charset = KeyCharset::kUtf8;
  const auto planFor = [&](const char* layout, const char* field) {
    const auto planner = KeyPlanner::Make(*xkb, *ParseKeyboardLayoutName(layout), settings);
    EXPECT_TRUE(planner) << FailureCause().value_or("");
    if (!planner) return KeyPlan{};
    auto plan = planner->PlanField(field, {});
    EXPECT_TRUE(plan) << FailureCause().value_or("");
    if (!plan) return KeyPlan{};
    const KeyPlan end = planner->PlanLineEnd({});
    plan->insert(plan->end(), end.begin(), end.end());
    return *plan;
  };
  std::map<std::string, KeyPlan> plans;
  std::string input;
  for (const TypedCase& c : typed) {
    plans[c.name] = planFor(c.layout, c.field);
    input += std::string("type ") + c.name + PlanWords(plans[c.name]) + "\n";
  }
  for (const KilledCase& c : killed) {
    plans[c.name] = planFor(c.layout, c.field);
    input += std::string("kill ") + c.name + " " + std::to_string(c.killAfterDowns) + PlanWords(plans[c.name]) + "\n";
  }
  // How soon keys may follow the device's creation for a reader that finds it by itself.
  for (const int delay : {0, 500, 1000, 2000, 5000, 10000}) input += "settle " + std::to_string(delay) + " 10\n";

  char folderName[] = "/tmp/scanpipe-uinput-guest-XXXXXX";
  ASSERT_NE(::mkdtemp(folderName), nullptr);
  const fs::path folder = folderName;
  std::string failure;
  bool skipped = false;
  const auto started = std::chrono::steady_clock::now();
  const std::string console = BootGuest(input, folder, failure, skipped);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fs::remove_all(folder);
  if (skipped) GTEST_SKIP() << failure;
  ASSERT_EQ(failure, "");
  const GuestRun run = ParseConsole(console);
  std::cout << "the guest booted, ran and powered off in " << seconds << " s\n";
  for (const std::string& note : run.notes) std::cout << note << "\n";
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();

  for (const TypedCase& c : typed) {
    SCOPED_TRACE(std::string(c.layout) + ": " + c.field);
    ASSERT_EQ(run.jobs.count(c.name), 1u);
    const GuestReport& job = run.jobs.at(c.name);
    EXPECT_TRUE(job.ended);
    // The stream from the very first key: the reader opened the node before any was written.
    EXPECT_EQ(Text(job.events), Text(EventsOf(plans[c.name])));
    EXPECT_EQ(TypedText(*xkb, *ParseKeyboardLayoutName(c.layout), job.events), std::string(c.field) + "\r");
    EXPECT_EQ(job.down, "");
    EXPECT_EQ(job.status, 0);
  }

  for (const KilledCase& c : killed) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run.jobs.count(c.name), 1u);
    const GuestReport& job = run.jobs.at(c.name);
    EXPECT_TRUE(job.ended);
    EXPECT_EQ(job.status, 128 + 15);  // ended by the SIGTERM, mid field
    EXPECT_EQ(job.down, "");          // as the input layer holds it, after the writer has gone
    // The presses before the signal, then each held key's release, the last pressed first.
    ASSERT_FALSE(plans[c.name].empty());
    const KeyStroke& first = plans[c.name].front();
    std::vector<Event> expected;
    for (int i = 0; i < c.killAfterDowns; ++i) {
      expected.push_back({EV_KEY, first.modifiers.at(i), 1});
      expected.push_back({EV_SYN, SYN_REPORT, 0});
    }
    for (int i = c.killAfterDowns - 1; i >= 0; --i) {
      expected.push_back({EV_KEY, first.modifiers.at(i), 0});
      expected.push_back({EV_SYN, SYN_REPORT, 0});
    }
    EXPECT_EQ(Text(job.events), Text(expected));
  }
}

}  // namespace
}  // namespace scanpipe::host
