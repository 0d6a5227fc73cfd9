// GS1 element strings read from a field: the dictionary built in whole, each AI's length rule,
// check digits and dates, the symbology identifiers, and what --gs1 delivers of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <variant>

#include "rules/gs1_ai_table.h"
#include "rules/gs1_dictionary_text.h"
#include "rules/gs1_element_string.h"
#include "rules/gs1_formats.h"
#include "rules/gs1_message.h"

namespace scanpipe::rules {

void PrintTo(const Gs1Element& element, std::ostream* out) { *out << "(" << element.ai << ")" << element.data; }

namespace {

TEST(Gs1DictionaryTest, EveryEntryOfTheBuiltInDictionaryReads) {
  const auto read = ReadGs1Dictionary(kGs1DictionaryText);
  ASSERT_TRUE(std::holds_alternative<std::vector<Gs1Ai>>(read)) << std::get<std::string>(read);
  const std::vector<Gs1Ai>& table = std::get<std::vector<Gs1Ai>>(read);
  EXPECT_EQ(table.size(), Gs1Table().size());
  // As many entries as the file has lines that are not comments or blank.
  std::size_t entries = 0;
  for (std::size_t at = 0; at < kGs1DictionaryText.size();) {
    const std::size_t end = std::min(kGs1DictionaryText.find('\n', at), kGs1DictionaryText.size());
    const std::string_view line = kGs1DictionaryText.substr(at, end - at);
    if (!line.empty() && line[0] != '#') ++entries;
    at = end + 1;
  }
  EXPECT_EQ(table.size(), entries);

  const struct {
    std::string_view ai;
    std::size_t fixedLength;
    bool predefined;
    bool linkKey;
  } cases[] = {{"01", 14, true, true}, {"10", 0, false, false}, {"3103", 6, true, false},
               {"253", 0, false, true}, {"8006", 18, false, true}, {"422", 3, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ai);
    std::size_t length = 0;
    const Gs1Ai* ai = Gs1AiAtStart(c.ai, length);
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(length, c.ai.size());
    EXPECT_EQ(ai->FixedLength(), c.fixedLength);
    EXPECT_EQ(ai->predefinedLength, c.predefined);
    EXPECT_EQ(ai->linkKey, c.linkKey);
  }
  std::size_t length = 0;
  const Gs1Ai* gtin = Gs1AiAtStart("01", length);
  ASSERT_EQ(gtin->linkQualifiers.size(), 2U);
  EXPECT_EQ(gtin->linkQualifiers[0], (std::vector<std::string>{"22", "10", "21"}));
  EXPECT_EQ(gtin->linkQualifiers[1], (std::vector<std::string>{"235"}));
  EXPECT_EQ(gtin->components[0].checks, gs1_check::kCheckDigit);
}

TEST(Gs1DictionaryTest, ALineThatIsNoEntryIsNamedWithItsNumber) {
  for (const std::string_view text : {"# c\n01 *? Q14\n", "# c\n0x *? N14\n", "# c\n01 *? N..\n", "# c\n3105-3100 N6\n",
                                      "# c\n01 *? [N14\n", "# c\n01 *?\n"}) {
    SCOPED_TRACE(text);
    const auto read = ReadGs1Dictionary(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_TRUE(std::get<std::string>(read).starts_with("line 2 ")) << std::get<std::string>(read);
  }
}

// Field as a scanner sends it -> the human form, or the start of the refusal.
struct Reading {
  const char* what;
  std::string field;
  std::string human;    // empty: refused
  std::string problem;  // the refusal's words contain this
};

const Reading kReadings[] = {
    {"GTIN, expiry, batch at the end", "]C1010950600013435217201225\x1d" "10ABC123", "(01)09506000134352(17)201225(10)ABC123", ""},
    {"batch in the middle ends at GS", "]C10109506000134352" "10ABC123\x1d" "17201225", "(01)09506000134352(10)ABC123(17)201225", ""},
    {"batch at the end needs no GS", "0109506000134352" "10ABC123", "(01)09506000134352(10)ABC123", ""},
    {"SSCC", "]C100106141411234567897", "(00)106141411234567897", ""},
    {"GTIN and net weight, both fixed", "]e001095060001343523103001250", "(01)09506000134352(3103)001250", ""},
    {"a leading GS as FNC1", "\x1d" "0109506000134352", "(01)09506000134352", ""},
    {"GS after a fixed AI is harmless", "]d20109506000134352\x1d" "17201200", "(01)09506000134352(17)201200", ""},
    {"QR", "]Q30109506000134352", "(01)09506000134352", ""},
    {"DotCode", "]J10109506000134352", "(01)09506000134352", ""},
    {"a trailing GS", "0109506000134352" "10A\x1d", "(01)09506000134352(10)A", ""},
    {"a GLN", "4149501101530003", "(414)9501101530003", ""},
    {"a check digit of 0", "0109506000130040", "(01)09506000130040", ""},
    {"an optional component left out", "7007201225", "(7007)201225", ""},
    {"an optional component given", "7007201225201231", "(7007)201225201231", ""},
    {"a leap day", "010950600013435217240229", "(01)09506000134352(17)240229", ""},
    {"bad GTIN check digit", "]C10109506000134353", "", "(01) 09506000134353 has a wrong check digit"},
    {"bad SSCC check digit", "00106141411234567890", "", "(00) 106141411234567890 has a wrong check digit"},
    {"unknown AI", "]C10109506000134352" "2312", "", "an AI GS1 does not know at 2312"},
    {"cut-off fixed AI", "]C1010950600013435", "", "(01) is cut off"},
    {"GS inside a fixed AI", "]C101095060\x1d" "0013435", "", "(01) is cut off"},
    {"day 00 allowed for expiry", "010950600013435217201200", "(01)09506000134352(17)201200", ""},
    {"day 00 refused for a harvest date", "01095060001343527007201200", "", "(7007) 201200 is no date"},
    {"month 13", "010950600013435217201325", "", "(17) 201325 is no date"},
    {"29 February of 2023", "010950600013435217230229", "", "(17) 230229 is no date"},
    {"batch longer than 20", "10ABCDEFGHIJKLMNOPQRSTU", "", "(10) ABCDEFGHIJKLMNOPQRSTU is too long"},
    {"batch with a character outside CSET 82", "10AB#C", "", "a character GS1 does not allow"},
    {"letters in a numeric AI", "01095060001343AB", "", "not a digit"},
    {"an empty batch", "10\x1d" "0109506000134352", "", "(10)  is empty"},
    {"not a GS1 symbology", "]E09506000134352", "", "symbology identifier ]E0 is not one of GS1's"},
    {"a code with no AI", "]C1ABC", "", "no AI where one should start"},
    {"nothing after the identifier", "]C1", "", "holds no element"},
    {"an empty field", "", "", "holds no element"},
};

TEST(Gs1ElementStringTest, EachFieldReadsAsItsElementsOrIsRefusedWithItsReason) {
  for (const Reading& c : kReadings) {
    SCOPED_TRACE(c.what);
    const Gs1Reading reading = ReadGs1ElementString(c.field);
    if (c.human.empty()) {
      EXPECT_TRUE(reading.elements.empty());
      EXPECT_NE(reading.problem.find(c.problem), std::string::npos) << reading.problem;
    } else {
      EXPECT_EQ(reading.problem, "");
      EXPECT_EQ(HumanText(reading.elements), c.human);
    }
  }
}

TEST(Gs1FormatTest, ADigitalLinkHasItsKeyThenQualifiersInTheDictionarysOrderThenAttributes) {
  const struct {
    const char* what;
    std::vector<Gs1Element> elements;
    std::optional<std::string> link;
  } cases[] = {
      {"the usual GTIN", {{"01", "09506000134352"}, {"17", "201225"}, {"10", "ABC123"}},
       "https://id.gs1.org/01/09506000134352/10/ABC123?17=201225"},
      {"qualifiers in order 22, 10, 21 whatever the order read",
       {{"21", "S1"}, {"10", "B2"}, {"01", "09506000134352"}, {"22", "V"}},
       "https://id.gs1.org/01/09506000134352/22/V/10/B2/21/S1"},
      {"the second alternative", {{"01", "09506000134352"}, {"235", "T"}}, "https://id.gs1.org/01/09506000134352/235/T"},
      {"a key with no qualifiers, attributes in the order read", {{"00", "106141411234567897"}, {"3103", "001250"}, {"17", "201225"}},
       "https://id.gs1.org/00/106141411234567897?3103=001250&17=201225"},
      {"reserved characters encoded", {{"01", "09506000134352"}, {"10", "A/B%C&D"}},
       "https://id.gs1.org/01/09506000134352/10/A%2FB%25C%26D"},
      {"qualifiers of two alternatives are not mixed", {{"01", "09506000134352"}, {"10", "B"}, {"235", "T"}}, std::nullopt},
      {"no primary key", {{"17", "201225"}, {"10", "ABC"}}, std::nullopt},
      {"an element that is neither a qualifier nor an attribute", {{"00", "106141411234567897"}, {"21", "S1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DigitalLinkText(c.elements), c.link);
  }
}

TEST(Gs1FormatTest, TheElementsReadBackFromEachFormatDeliveredAreTheOnesRead) {
  const std::vector<std::vector<Gs1Element>> cases = {
      {{"01", "09506000134352"}, {"17", "201225"}, {"10", "ABC123"}},
      // Data that holds what looks like an AI in brackets, and a bracket at its end.
      {{"01", "09506000134352"}, {"10", "A(17)B"}, {"21", "X("}},
      {{"01", "09506000134352"}, {"10", "A"}, {"21", "B"}},
      {{"400", "pppx126177"}, {"10", "A(93)1"}},
      {{"00", "106141411234567897"}, {"3103", "001250"}},
      {{"01", "09506000134352"}, {"10", "A/B%C&D=E?"}},
  };
  EXPECT_EQ(HumanText(cases[1]), "(01)09506000134352(10)A\\(17)B(21)X\\(");
  for (const std::vector<Gs1Element>& elements : cases) {
    SCOPED_TRACE(HumanText(elements));
    EXPECT_EQ(ElementsOfDelivered(Gs1Format::kHuman, HumanText(elements)), elements);
    const std::optional<std::string> link = DigitalLinkText(elements);
    if (link) {
      // A link puts its key and qualifiers first: the same elements, in the link's order.
      std::optional<std::vector<Gs1Element>> back = ElementsOfDelivered(Gs1Format::kDigitalLink, *link);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(DigitalLinkText(*back), link);
      std::vector<Gs1Element> sorted = elements;
      auto byAi = [](const Gs1Element& a, const Gs1Element& b) { return a.ai < b.ai; };
      std::sort(sorted.begin(), sorted.end(), byAi);
      std::sort(back->begin(), back->end(), byAi);
      EXPECT_EQ(*back, sorted);
    }
  }
  EXPECT_EQ(ElementsOfDelivered(Gs1Format::kBracketedRaw, "]C10109506000134352" "10A\x1d" "17201225"),
            (std::vector<Gs1Element>{{"01", "09506000134352"}, {"10", "A"}, {"17", "201225"}}));
  for (const auto& [format, text] : {std::pair(Gs1Format::kHuman, "X(01)09506000134352"),
                                     std::pair(Gs1Format::kHuman, "(01)09506000134353"),
                                     std::pair(Gs1Format::kHuman, ""),
                                     std::pair(Gs1Format::kHuman, "(01)0950600013435"),
                                     std::pair(Gs1Format::kHuman, "(01)09506000134352(17)20122"),
                                     std::pair(Gs1Format::kHuman, "(99)"),
                                     std::pair(Gs1Format::kDigitalLink, "https://id.gs1.org/01/09506000134353"),
                                     std::pair(Gs1Format::kDigitalLink, "https://id.gs1.org/01/09506000134352/10"),
                                     std::pair(Gs1Format::kDigitalLink, "https://id.gs1.org/01/095060001343%2"),
                                     std::pair(Gs1Format::kDigitalLink, "https://example.org/01/09506000134352"),
                                     std::pair(Gs1Format::kBracketedRaw, "0109506000134353")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ElementsOfDelivered(format, text), std::nullopt);
  }
}

TEST(Gs1FormatTest, TheMessagesObjectHoldsEachElementInTheOrderRead) {
  EXPECT_EQ(Gs1ObjectMaker(Gs1Format::kHuman)("(01)09506000134352(17)201225(10)ABC123"),
            R"({"01":"09506000134352","17":"201225","10":"ABC123"})");
  EXPECT_EQ(Gs1ObjectMaker(Gs1Format::kDigitalLink)("https://id.gs1.org/01/09506000134352/10/A%22B"),
            R"({"01":"09506000134352","10":"A\"B"})");
  // A field a later rule changed past reading has no object.
  EXPECT_EQ(Gs1ObjectMaker(Gs1Format::kHuman)("till 4: (01)09506000134352"), "");
}

}  // namespace
}  // namespace scanpipe::rules
