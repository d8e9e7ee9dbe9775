// The users of the news server: a file of "USER:HASH[:GROUP...]" lines
// ('#' starts a comment), HASH a crypt(3) hash (yescrypt "$y$" or SHA-512
// "$6$") that `quib passwd` makes.
#ifndef KIP_TOOLS_QUIB_USERS_H_
#define KIP_TOOLS_QUIB_USERS_H_

#include <string>
#include <string_view>
#include <vector>

namespace quib::cli {

struct User {
  std::string name;
  std::string hash;
  std::vector<std::string> groups;
};

// Reads the users file; false with "FILE:LINE: what is wrong" in error.
bool LoadUsers(const std::string& path, std::vector<User>& users, std::string& error);

// The user named name whose hash password matches; nullptr when there is
// no such user or the password is wrong (the same work is done in both
// cases, so that the time taken does not tell which).
const User* Authenticate(const std::vector<User>& users, std::string_view name,
                         std::string_view password);

// A new yescrypt hash of password with a random salt (SHA-512 where the C
// library has no yescrypt); empty when crypt(3) fails.
std::string HashPassword(std::string_view password);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_USERS_H_
