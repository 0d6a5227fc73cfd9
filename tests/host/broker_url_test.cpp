// The broker URL as the user writes it, and what is refused with a reason.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/host/publish/ack_topic.h"
#include "platform/host/publish/broker_url.h"

namespace scanpipe::host {
namespace {

TEST(BrokerUrl, TakesWhatAUserWrites) {
  struct Case {
    const char* url;
    BrokerUrl expected;
  };
  const Case cases[] = {
      {"mqtt://broker/scans", {"broker", 1883, std::nullopt, "scans"}},
      {"mqtt://10.0.0.5:1884/Plant/Line-2/{host}/{port}", {"10.0.0.5", 1884, std::nullopt, "Plant/Line-2/{host}/{port}"}},
      {"mqtt://ann@[::1]:65535/a//b", {"::1", 65535, "ann", "a//b"}},
      {"mqtt://[fe80::1%eth0]/t", {"fe80::1%eth0", 1883, std::nullopt, "t"}},
      {"mqtt://scan.example.org:1/t/", {"scan.example.org", 1, std::nullopt, "t/"}},
      {"mqtts://ann@broker/scans", {"broker", 8883, "ann", "scans", true}},
      {"mqtts://broker:1883/scans", {"broker", 1883, std::nullopt, "scans", true}},
      {"mqtt://broker/scans/{port}?ack=end-to-end", {"broker", 1883, std::nullopt, "scans/{port}", false, BrokerAck::kEndToEnd}},
      {"mqtt://broker/a?b?ack=broker", {"broker", 1883, std::nullopt, "a?b", false, BrokerAck::kBroker}},
      {"mqtts://broker/s?ack=end-to-end", {"broker", 8883, std::nullopt, "s", true, BrokerAck::kEndToEnd}},
      {"mqtt://broker/s?ack=auto", {"broker", 1883, std::nullopt, "s", false, BrokerAck::kAuto}},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseBrokerUrl(c.url);
    ASSERT_TRUE(std::holds_alternative<BrokerUrl>(parsed)) << c.url << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<BrokerUrl>(parsed), c.expected) << c.url;
  }
}

TEST(BrokerUrl, RefusesWithAReason) {
  struct Case {
    const char* url;
    const char* reason;  // a part of the line
  };
  const Case cases[] = {
      {"http://broker/t", "starts with mqtt://"},
      {"mqtts:/broker/t", "starts with mqtt://"},
      {"mqtt://broker", "no topic"},
      {"mqtt://broker/", "no topic"},
      {"mqtt://ann:hunter2@broker/t", "password does not go in"},
      {"mqtt://@broker/t", "empty user"},
      {"mqtt:///t", "no host"},
      {"mqtt://:1883/t", "no host"},
      {"mqtt://[]/t", "no host"},
      {"mqtt://::1/t", "in brackets"},
      {"mqtt://[::1/t", "closing ]"},
      {"mqtt://[::1]x/t", ":PORT"},
      {"mqtt://[::1]:/t", "no port"},
      {"mqtt://[a b]/t", "not one"},
      {"mqtt://broker:/t", "no port"},
      {"mqtt://broker:0/t", "1 to 65535"},
      {"mqtt://broker:65536/t", "1 to 65535"},
      {"mqtt://broker:18x3/t", "1 to 65535"},
      {"mqtt://bro ker/t", "character"},
      {"mqtt://broker/a/+/b", "wildcard"},
      {"mqtt://broker/a/#", "wildcard"},
      {"mqtt://broker/t?ack=End-To-End", "?ack=auto, ?ack=broker or ?ack=end-to-end"},
      {"mqtt://broker/t?qos=2", "?ack=auto, ?ack=broker or ?ack=end-to-end"},
      {"mqtt://broker/?ack=end-to-end", "no topic"},
      // The acknowledgements' own topics: a collector would take such a field for one.
      {"mqtt://broker/scans/ack", "does not end in /ack"},
      {"mqtt://broker/ack?ack=end-to-end", "does not end in /ack"},
      {"mqtt://broker/scanpipe-ack/x", "does not end in /ack"},
      {"mqtt://broker/scanpipe-ack", "does not end in /ack"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseBrokerUrl(c.url);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.url;
    EXPECT_NE(std::get<std::string>(parsed).find(c.reason), std::string::npos) << c.url << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<std::string>(parsed).find("hunter2"), std::string::npos);
  }
  const std::string longTopic = std::string("mqtt://b/") + std::string(65'536, 't');
  EXPECT_TRUE(std::holds_alternative<std::string>(ParseBrokerUrl(longTopic)));
  EXPECT_TRUE(std::holds_alternative<BrokerUrl>(ParseBrokerUrl(longTopic.substr(0, longTopic.size() - 1))));
}

TEST(BrokerUrl, ASubscriptionTakesWildcardsWhereMqttPlacesThem) {
  for (const char* filter : {"#", "+", "scans/#", "scans/+/COM1", "+/+/#", "a//+"}) {
    const auto parsed = ParseBrokerUrl(std::string("mqtt://b/") + filter, TopicUse::kSubscribe);
    ASSERT_TRUE(std::holds_alternative<BrokerUrl>(parsed)) << filter << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<BrokerUrl>(parsed).topic, filter);
  }
  for (const char* filter : {"scans#", "scans/#/COM1", "sc+ns/x", "a/++", "#/"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseBrokerUrl(std::string("mqtt://b/") + filter, TopicUse::kSubscribe)))
        << filter;
  }
}

