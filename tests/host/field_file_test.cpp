// The collector's pieces without a broker: the id read from a message, the file that keeps each
// field once across runs, and its command line.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "collect/collect_options.h"
#include "collect/collector.h"
#include "collect/field_file.h"
#include "collect/field_id.h"
#include "collect/stored_ids.h"

namespace scanpipe::host {
namespace {

TEST(FieldId, TakesTheTopLevelIdOfOneJsonObject) {
  struct Case {
    const char* message;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"({"id":"till-3/COM1/a1/7","seq":7,"field":"4006381333931"})", "till-3/COM1/a1/7"},
      {"{\n  \"seq\": 1,\r\n  \"id\" : \"x\"\n}\n", "x"},
      {R"({"field":{"id":"inner"},"id":"outer","list":[1,-2.5e3,true,null,{"id":"no"}]})", "outer"},
      {R"({"id":"a\"b\\c\/d\u00e9\ud83d\ude00"})", "a\"b\\c/d\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({"seq":1})", std::nullopt},
      {R"({"id":7})", std::nullopt},
      {R"({"id":"x"} trailing)", std::nullopt},
      {R"({"id":"x",})", std::nullopt},
      {R"({"id":"x")", std::nullopt},
      {R"({"id":"x\q"})", std::nullopt},
      {R"({"id":"\ud83d"})", std::nullopt},
      {"{\"id\":\"a\nb\"}", std::nullopt},  // a raw line end inside a string
      {R"(["id","x"])", std::nullopt},
      {"", std::nullopt},
      {R"({"id":"x","n":-})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldId(c.message), c.id) << c.message;
  // Nesting past its bound is refused rather than followed down the stack.
  EXPECT_EQ(FieldId("{\"id\":\"x\",\"deep\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}"), std::nullopt);
  EXPECT_EQ(OneLine("{\n \"id\":\"x\"\r\n}"), "{  \"id\":\"x\"  }");
}

class FieldFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-field-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = (folder_ / "fields.jsonl").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Contents() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::unique_ptr<FieldFile> Open() {
    std::string cause, notice;
    auto file = FieldFile::Open(path_, cause, notice);
    EXPECT_TRUE(file) << cause;
    notice_ = notice;
    return file;
  }

  std::filesystem::path folder_;
  std::string path_;
  std::string notice_;
};

TEST_F(FieldFileTest, KeepsTheIdsOfEveryRunBeforeAndAppendsAfterThem) {
  {
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Count(), 0u);
    std::string cause;
    ASSERT_TRUE(file->Append({{"a", R"({"id":"a"})"}, {"b", R"({"id":"b"})"}}, cause)) << cause;
    EXPECT_TRUE(file->Has("a"));
    EXPECT_FALSE(file->Has("c"));
  }
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Has("a") && file->Has("b"));
  EXPECT_EQ(file->Count(), 2u);
  std::string cause;
  ASSERT_TRUE(file->Append({{"c", R"({"id":"c"})"}}, cause));
  EXPECT_EQ(Contents(), "{\"id\":\"a\"}\n{\"id\":\"b\"}\n{\"id\":\"c\"}\n");
  EXPECT_TRUE(notice_.empty()) << notice_;
}

TEST_F(FieldFileTest, ALastLineWithoutItsEndIsCutAwayAndItsIdNotTaken) {
  std::ofstream(path_) << "{\"id\":\"a\"}\n{\"id\":\"b\"}";
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Has("a"));
  EXPECT_FALSE(file->Has("b"));  // never acknowledged: it comes again and must be stored then
  EXPECT_NE(notice_.find("dropped"), std::string::npos) << notice_;
  std::string cause;
  ASSERT_TRUE(file->Append({{"b", R"({"id":"b"})"}}, cause));
  EXPECT_EQ(Contents(), "{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
}

TEST_F(FieldFileTest, OneCollectorAFileAndAFolderThatIsNotThereAreRefused) {
  auto first = Open();
  ASSERT_TRUE(first);
  std::string cause, notice;
  EXPECT_FALSE(FieldFile::Open(path_, cause, notice));
  EXPECT_NE(cause.find("another collector"), std::string::npos) << cause;
  cause.clear();
  EXPECT_FALSE(FieldFile::Open((folder_ / "missing" / "f").string(), cause, notice));
  EXPECT_NE(cause.find("No such file"), std::string::npos) << cause;
}

