// quib over every sample base written by other FidoNet software: the JSON
// it prints parses, and code page 866 text comes out as Cyrillic.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/run_program.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::QuibBinary;
using testing::RunProgram;
using testing::SamplePath;

// The sample folders of the formats this build reads, and how a base is
// found in them.
struct SampleFolder {
  const char* folder;     // below the sample directory
  const char* extension;  // a file with it is a base; empty: a directory of .msg files is
};
constexpr SampleFolder kFolders[] = {
    {"pkt", ".pkt"}, {"msgdir", ""}, {"jam", ".jhr"}, {"squish", ".sqd"}};

std::vector<std::string> SampleBases() {
  std::vector<std::string> bases;
  for (const SampleFolder& f : kFolders) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(SamplePath(f.folder))) {
      const std::string ext = entry.path().extension().string();
      if (*f.extension != '\0' && entry.is_regular_file() && ext == f.extension) {
        bases.push_back(entry.path().string());
      }
      if (*f.extension == '\0' && entry.is_regular_file() && ext == ".msg") {
        bases.push_back(entry.path().parent_path().string());
      }
    }
  }
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  return bases;
}

// Each line of text parsed as JSON; a line that does not parse fails the
// test and is left out.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    try {
      objects.push_back(nlohmann::json::parse(line));
    } catch (const nlohmann::json::parse_error& e) {
      ADD_FAILURE() << e.what() << ": " << line;
    }
  }
  return objects;
}

TEST(QuibSamplesTest, JsonOfEverySampleBaseParses) {
  SKIP_WITHOUT_SAMPLES();
  const std::vector<std::string> bases = SampleBases();
  ASSERT_GE(bases.size(), 20U);
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    const ProgramResult list = RunProgram(QuibBinary(), {"list", "--json", base});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    const std::vector<nlohmann::json> rows = JsonLines(list.out);
    ASSERT_FALSE(rows.empty());
    // A message directory lists the numbers that have a file, which need
    // not start at 1 nor follow each other; every other format lists 1 to
    // count.
    const bool withGaps = base.find("/msgdir/") != std::string::npos;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!withGaps) {
        EXPECT_EQ(rows[i].at("number"), i + 1);
      } else if (i > 0) {
        EXPECT_GT(rows[i].at("number"), rows[i - 1].at("number"));
      }
    }
    const ProgramResult show = RunProgram(QuibBinary(), {"show", "--json", base, "1-"});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    for (const nlohmann::json& message : JsonLines(show.out)) {
      EXPECT_TRUE(message.at("text").is_string());
      EXPECT_TRUE(message.at("textBase64").is_string());
      EXPECT_TRUE(message.at("seenBy").is_array());
      EXPECT_TRUE(message.at("kludges").is_array());
    }
    const ProgramResult info = RunProgram(QuibBinary(), {"info", base});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // Every base that other software wrote is sound, but for one packet
    // that python-ftn wrote with bytes behind its end mark.
    const ProgramResult check = RunProgram(QuibBinary(), {"check", base});
    if (base.ends_with("/python-ftn-sample.pkt")) {
      EXPECT_EQ(check.exitCode, 65);
      EXPECT_EQ(check.out, base + ": offset 239: 18 bytes behind the end mark\n");
    } else {
      EXPECT_EQ(check.exitCode, 0) << check.out;
      EXPECT_EQ(check.out, base + ": no problems found\n");
    }
  }
}

TEST(QuibSamplesTest, CodePage866TextComesOutAsCyrillic) {
  SKIP_WITHOUT_SAMPLES();
  const std::string kChainikStart =
      "Hi, Kostya!\r\r17 Апр 12 22:42, Kostya Pakhomov -> Rinat H. Sadretdinow:\r\rKP> Кстати "
      "да, хотелось бы заслушать";
  struct Case {
    std::string base;
    std::vector<std::string> options;
    std::string charset;
    std::string subject;
    std::string textStart;
  };
  const Case kCases[] = {
      // jNode writes no CHRS kludge: the code page is named on the command line.
      {"pkt/real/jnode-echomail.pkt",
       {"--charset", "CP866"},
       "CP866",
       "**Навальный в коме**",
       "**Навальный в коме**\r\rЕго подключили к аппарату ИВЛ после отравления"},
      {"pkt/peers/fidogate-input-1.pkt",
       {},
       "CP866",
       "Re: русский   субж  длинный очень о двух строках c latinkoi для test'а",
       "тест тест тест"},
      // The chainik areas name their code page in a CHRS kludge.
      {"squish/real/ru.linux.chainik.sqd", {}, "CP866", "Видео о Линуксе", kChainikStart},
      {"squish/smapi/chainik150.sqd", {}, "CP866", "Видео о Линуксе", kChainikStart},
      {"jam/smapi/chainik150.jhr", {}, "CP866", "Видео о Линуксе", kChainikStart},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.base);
    std::vector<std::string> args = {"show", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(SamplePath(c.base));
    args.emplace_back("1");
    const ProgramResult r = RunProgram(QuibBinary(), args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<nlohmann::json> messages = JsonLines(r.out);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].at("charset"), c.charset);
    EXPECT_EQ(messages[0].at("subject"), c.subject);
    EXPECT_TRUE(messages[0].at("text").get<std::string>().starts_with(c.textStart))
        << messages[0].at("text");
  }
}

}  // namespace
}  // namespace quib::cli