TEST(BrokerUrl, ExpandsHostAndPortInTheTopic) {
  EXPECT_EQ(ExpandTopic("site/{host}/{port}/{Host}{port", "till-3", "COM1"), "site/till-3/COM1/{Host}{port");
  EXPECT_EQ(ExpandTopic("{port}{port}", "h", "COM2"), "COM2COM2");
  // A host name stays one level on every broker: RabbitMQ would make a "." a level of its own.
  EXPECT_EQ(ExpandTopic("scans/{host}/{port}", "till3.shop.example", "COM1"), "scans/till3_shop_example/COM1");
  EXPECT_EQ(ExpandTopic("{host}", "a/b+c#d", "COM1"), "a_b_c_d");
}

TEST(AckTopic, IdsOfThisSpoolGiveTheirSeqWhateverHostAndPortTheyName) {
  EXPECT_EQ(AckTopic("0123456789abcdef"), "scanpipe-ack/0123456789abcdef");
  for (const char* topic : {"scanpipe-ack", "scanpipe-ack/x", "scanpipe-ack/x/y"}) EXPECT_TRUE(InAckTree(topic)) << topic;
  for (const char* topic : {"scanpipe-acks/x", "scans/scanpipe-ack", "x/ack"}) EXPECT_FALSE(InAckTree(topic)) << topic;
  struct Case {
    const char* id;
    std::uint64_t seq;
  };
  const Case cases[] = {
      {"till-3/COM1/s1/7", 7},
      {"renamed/COM2/s1/7", 7},  // the same entry, named by another host or port
      {"a/b/c/COM1/s1/18446744073709551615", 18446744073709551615u},
      {"till-3/COM1/s2/7", 0},
      {"till-3/COM1/s1x/7", 0},
      {"till-3/COM1/s1/7x", 0},
      {"till-3/COM1/s1/07", 0},
      {"till-3/COM1/s1/+7", 0},
      {"till-3/COM1/s1/", 0},
      {"till-3/COM1/s1/18446744073709551616", 0},
      {"COM1/s1/7", 0},
      {"/COM1/s1/7", 0},
      {"s1/7", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SeqOfFieldId("s1", c.id), c.seq) << c.id;
  EXPECT_EQ(SpoolIdOfFieldId("h/COM1/0123/5"), "0123");
  EXPECT_EQ(SpoolIdOfFieldId("COM1/0123/5"), std::nullopt);
}

TEST(AckTopic, AnAnnouncementNamesTheFilterAndTheFilterMatchesAsMqttDoes) {
  EXPECT_EQ(AnnouncementTopic("sp-collect-a.b/c"), "scanpipe-ack/collector/sp-collect-a_b_c");
  EXPECT_EQ(AnnouncedFilter(Announcement("scans/#")), "scans/#");
  for (const char* payload : {"", "end-to-end\n", "end-to-end\n\n", "end-to-end\nscans/#", "end-to-end\na\nb\n", "broker\na\n"}) {
    EXPECT_EQ(AnnouncedFilter(payload), std::nullopt) << payload;
  }
  struct Case {
    const char* filter;
    const char* topic;
    bool matches;
  };
  const Case cases[] = {
      {"scans/#", "scans/till3/COM1", true}, {"scans/#", "scans", true},          {"#", "a/b", true},
      {"scans/+/+", "scans/till3/COM1", true}, {"scans/+/+", "scans/till3", false}, {"scans/+", "scans/till3/COM1", false},
      {"scans/till3/COM1", "scans/till3/COM1", true}, {"scans/till3/COM1", "scans/till3/COM2", false},
      {"scans/+/#", "scans/till3", true}, {"a/b", "a", false}, {"+", "", true}, {"a//b", "a//b", true}, {"a/+/b", "a//b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(FilterMatches(c.filter, c.topic), c.matches) << c.filter << " " << c.topic;
}

}  // namespace
}  // namespace scanpipe::host
