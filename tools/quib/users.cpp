#include "tools/quib/users.h"

#include <crypt.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/quib/node_config.h"

namespace quib::cli {
namespace {

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
    line.remove_prefix(1);
  return line;
}

// The crypt(3) hash of password with setting (a salt or a whole hash);
// empty when crypt fails or gives its failure token ("*...").
std::string Crypt(std::string_view password, const char* setting) {
  if (password.find('\0') != std::string_view::npos) return {};
  const std::string phrase(password);
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hashed = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  if (hashed == nullptr || hashed[0] == '*' || hashed[0] == '\0') return {};
  return hashed;
}

// Compares without an early end, so that the time does not tell how much
// of a hash matched.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

bool LoadUsers(const std::string& path, std::vector<User>& users, std::string& error) {
  std::string text;
  if (!ReadConfigFile(path, text, error)) return false;
  users.clear();
  int number = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    ++number;
    line = TrimLine(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    std::vector<std::string> fields;
    while (true) {
      const std::size_t colon = line.find(':');
      fields.emplace_back(line.substr(0, colon));
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) {
      error = where + "not a USER:HASH[:GROUP...] line";
      return false;
    }
    if (fields[1].front() != '$') {
      error =
          where + "the hash of " + fields[0] + " is no crypt(3) hash (make it with quib passwd)";
      return false;
    }
    User user;
    user.name = fields[0];
    user.hash = fields[1];
    for (std::size_t i = 2; i < fields.size(); ++i) {
      if (!fields[i].empty()) user.groups.push_back(fields[i]);
    }
    for (const User& other : users) {
      if (other.name == user.name) {
        error = where + "user " + user.name + " is listed twice";
        return false;
      }
    }
    users.push_back(std::move(user));
  }
  return true;
}

const User* Authenticate(const std::vector<User>& users, std::string_view name,
                         std::string_view password) {
  const User* found = nullptr;
  for (const User& user : users) {
    if (user.name == name) found = &user;
  }
  // Hashed against when no user of the name exists, so that a wrong name
  // costs the same work as a wrong password: a hash made here of a fixed
  // password with a random salt and the default cost of new hashes.
  static const std::string dummy = HashPassword("no such user");
  const char* setting = found != nullptr ? found->hash.c_str() : dummy.c_str();
  const std::string hashed = Crypt(password, setting);
  const bool match = !hashed.empty() && SameBytes(hashed, setting) && found != nullptr;
  return match ? found : nullptr;
}

std::string HashPassword(std::string_view password) {
  std::array<char, 16> random{};
  std::size_t got = 0;
  while (got < random.size()) {
    const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  for (const char* prefix : {"$y$", "$6$"}) {
    if (crypt_gensalt_rn(prefix, 0, random.data(), static_cast<int>(random.size()), salt.data(),
                         static_cast<int>(salt.size())) == nullptr) {
      continue;
    }
    std::string hashed = Crypt(password, salt.data());
    if (!hashed.empty()) return hashed;
  }
  return {};
}

}  // namespace quib::cli
