/*
 * Tests the user functions as a whole: they make real hashes with HashPassword, check Authenticate
 * against them, load users files in which each "HASH" placeholder becomes one real hash, and run
 * the quib binary's passwd command. That last test feeds its output back to LoadUsers.
 */
#include "tools/quib/users.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/run_program.h"

namespace quib::cli {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(UsersTest, HashThenAuthenticate) {
  const std::string hash = HashPassword("s3cret pass");
  ASSERT_FALSE(hash.empty());
  EXPECT_TRUE(hash.starts_with("$y$") || hash.starts_with("$6$")) << hash;
  EXPECT_NE(HashPassword("s3cret pass"), hash);  // a new salt each time
  const std::vector<User> users = {{"joe", hash, {"staff"}}, {"ann", HashPassword("other"), {}}};
  EXPECT_EQ(Authenticate(users, "joe", "s3cret pass"), &users[0]);
  // A password one character short must fail, so the whole password counts.
  EXPECT_EQ(Authenticate(users, "joe", "s3cret pas"), nullptr);
  EXPECT_EQ(Authenticate(users, "joe", ""), nullptr);
  // Joe's password against ann's hash (made from "other") must fail: each user is checked only
  // against their own hash.
  EXPECT_EQ(Authenticate(users, "ann", "s3cret pass"), nullptr);
  // Unknown names are hashed against the dummy hash and still give nullptr, as does an empty user
  // list below.
  EXPECT_EQ(Authenticate(users, "nobody", "s3cret pass"), nullptr);
  EXPECT_EQ(Authenticate(users, "", ""), nullptr);
  EXPECT_EQ(Authenticate({}, "joe", "s3cret pass"), nullptr);
}

TEST(UsersTest, UsersFile) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // "" when the file loads
  };
  // A real hash is needed here, because LoadUsers rejects any hash field that does not start with
  // '$'.
  const std::string hash = HashPassword("pw");
  const std::vector<Case> cases = {
      {"comments, groups, CR LF", "# users\r\n\r\njoe:HASH:staff:sysop\r\nann:HASH\n", ""},
      {"no hash", "joe:HASH\nann\n", ":2: not a USER:HASH[:GROUP...] line"},
      {"empty name", ":HASH\n", ":1: not a USER:HASH[:GROUP...] line"},
      {"plain password", "joe:secret\n", ":1: the hash of joe is no crypt(3) hash"},
      {"twice", "joe:HASH\njoe:HASH\n", ":2: user joe is listed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string text = c.text;
    for (std::size_t at = text.find("HASH"); at != std::string::npos; at = text.find("HASH", at))
      text.replace(at, 4, hash);
    ASSERT_TRUE(WriteFile(dir.File("users"), text));
    std::vector<User> users;
    std::string error;
    const bool ok = LoadUsers(dir.File("users"), users, error);
    if (*c.error != '\0') {
      EXPECT_FALSE(ok);
      // `rfind(..., 0) == 0` checks only that the error starts with the file path and the expected
      // ":LINE: text". The plain-password message goes on with more words after that prefix.
      EXPECT_EQ(error.rfind(dir.File("users") + c.error, 0), 0U) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    // In the CR LF case, the trailing '\r' is trimmed, and the comment line and blank line are
    // skipped. That leaves exactly joe and ann.
    ASSERT_EQ(users.size(), 2U);
    EXPECT_EQ(users[0].name, "joe");
    EXPECT_EQ(users[0].groups, (std::vector<std::string>{"staff", "sysop"}));
    EXPECT_TRUE(users[1].groups.empty());
    EXPECT_EQ(Authenticate(users, "ann", "pw"), &users[1]);
  }
}

TEST(UsersTest, PasswdPrintsALineThatLoads) {
  TempDir dir;
  const testing::ProgramResult r =
      testing::RunProgram("/bin/sh", {"-c", "printf 'pass word\\n' | \"$1\" passwd joe >\"$2\"",
                                      "sh", testing::QuibBinary(), dir.File("users")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<User> users;
  std::string error;
  ASSERT_TRUE(LoadUsers(dir.File("users"), users, error)) << error;
  ASSERT_EQ(users.size(), 1U);
  EXPECT_NE(Authenticate(users, "joe", "pass word"), nullptr);
  // The newline that ends the line read from stdin is not part of the stored password.
  EXPECT_EQ(Authenticate(users, "joe", "pass word\n"), nullptr);

  const testing::ProgramResult bad = testing::RunProgram(
      "/bin/sh", {"-c", "printf 'x\\n' | \"$1\" passwd 'a:b'", "sh", testing::QuibBinary()});
  EXPECT_EQ(bad.exitCode, 64);
  const testing::ProgramResult empty = testing::RunProgram(
      "/bin/sh", {"-c", "\"$1\" passwd joe </dev/null", "sh", testing::QuibBinary()});
  EXPECT_EQ(empty.exitCode, 64);
  EXPECT_EQ(empty.err, "quib: passwd: empty password\n");
}

}  // namespace
}  // namespace quib::cli
