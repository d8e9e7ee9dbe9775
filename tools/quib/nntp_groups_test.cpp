/*
 * Tests the news server's group overview against the messages it lists. For each generated base
 * format, and for sample bases when they are present, each entry read from headers alone must
 * match the article read whole. Sizing an entry must then give that article's full overview line.
 * A group is also kept open while a child process changes its base by appends, deletions, packs,
 * renumbering or an in-place rewrite. After Sync, the group's overview must equal one built afresh
 * over the changed base.
 */
#include "tools/quib/nntp_groups.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/base_pack.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/sample_bases.h"
#include "testing/tool_bases.h"
#include "tools/quib/commands.h"
#include "tools/quib/session.h"

namespace quib::cli {
namespace {

using testing::TempDir;
using testing::ToolFormat;

// Used as the upper number of a range, so every entry falls within it.
constexpr std::int32_t kAll = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

Area AreaOver(const std::string& baseName) {
  // Tag TEST gives the group name "test", the name the whole-article reads below pass to
  // MakeArticle.
  return Area{"TEST", baseName, "", AreaKind::kEcho, "", {}, {}};
}

// The overview entries of a group, sized or not.
std::vector<OverviewEntry> Overview(Group& group, bool sizes) {
  // Sync opens the base on the first call. Later calls reopen it, extending or rebuilding the
  // overview, only when the change mark or the pack files differ.
  EXPECT_TRUE(group.Sync());
  return group.Entries(1, kAll, kNoLimit, sizes);
}

// The overview of a group built afresh over baseName, sized.
std::vector<OverviewEntry> FreshOverview(const std::string& baseName) {
  Group group(AreaOver(baseName), kDefaultCharset);
  return Overview(group, true);
}

// Every entry of the overview of baseName, read as the overview reads it,
// against the article of the message read whole: the head fields and the
// date are the same before sizing, the whole line after it.
void ExpectOverviewOfWholeArticles(const std::string& baseName) {
  SCOPED_TRACE(baseName);
  Group group(AreaOver(baseName), kDefaultCharset);
  // The same group is read twice. The unsized entries hold only header-read fields with empty
  // sizes, and the second call sizes every entry from the whole article.
  const std::vector<OverviewEntry> heads = Overview(group, false);
  const std::vector<OverviewEntry> sized = Overview(group, true);
  ASSERT_EQ(heads.size(), sized.size());

  std::unique_ptr<MsgBase> base = OpenBase(baseName, kDenyNone, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  MsgRecord record;
  Utf8Decoder decoder;
  std::size_t i = 0;
  // Walks the base independently of the group, skipping dead positions as the overview does, so
  // entry i must be the i-th live message.
  for (std::int32_t n = base->NextMsg(0); n != 0; n = base->NextMsg(n)) {
    if (!ReadLiveMessage(*base, record, n)) continue;
    SCOPED_TRACE("message " + std::to_string(n));
    const Article article = MakeArticle(record, "test", n, kDefaultCharset, decoder);
    ASSERT_LT(i, heads.size());
    const OverviewEntry& head = heads[i];
    EXPECT_EQ(head.number, n);
    EXPECT_FALSE(head.sized);
    EXPECT_EQ(FieldOf(head, OverviewField::kSubject), OverviewText(article.subject));
    EXPECT_EQ(FieldOf(head, OverviewField::kFrom), OverviewText(article.from));
    EXPECT_EQ(FieldOf(head, OverviewField::kDate), OverviewText(article.date));
    EXPECT_EQ(FieldOf(head, OverviewField::kMessageId), OverviewText(article.messageId));
    EXPECT_EQ(FieldOf(head, OverviewField::kReferences), OverviewText(article.references));
    EXPECT_EQ(head.time, article.time);
    // Find must map each article's Message-ID to its number, which holds only if the header-read
    // Message-ID field matches the whole article's.
    EXPECT_EQ(group.Find(article.messageId), n);
    EXPECT_TRUE(sized[i].sized);
    EXPECT_EQ(sized[i].fields, OverviewFields(article));
    ++i;
  }
  // The count check catches overview entries with no live message behind them.
  EXPECT_EQ(i, heads.size());
}

// A message whose MSGID names no zone and whose origin line alone gives
// the zone of its From address.
void FillZonelessMessage(MsgRecord& r) {
  // Reset first, since the record is reused.
  r.Reset();
  r.fromName = "Zoneless";
  r.toName = "All";
  r.subject = "Origin only";
  r.dateText = "08 Mar 99  10:00:00";
  r.msgId = "5020/300 0badf00d";
  r.origNet = 5020;
  r.origNode = 300;
  r.area = "RU.TEST";
  r.origin = "A node (2:5020/300)";
  r.text->Write("Hello\r", 6);
}

TEST(GroupOverview, HeaderReadGivesTheWholeArticleFieldsOfGeneratedBases) {
  for (const ToolFormat& format : testing::ToolFormats()) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const std::string path = dir.File(format.baseName);
    ASSERT_TRUE(format.write(path));
    // The rich message and the zoneless one give each format messages whose header-read fields are
    // more likely to differ from a whole read.
    ASSERT_TRUE(testing::AppendRichToolMessage(format, path));
    const std::string baseName = std::string(format.word) + path;
    {
      std::unique_ptr<MsgBase> base = OpenBase(baseName, kDenyAll);
      ASSERT_NE(base, nullptr);
      MsgRecord record;
      FillZonelessMessage(record);
      // The inner scope closes the base, opened with kDenyAll, before the group opens it.
      ASSERT_EQ(base->AppendMsg(&record), kStatusOk);
    }
    ExpectOverviewOfWholeArticles(baseName);
  }
}

TEST(GroupOverview, HeaderReadGivesTheWholeArticleFieldsOfSampleBases) {
  SKIP_WITHOUT_SAMPLES();
  const TempDir dir;
  const std::vector<std::string> bases = testing::CopySampleBases(dir);
  ASSERT_FALSE(bases.empty());
  for (const std::string& baseName : bases) {
    ExpectOverviewOfWholeArticles(baseName);
  }
}

// Runs change in a child process, as another program would change the
// base; true when it reported success.
bool InOtherProcess(const std::function<bool()>& change) {
  const pid_t child = fork();
  if (child < 0) return false;
  // The child uses _exit so that it runs no exit handlers or test teardown of the parent's copy.
  // The parent's group sees the change only as another program's.
  if (child == 0) _exit(change() ? 0 : 1);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Appends how many messages, each with a subject and MSGID of its own.
bool AppendMessages(const std::string& baseName, int how) {
  // The serial runs across calls and cases, so no two appended messages share a subject or a
  // MSGID, and their Message-IDs stay distinct for Find.
  static int serial = 0;
  std::unique_ptr<MsgBase> base = OpenBase(baseName, kDenyAll, BaseAccess::kReadWriteExisting);
  if (base == nullptr) return false;
  MsgRecord record;
  for (int i = 0; i < how; ++i) {
    ++serial;
    testing::FillToolMessage(2, record);
    record.subject = "Added " + std::to_string(serial);
    record.msgId = "2:5020/100 abcd" + std::to_string(1000 + serial);
    if (base->AppendMsg(&record) != kStatusOk) return false;
  }
  return true;
}

bool DeleteMessage(const std::string& baseName, std::int32_t n) {
  std::unique_ptr<MsgBase> base = OpenBase(baseName, kDenyAll, BaseAccess::kReadWriteExisting);
  return base != nullptr && base->DeleteMsg(n) == kStatusOk;
}

// The base's count does not grow, so Extend refuses and the kept group must rebuild to show the
// new subject.
bool RewriteSubject(const std::string& baseName, std::int32_t n) {
  std::unique_ptr<MsgBase> base = OpenBase(baseName, kDenyAll, BaseAccess::kReadWriteExisting);
  if (base == nullptr) return false;
  MsgRecord record;
  if (base->ReadMsg(&record, n) != kStatusOk) return false;
  record.subject = "Rewritten";
  return base->WriteMsg(&record, n) == kStatusOk;
}

// The outcome must be kDone for the change to count as made.
bool Pack(const std::string& baseName, bool renumber) {
  return PackBase(ResolveBaseName(baseName).identifier, false, renumber).outcome ==
         PackOutcome::kDone;
}

struct ChangeCase {
  const char* what;
  std::function<bool(const std::string& baseName)> change;
  // A change made, and looked at by the group, before change; none when
  // null.
  std::function<bool(const std::string& baseName)> before = nullptr;
};

const std::vector<ChangeCase>& ChangeCases() {
  // Each base starts with four messages, and each case must leave a kept overview equal to a fresh
  // one. For example, "delete and append" deletes message 2 and appends two. Where the deleted
  // message keeps its number, the count grows by 2 but the live count grows by only 1, so Extend
  // refuses and the overview is rebuilt. Where it does not keep its number, the changed positions
  // make Extend refuse as well.
  static const std::vector<ChangeCase> cases = {
      {"append", [](const std::string& b) { return AppendMessages(b, 3); }},
      {"delete in the middle", [](const std::string& b) { return DeleteMessage(b, 2); }},
      {"delete the last", [](const std::string& b) { return DeleteMessage(b, 4); }},
      {"delete and append",
       [](const std::string& b) { return DeleteMessage(b, 2) && AppendMessages(b, 2); }},
      {"delete the last and append",
       [](const std::string& b) { return DeleteMessage(b, 4) && AppendMessages(b, 1); }},
      {"delete the first and append one",
       [](const std::string& b) { return DeleteMessage(b, 1) && AppendMessages(b, 1); }},
      {"delete, pack, append",
       [](const std::string& b) {
         // The pack replaces the base's files, which FilesMark tells even when the open base's
         // change mark does not.
         return DeleteMessage(b, 1) && Pack(b, false) && AppendMessages(b, 2);
       }},
      {"delete and renumber",
       [](const std::string& b) { return DeleteMessage(b, 2) && Pack(b, true); }},
      {"rewrite a header in place", [](const std::string& b) { return RewriteSubject(b, 2); }},
      {"pack after a deletion already seen, then append",
       [](const std::string& b) { return Pack(b, false) && AppendMessages(b, 2); },
       [](const std::string& b) { return DeleteMessage(b, 3); }},
      {"renumber after a deletion already seen", [](const std::string& b) { return Pack(b, true); },
       [](const std::string& b) { return DeleteMessage(b, 1); }},
  };
  return cases;
}

// A group kept over a base that another program changes has the overview
// that a group opened afresh builds.
TEST(GroupOverview, KeptOverviewFollowsChangesByOtherPrograms) {
  for (const ToolFormat& format : testing::ToolFormats()) {
    if (std::string_view(format.name) == "packet") continue;
    for (const ChangeCase& c : ChangeCases()) {
      SCOPED_TRACE(std::string(format.name) + ": " + c.what);
      TempDir dir;
      const std::string path = dir.File(format.baseName);
      ASSERT_TRUE(format.write(path));
      const std::string baseName = std::string(format.word) + path;
      ASSERT_TRUE(AppendMessages(baseName, 1));  // four messages
      Group group(AreaOver(baseName), kDefaultCharset);
      ASSERT_EQ(Overview(group, true).size(), 4U);
      if (c.before != nullptr) {
        // The kept group must first follow the earlier deletion, leaving three entries, so the
        // main change acts on an overview that already lacks a message.
        ASSERT_TRUE(InOtherProcess([&] { return c.before(baseName); }));
        EXPECT_EQ(Overview(group, true).size(), 3U);
      }
      ASSERT_TRUE(InOtherProcess([&] { return c.change(baseName); }));
      const std::vector<OverviewEntry> kept = Overview(group, true);
      // Built by a new group, so nothing kept from before the change can leak into it.
      const std::vector<OverviewEntry> fresh = FreshOverview(baseName);
      ASSERT_EQ(kept.size(), fresh.size());
      for (std::size_t i = 0; i < kept.size(); ++i) {
        // Number, fields with sizes and time must all match, entry by entry.
        EXPECT_EQ(kept[i].number, fresh[i].number);
        EXPECT_EQ(kept[i].fields, fresh[i].fields);
        EXPECT_EQ(kept[i].time, fresh[i].time);
      }
      // Summary reports the kept overview without a Sync of its own; its count and high number
      // must follow the change too.
      const GroupSummary summary = group.Summary();
      EXPECT_EQ(summary.count, static_cast<std::int32_t>(fresh.size()));
      if (!fresh.empty()) {
        EXPECT_EQ(summary.high, fresh.back().number);
      }
    }
  }
}

}  // namespace
}  // namespace quib::cli
