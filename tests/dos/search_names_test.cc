// The packed names of a directory search: every host name spelled back as
// it went in, across many chunks, and the order of the listing (DOS name,
// then how exactly the host name spells it, then host name) as a plain sort
// of the same names gives it.
#include "dos/search_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dos/country_case.h"
#include "codepage/host_codepage.h"
#include "dos/host_name.h"

namespace dwv {
namespace {

struct Name {
  std::string key;
  std::string host;
  SearchKind kind;
};

// Host names of every spelling: upper, lower and mixed ASCII, UTF-8 and raw
// CP437 bytes, names of 1 to 12 characters, and many that fold alike.
std::vector<Name> MakeNames(std::size_t count) {
  std::mt19937 random(1985);
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-~!";
  const char* const national[] = {"\xC3\xBC", "\xC3\x9C", "\xC3\xA9", "\xC3\x89", "\xE2\x95\x94", "\x81", "\x9A"};
  std::vector<Name> names;
  for (std::size_t i = 0; i < count; ++i) {
    std::string host;
    const std::size_t base = 1 + random() % 8;
    for (std::size_t j = 0; j < base; ++j) {
      if (random() % 10 == 0) {
        host += national[random() % std::size(national)];
      } else {
        host += letters[random() % 8 + (random() % 2 ? 26 : 0)];  // few letters: many twins
      }
    }
    const std::size_t ext = random() % 4;
    if (ext > 0 || random() % 2) host += '.';
    for (std::size_t j = 0; j < ext; ++j) host += letters[random() % letters.size()];
    std::string dos;
    if (!DosNameOfHost(host, dos) || dos.size() > 12) continue;
    const auto kind = static_cast<SearchKind>(random() % 4);
    names.push_back({DosUpperName(dos), host, kind});
  }
  return names;
}

TEST(SearchNames, EveryRecordSpellsItsHostNameKeyAndKindAcrossChunks) {
  const std::vector<Name> names = MakeNames(60000);
  SearchNames packed;
  std::vector<std::uint32_t> offsets;
  for (const Name& n : names) offsets.push_back(AddSearchCandidate(packed, n.key, n.host, n.kind));
  const std::string longName(255, 'L');
  const std::uint32_t plain = AddSearchHostName(packed, longName);
  ASSERT_GT(packed.chunks.size(), 10u);
  EXPECT_EQ(packed.candidates, names.size());

  HostNameBuffer buffer;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(IsSearchCandidate(packed, offsets[i]));
    ASSERT_EQ(SearchKeyAt(packed, offsets[i]), names[i].key) << i;
    ASSERT_EQ(SearchHostNameAt(packed, offsets[i], buffer), names[i].host) << i;
    ASSERT_EQ(buffer[names[i].host.size()], '\0');
    ASSERT_EQ(SearchKindAt(packed, offsets[i]), names[i].kind) << i;
  }
  EXPECT_FALSE(IsSearchCandidate(packed, plain));
  EXPECT_EQ(SearchHostNameAt(packed, plain, buffer), longName);

  // Listing gives the candidates in the order they went in, the plain host
  // name left out.
  std::vector<std::uint32_t> listed(packed.candidates);
  ListSearchCandidates(packed, listed.data());
  EXPECT_EQ(listed, offsets);
  ClearSearchNames(packed);
  EXPECT_TRUE(packed.chunks.empty());
}

TEST(SearchNames, TheSortGivesTheOrderOfTheListing) {
  std::vector<Name> names = MakeNames(40000);
  // Keys that are prefixes of one another at every length, spelled with and
  // without a case mask and with bytes of their own, between the others.
  for (const char* host : {"abcdefgh", "ABCDEFGH", "abcdefgh.", "ABCDEFGH.Z", "abcdefgh.zip", "ABCDEFG",
                           "abcdefg.z", "A", "a.", "A.B", "a.bc", "ABCD", "abcd.e", "\x81" "bcdefgh", "\x9A" "BCDEFGH.Z"}) {
    names.insert(names.begin() + static_cast<std::ptrdiff_t>(names.size() / 2), {DosUpperName(host), host, SearchKind::kFile});
  }
  SearchNames packed;
  for (const Name& n : names) AddSearchCandidate(packed, n.key, n.host, n.kind);
  std::vector<std::uint32_t> order(packed.candidates);
  ListSearchCandidates(packed, order.data());
  SortSearchCandidates(packed, order.data(), order.size());

  std::vector<std::tuple<std::string, int, std::string>> expected;
  // A key keeps no dot of an empty extension: "a." is kept as "A".
  for (const Name& n : names) {
    const std::string key(WithoutEmptyExtension(n.key));
    expected.emplace_back(key, SpellingRank(key, n.host), n.host);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(order.size(), expected.size());
  HostNameBuffer buffer;
  std::size_t twins = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(SearchKeyAt(packed, order[i]), std::get<0>(expected[i])) << i;
    ASSERT_EQ(SearchHostNameAt(packed, order[i], buffer), std::get<2>(expected[i])) << i;
    if (i > 0 && std::get<0>(expected[i]) == std::get<0>(expected[i - 1])) ++twins;
  }
  // The names hold plenty of twins, keys that are prefixes of others and
  // keys of every length, so every rule of the order was used.
  EXPECT_GT(twins, 1000u);
}

}  // namespace
}  // namespace dwv
