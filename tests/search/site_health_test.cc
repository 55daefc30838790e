#include "search/site_health.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace vellox::search {
namespace {

using Status = http::RequestOutcome::Status;

http::RequestOutcome Outcome(Status status, std::optional<int> http_status = std::nullopt) {
  http::RequestOutcome outcome;
  outcome.status = status;
  outcome.http_status = http_status;
  outcome.elapsed_ms = 12.5;
  return outcome;
}

class SiteHealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vellox-health-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = (folder_ / "state" / "sites.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  std::string path_;
};

TEST_F(SiteHealthTest, ThreeFailuresBackASiteOffForLongerEachTimeUntilAnAnswer) {
  SiteHealthBook book(path_);
  const int64_t t0 = 1'000'000;
  struct Step {
    Status status;
    int64_t at;
    bool backed_off_after;
    int64_t until;  // backed_off_until after the step
    const char* why;
  } steps[] = {
      {Status::kUnreachable, t0, false, 0, "one failure"},
      {Status::kTimeout, t0 + 1, false, 0, "two"},
      {Status::kRefused, t0 + 2, false, 0, "a refusal is no failure of the site's network"},
      {Status::kUnreachable, t0 + 3, true, t0 + 3 + 5 * 60, "three: 5 minutes"},
      {Status::kUnreachable, t0 + 400, true, t0 + 400 + 15 * 60, "asked again after it: 15"},
      {Status::kTimeout, t0 + 2000, true, t0 + 2000 + 60 * 60, "then an hour"},
      {Status::kTimeout, t0 + 6000, true, t0 + 6000 + 60 * 60, "an hour is the most"},
      {Status::kHttpError, t0 + 10000, false, 0, "an error page is an answer: cleared"},
      {Status::kUnreachable, t0 + 10001, false, 0, "counting starts again"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.why);
    book.Record("site4", Outcome(step.status, 500), "http://mirror/", step.at);
    const SiteHealth health = book.Get("site4");
    EXPECT_EQ(health.BackedOffAt(step.at), step.backed_off_after);
    EXPECT_EQ(health.backed_off_until, step.until);
  }
  EXPECT_FALSE(book.BackedOff("site1", t0)) << "a site never asked is not backed off";
}

TEST_F(SiteHealthTest, ClearLiftsABackOffAndTheBookSurvivesARestart) {
  const int64_t now = SiteHealthBook::Now();
  {
    SiteHealthBook book(path_);
    for (int i = 0; i < 3; ++i) book.Record("site2", Outcome(Status::kTimeout), "", now);
    book.Record("site3", Outcome(Status::kOk, 200), "http://second-mirror/", now);
    ASSERT_TRUE(book.BackedOff("site2", now));
  }
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  SiteHealthBook again(path_);
  EXPECT_TRUE(again.BackedOff("site2", now));
  const SiteHealth site3 = again.Get("site3");
  EXPECT_EQ(site3.answered_root, "http://second-mirror/");
  EXPECT_TRUE(site3.ever_answered);
  ASSERT_TRUE(site3.last);
  EXPECT_EQ(site3.last->status, "ok");
  EXPECT_EQ(site3.last->http_status, 200);
  again.Clear("site2");
  EXPECT_FALSE(again.BackedOff("site2", now));
  EXPECT_FALSE(SiteHealthBook(path_).BackedOff("site2", now));
}

TEST_F(SiteHealthTest, WhatIsNoBookStartsAnEmptyOne) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  const struct {
    std::string content;
    const char* why;
  } cases[] = {
      {"not json", "garbage"},
      {R"({"sites": {"site1": {"consecutive_failures": "many", "last": 3}}})", "wrong types"},
      {R"({"sites": [1, 2]})", "the wrong shape"},
      {std::string(SiteHealthBook::kMaxFileBytes + 1, ' '), "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.content;
    SiteHealthBook book(path_);
    EXPECT_EQ(book.Get("site1").consecutive_failures, 0);
    EXPECT_FALSE(book.Get("site1").last.has_value());
  }
  // A FIFO where the file should be is not waited on.
  std::filesystem::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  SiteHealthBook book(path_);
  EXPECT_EQ(book.Get("site1").consecutive_failures, 0);
}

TEST_F(SiteHealthTest, TheBookKeepsABoundedNumberOfSites) {
  SiteHealthBook book(path_);
  for (std::size_t i = 0; i < SiteHealthBook::kMaxSites + 10; ++i) {
    book.Record("s" + std::to_string(i), Outcome(Status::kOk, 200), "", static_cast<int64_t>(i));
  }
  EXPECT_FALSE(book.Get("s0").last.has_value()) << "the one asked longest ago went";
  EXPECT_TRUE(book.Get("s" + std::to_string(SiteHealthBook::kMaxSites + 9)).last.has_value());
}

}  // namespace
}  // namespace vellox::search
