/*
 * Checks how FidoNet messages become news articles and back: MSGID to Message-ID and back again,
 * hash ids for messages without a MSGID, the Date header and time, the encoding of header text,
 * and the parsing of a posted article into groups, author, subject and body.
 */
#include "tools/quib/nntp_article.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tools/quib/nntp_post.h"

namespace quib::cli {
namespace {

// Each MSGID "address serial" becomes "<serial@address>". '@', '<', '>', blanks, '%' and non-ASCII
// bytes are percent-encoded (byte 0x8F gives %8F), and a MSGID without a blank gets the domain
// ftn. Every pair must also map back to the exact MSGID.
TEST(NntpArticle, MessageIdsMapBackToTheirMsgid) {
  const struct {
    const char* msgId;
    const char* messageId;
  } kCases[] = {
      {"2:5020/1042 5f3a1b2c", "<5f3a1b2c@2:5020/1042>"},
      {"2:5030/830.57@fidonet 4f903477", "<4f903477@2:5030/830.57%40fidonet>"},
      {"<1187448185@ddt.demos.su> 3a5debd0", "<3a5debd0@%3C1187448185%40ddt.demos.su%3E>"},
      {"2:5020/1 with blanks inside", "<with%20blanks%20inside@2:5020/1>"},
      {"noblank", "<noblank@ftn>"},
      {"2:5020/1 100%\x8f", "<100%25%8F@2:5020/1>"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MessageIdOfMsgId(c.msgId), c.messageId);
    EXPECT_EQ(MsgIdOfMessageId(c.messageId).value_or("(none)"), c.msgId);
  }
  // Ids that give no MSGID: the domain of the hash ids, no '@', a bad or cut-short escape, no
  // angle brackets, an empty id and an empty domain.
  for (const char* foreign : {"<abc@nomsgid.quib>", "<no-at-sign>", "<bad%zz@2:5020/1>",
                              "<x%4@2:5020/1>", "plain", "<>", "<a@>"}) {
    EXPECT_FALSE(MsgIdOfMessageId(foreign).has_value()) << foreign;
  }
}

// Two records with the same name, subject and text get the same id under the hash domain, and
// changing only the text changes the id.
TEST(NntpArticle, MessagesWithoutMsgidGetAStableHashId) {
  MsgRecord a;
  MsgRecord b;
  for (MsgRecord* r : {&a, &b}) {
    r->fromName = "Ivan";
    r->subject = "Same";
    r->text->Assign("text\r");
  }
  EXPECT_EQ(MessageIdOf(a), MessageIdOf(b));
  EXPECT_TRUE(MessageIdOf(a).ends_with("@nomsgid.quib>"));
  b.text->Assign("other\r");
  EXPECT_NE(MessageIdOf(a), MessageIdOf(b));
}

TEST(NntpArticle, Dates) {
  const struct {
    const char* dateText;
    const char* tzutc;  // nullptr: none
    const char* date;
  } kCases[] = {
      {"05 Mar 99  14:02:33", nullptr, "Fri, 5 Mar 1999 14:02:33 -0000"},
      {"05 Mar 99  14:02:33", "TZUTC: 0300", "Fri, 5 Mar 1999 14:02:33 +0300"},
      {"29 Feb 24  00:00:00", "TZUTC: -0500", "Thu, 29 Feb 2024 00:00:00 -0500"},
      {"01 Jan 00  23:59:59", "tzutc: +0130", "Sat, 1 Jan 2000 23:59:59 +0130"},
      {"01 Jan 00  23:59:59", "TZUTC: 99", "Sat, 1 Jan 2000 23:59:59 -0000"},
      {"garbage", nullptr, ""},
      {"31 Foo 99  10:00:00", nullptr, ""},
  };
  // Without a TZUTC kludge the zone is -0000. The kludge name matches in any case and the offset
  // may lack its sign. An offset that is not four digits also gives -0000. Two-digit years 99, 00
  // and 24 give 1999, 2000 and 2024. Text that is no date, or that names an unknown month, gives
  // an empty Date.
  for (const auto& c : kCases) {
    MsgRecord r;
    r.dateText = c.dateText;
    if (c.tzutc != nullptr) r.kludges->Insert(std::make_unique<KludgePair>("\x01", c.tzutc));
    EXPECT_EQ(ArticleDate(r), c.date) << c.dateText;
  }
  // ArticleTime subtracts the offset, so 03:00 local at +0300 is 00:00 UTC.
  MsgRecord utc;
  utc.dateText = "01 Jan 80  03:00:00";
  utc.kludges->Insert(std::make_unique<KludgePair>("\x01", "TZUTC: 0300"));
  EXPECT_EQ(ArticleTime(utc), 315532800);  // 1980-01-01 00:00 UTC
}

TEST(NntpArticle, HeaderTextEncodesWhatIsNotAscii) {
  EXPECT_EQ(HeaderText("plain"), "plain");
  // Tab, CR and LF each become one blank.
  EXPECT_EQ(HeaderText("tab\there\r\n"), "tab here  ");
  // Non-ASCII text is sent as UTF-8 B encoded words, folded by CRLF and a blank. Passing it
  // through OverviewText and then DecodeHeaderValue gives the original text back.
  const std::string encoded = HeaderText("Привет, мир, длинный заголовок письма в эхе");
  EXPECT_TRUE(encoded.starts_with("=?UTF-8?B?"));
  EXPECT_NE(encoded.find("\r\n =?UTF-8?B?"), std::string::npos);
  EXPECT_EQ(DecodeHeaderValue(OverviewText(encoded)),
            "Привет, мир, длинный заголовок письма в эхе");
}

TEST(NntpPost, ArticlesTakenApart) {
  IncomingArticle article;
  std::string error;
  ASSERT_TRUE(
      ParseIncomingArticle("From: \"Doe, John\" <john@example.org>\n"
                           "Newsgroups: Ru.Test\n"
                           "Subject: =?koi8-r?B?8NLJ18XU?= and\n"
                           "  more\n"
                           "Content-Type: text/plain; charset=\"KOI8-R\"; format=flowed\n"
                           "Content-Transfer-Encoding: quoted-printable\n"
                           "\n"
                           "=F0=D2=C9=D7=C5=D4 long=\n"
                           " line\n",
                           article, error))
      << error;
  // The group is lower-cased and the quoted display name loses its quotes. The folded subject is
  // joined, with its encoded word decoded. In the quoted-printable body, the soft break joins the
  // long line.
  EXPECT_EQ(article.newsgroups, std::vector<std::string>{"ru.test"});
  EXPECT_EQ(article.fromName, "Doe, John");
  EXPECT_EQ(article.subject, "Привет and more");
  EXPECT_EQ(article.body, "Привет long line\n");

  // Author names come from the comment after the address, else the decoded display name, else the
  // local part of the address.
  const struct {
    const char* from;
    const char* name;
  } kFroms[] = {{"john@example.org (John Doe)", "John Doe"},
                {"<john@example.org>", "john"},
                {"=?UTF-8?Q?J=C3=BCrgen?= <j@x>", "Jürgen"},
                {"plain@example.org", "plain"}};
  for (const auto& c : kFroms) {
    IncomingArticle one;
    ASSERT_TRUE(ParseIncomingArticle(std::string("From: ") + c.from + "\n\nx\n", one, error));
    EXPECT_EQ(one.fromName, c.name);
  }
  IncomingArticle base64;
  ASSERT_TRUE(ParseIncomingArticle("Content-Transfer-Encoding: base64\n\n0J/RgNC40LLQtdGC\n",
                                   base64, error));
  EXPECT_EQ(base64.body, "Привет");
  IncomingArticle broken;
  // A header line without a colon fails the parse, and so does an unknown transfer encoding.
  EXPECT_FALSE(ParseIncomingArticle("no colon here\n\nx\n", broken, error));
  EXPECT_FALSE(ParseIncomingArticle("Content-Transfer-Encoding: x-uue\n\nx\n", broken, error));
}

}  // namespace
}  // namespace quib::cli
