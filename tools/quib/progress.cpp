/*
 * Shows a one-line bar on standard error and rewrites it in place with a carriage return. Update
 * draws nothing until kShowAfter has passed since construction, and after that at most once per
 * kRedrawEvery. Draw prints the line and sets drawn_, which Clear and the destructor check so that
 * they erase the line only when one is on screen.
 */
#include "tools/quib/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quib::cli {
namespace {

// A run shorter than this shows no bar at all.
constexpr std::chrono::milliseconds kShowAfter{700};
constexpr std::chrono::milliseconds kRedrawEvery{100};
constexpr std::int64_t kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(std::string what, std::int64_t total, bool enabled)
    : what_(std::move(what)),
      total_(std::max<std::int64_t>(total, 1)),
      enabled_(enabled && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

ProgressBar::~ProgressBar() {
  Clear();
}

void ProgressBar::Clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void ProgressBar::Update(std::int64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kShowAfter || (drawn_ && now - lastDraw_ < kRedrawEvery)) return;
  lastDraw_ = now;
  Draw(done);
}

void ProgressBar::Draw(std::int64_t done) {
  done = std::clamp<std::int64_t>(done, 0, total_);
  // With done 7 of total 20, filled is 7*30/20 = 10 marks, and the percentage is 7*100/20 = 35.
  const std::int64_t filled = done * kBarWidth / total_;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %3lld%% %lld/%lld", what_.c_str(), bar.c_str(),
               static_cast<long long>(done * 100 / total_), static_cast<long long>(done),
               static_cast<long long>(total_));
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace quib::cli