// FILE holds the site's fields: made for its user alone, and never reached through a link
// another user planted at its name (root would follow it anywhere).
TEST_F(FieldFileTest, ANewFileIsTheUsersAloneAndALinkOfAnotherUserIsNotFollowed) {
  ::umask(022);
  {
    auto file = Open();
    ASSERT_TRUE(file);
  }
  EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string target = (folder_ / "elsewhere").string();
  std::ofstream(target) << "precious\n";
  struct Case {
    const char* name;
    uid_t owner;  // of the link
    bool followed;
  };
  const uid_t another = ::geteuid() == 65534 ? 65533 : 65534;
  const Case cases[] = {{"this user's", ::geteuid(), true}, {"another user's", another, false}};
  for (const Case& c : cases) {
    // Only root can give a link to another user: a plain user's run tries its own link alone.
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;
    const std::string link = (folder_ / (std::string("link-") + (c.followed ? "own" : "foreign"))).string();
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.name;
    std::string cause, notice;
    std::unique_ptr<FieldFile> file = FieldFile::Open(link, cause, notice);
    EXPECT_EQ(file != nullptr, c.followed) << c.name << ": " << cause;
    if (!c.followed) {
      EXPECT_NE(cause.find("a link made by neither this user nor the folder's owner"), std::string::npos) << cause;
    }
  }
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious\n");
}

// Runs of seqs per spool, joined as they meet, in whatever order the ids come; the same entry
// under another host or port is the same field; an id of another shape is kept whole.
TEST(StoredIds, KnowsEachIdOnceInAnyOrder) {
  StoredIds ids;
  for (const int seq : {5, 3, 4, 1, 9, 2, 7, 8, 6, 5, 12}) ids.Insert("h/COM1/sp/" + std::to_string(seq));
  for (int seq = 1; seq <= 9; ++seq) EXPECT_TRUE(ids.Has("h/COM1/sp/" + std::to_string(seq))) << seq;
  EXPECT_FALSE(ids.Has("h/COM1/sp/10"));
  EXPECT_FALSE(ids.Has("h/COM1/sp/11"));
  EXPECT_TRUE(ids.Has("h/COM1/sp/12"));
  EXPECT_FALSE(ids.Has("h/COM1/sp/13"));
  EXPECT_FALSE(ids.Has("h/COM1/sp/0"));
  EXPECT_TRUE(ids.Has("renamed/COM2/sp/3"));
  EXPECT_FALSE(ids.Has("h/COM1/other/3"));
  ids.Insert("a-name-of-its-own");
  ids.Insert("h/COM1/sp/07");  // not a seq as a spool writes it: an id like any other
  EXPECT_TRUE(ids.Has("a-name-of-its-own"));
  EXPECT_TRUE(ids.Has("h/COM1/sp/07"));
  EXPECT_FALSE(ids.Has("h/COM1/sp/7x"));
  EXPECT_EQ(ids.Count(), 12u);
}

TEST(CollectOptions, TakesUrlFileAndOptionsAndRefusesTheRest) {
  const auto parsed = ParseCollectOptions({"--client-id=site-1", "--password-file", "/etc/pw", "mqtts://ann@b/scans/#", "f"});
  ASSERT_TRUE(std::holds_alternative<CollectOptions>(parsed)) << std::get<std::string>(parsed);
  const CollectOptions& options = std::get<CollectOptions>(parsed);
  EXPECT_EQ(options.url, (BrokerUrl{"b", 8883, "ann", "scans/#", true}));
  EXPECT_EQ(options.file, "f");
  EXPECT_EQ(options.clientId, "site-1");
  EXPECT_EQ(options.passwordFile, "/etc/pw");

  struct Case {
    std::vector<std::string> arguments;
    const char* reason;
  };
  const Case cases[] = {
      {{"mqtt://b/t"}, "URL and the file"},
      {{"mqtt://b/t", "f", "g"}, "URL and the file"},
      {{"--cafile", "ca.pem", "mqtt://b/t", "f"}, "mqtts://"},
      {{"--client-id"}, "needs a value"},
      {{"--client-id=", "mqtt://b/t", "f"}, "needs a value"},
      {{"--bogus", "mqtt://b/t", "f"}, "unknown option"},
      {{"mqtt://b/a#", "f"}, "wildcard"},
      {{"mqtt://ann:pw@b/t", "f"}, "password does not go in"},
  };
  for (const Case& c : cases) {
    const auto refused = ParseCollectOptions(c.arguments);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << c.arguments[0];
    EXPECT_NE(std::get<std::string>(refused).find(c.reason), std::string::npos) << std::get<std::string>(refused);
  }
  EXPECT_TRUE(std::holds_alternative<CollectInfo>(ParseCollectOptions({"mqtt://b/t", "-h"})));
}

TEST(CollectorClientId, IsStableForOneFileAndDiffersForAnother) {
  EXPECT_EQ(CollectorClientId("till-3", "/var/lib/x/fields"), CollectorClientId("till-3", "/var/lib/x/../x/fields"));
  EXPECT_NE(CollectorClientId("till-3", "/var/lib/x/fields"), CollectorClientId("till-3", "/var/lib/x/other"));
  EXPECT_NE(CollectorClientId("till-3", "/var/lib/x/fields"), CollectorClientId("till-4", "/var/lib/x/fields"));
  // MQTT 3.1.1 obliges a broker to take client ids of 23 bytes, no more.
  EXPECT_LE(CollectorClientId(std::string(200, 'h'), "/var/lib/x/" + std::string(200, 'f')).size(), 23u);
}

}  // namespace
}  // namespace scanpipe::host
