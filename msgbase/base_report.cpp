/*
 * Builds the fact and problem rows that a format's Describe and Check append, along with the
 * location and hex strings those rows use. Each fact helper ends in one push_back onto the
 * BaseFacts vector. AddProblem goes through BaseProblems::push_back, which counts every problem
 * but keeps it only while the list is under its limit.
 */
#include "msgbase/base_report.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <string>

namespace quib {

void AddFact(BaseFacts& facts, std::string_view key, std::string_view value) {
  facts.push_back({std::string(key), std::string(value), FactKind::kText});
}

void AddFact(BaseFacts& facts, std::string_view key, std::int64_t n) {
  AddFact(facts, key, std::to_string(n));
}

void AddSecretFact(BaseFacts& facts, std::string_view key, std::string_view secret) {
  // Only whether the secret is empty reaches the fact, as "set" or "". Its bytes are never copied.
  facts.push_back({std::string(key), secret.empty() ? "" : "set", FactKind::kSecret});
}

void AddFileFact(BaseFacts& facts, std::string_view path) {
  std::string value(path);
  struct stat st {};
  // stat fails for any error, not only absence, and every failure is shown as "(missing)".
  if (stat(value.c_str(), &st) == 0) {
    value += " (" + std::to_string(st.st_size) + " bytes)";
  } else {
    value += " (missing)";
  }
  AddFact(facts, "file", value);
}

void AddProblem(BaseProblems& problems, std::string_view location, std::string_view text,
                ProblemKind kind) {
  problems.push_back({std::string(location), std::string(text), kind});
}

std::string HexWord(std::uint16_t word) {
  // Eight bytes hold "0x", four digits and the terminator. For example, 0x2A becomes "0x002A".
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(word));
  return text.data();
}

std::string MessageLocation(std::int32_t n, std::int64_t offset) {
  return "message " + std::to_string(n) + " (offset " + std::to_string(offset) + ")";
}

std::string OffsetLocation(std::int64_t offset) {
  return "offset " + std::to_string(offset);
}

}  // namespace quib
