// Checkpoint files: what goes in comes out, and a checkpoint that does not belong to the
// run, or is not whole, is refused with one line and nothing written.
#include "fit/checkpoint.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fit/cli.h"
#include "fit/state.h"
#include "tests/fit/fit_fixture.h"

namespace vintrel {
namespace {

using testing::file_text;

// Gives option `flag` of `args` the value `value`.
void set(std::vector<std::string>& args, const std::string& flag, const std::string& value) {
  auto at = std::find(args.begin(), args.end(), flag);
  // A fatal assertion leaves only this helper; the calling test carries on with its arguments
  // unchanged.
  ASSERT_TRUE(at != args.end() && at + 1 != args.end()) << flag;
  at[1] = value;
}

// The checkpoint `text` with `change` made to its spoilt state, checksum and all.
std::string spoilt(const std::string& text, const std::function<void(Checkpoint&)>& change) {
  // Parsing validates the text, so it must still be a good checkpoint here. Writing it again
  // computes a new checksum, which leaves the changed state as the only reason to refuse it.
  Checkpoint checkpoint = parse_checkpoint(text, "saved");
  change(checkpoint);
  return checkpoint_text(checkpoint);
}

// The checkpoint `text` with `change` made to its decoded body, checksum and all.
std::string rewritten(const std::string& text, const std::function<void(nlohmann::json&)>& change) {
  // The body begins after the second newline: the first line is the title, the second holds the
  // checksum and the length. Working on the decoded body allows values that Checkpoint's typed
  // fields cannot hold.
  size_t body_at = text.find('\n', text.find('\n') + 1) + 1;
  nlohmann::json body = nlohmann::json::from_cbor(text.substr(body_at));
  change(body);
  std::vector<uint8_t> cbor = nlohmann::json::to_cbor(body);
  std::string bytes(cbor.begin(), cbor.end());
  // Sixteen hex digits and the terminating zero.
  char checksum[17];
  std::snprintf(checksum, sizeof checksum, "%016llx",
                static_cast<unsigned long long>(fnv1a(bytes)));
  // The length is that of the new body, so a change that makes it longer or shorter still matches
  // its header.
  return "vintrel-fit checkpoint 1\n" + std::string(checksum) + " " + std::to_string(bytes.size()) +
         "\n" + bytes;
}

// A file that is no checkpoint, or holds more than its header says, is refused having
// been read no further than the header and the length it states (a FIFO shows how far:
// its writer can put in only what the reader takes).
TEST(CheckpointTest, AFileIsReadNoFurtherThanItsHeaderSays) {
  testing::ScratchDir dir;
  struct Case {
    std::string start;
    std::string message;
  };
  // In turn: a wrong first line, a stated length of 10 with more bytes behind it, and a second
  // line that never ends.
  const Case cases[] = {
      {"x,y\n1,2\n", "not a vintrel-fit checkpoint"},
      {"vintrel-fit checkpoint 1\n0123456789abcdef 10\n0123456789", "corrupt checkpoint"},
      {"vintrel-fit checkpoint 1\n" + std::string(1000, '7'), "checksum line"},
  };
  // Once the reader closes the pipe, a further write raises SIGPIPE, which would end the whole
  // test process; ignored, it makes write return -1 instead.
  auto ignored = std::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr size_t kOffered = size_t{16} << 20;
    size_t taken = 0;
    std::thread writer([&] {
      // Opening a FIFO for writing waits until the other end is opened for reading, which
      // load_checkpoint does below.
      int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      // Filled up to a multiple of 4096: the 8 bytes of the first case get 4088 more.
      std::string block = c.start + std::string(4096 - c.start.size() % 4096, 'x');
      while (taken < kOffered) {
        // Blocks while the pipe is full, so the total follows what the reader takes, plus what
        // still sits in the pipe.
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0) break;
        taken += static_cast<size_t>(n);
        block.assign(4096, 'x');
      }
      ::close(fd);
    });
    try {
      load_checkpoint(fifo);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const FitError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
    }
    // The writer must be done before taken is read, as nothing else orders the two threads.
    writer.join();
    // The 1 MiB limit leaves room for buffering in the pipe and the reader, yet is far below the
    // 16 MiB on offer.
    EXPECT_LT(taken, size_t{1} << 20) << c.message;
    std::filesystem::remove(fifo);
  }
  std::signal(SIGPIPE, ignored);
}

TEST(CheckpointTest, WhatIsSavedIsWhatIsRead) {
  testing::ScratchDir dir;
  Checkpoint checkpoint;
  checkpoint.options = {{"--population", "60"}, {"--seed", "11"}};
  // Needs more than 53 bits, so passing through a double on the way would change it.
  checkpoint.data_checksum = 0x0123456789ABCDEFULL;
  checkpoint.total_islands = 2;
  checkpoint.rounds = 9;
  checkpoint.elapsed = 77;
  checkpoint.islands = {IslandRecord{0, 900, {}}, IslandRecord{1, 901, {}}};
  // One island stays empty and the other gets a single member, so both shapes make the round trip.
  checkpoint.islands[1].state.members = {{{{2, 5}}, {0.25f}, -0.5f, 850}};
  save_checkpoint(checkpoint, dir / "c");
  Checkpoint back = load_checkpoint(dir / "c");
  EXPECT_EQ(back.options, checkpoint.options);
  EXPECT_EQ(back.option("--seed"), "11");
  // An option that was not saved reads as an empty string.
  EXPECT_EQ(back.option("--steps"), "");
  EXPECT_EQ(back.data_checksum, checkpoint.data_checksum);
  EXPECT_EQ(back.total_islands, 2);
  EXPECT_EQ(back.rounds, 9);
  EXPECT_EQ(back.elapsed, 77);
  ASSERT_EQ(back.islands.size(), 2u);
  EXPECT_EQ(back.islands[1].steps, 901);
  ASSERT_EQ(back.islands[1].state.members.size(), 1u);
  EXPECT_EQ(back.islands[1].state.members[0].birth, 850);
  EXPECT_EQ(file_text(dir / "c"), checkpoint_text(checkpoint));
  // Only the file itself is left: the temporary one was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / ""),
                          std::filesystem::directory_iterator()),
            1);
}

// Runs the command line within the test process. Each test gets its own fixture object, and with
// it its own scratch directory.
class CheckpointRefusalTest : public ::testing::Test {
 protected:
  // vintrel-fit with `args`; the status, and what it wrote to stderr.
  int fit(std::vector<std::string> args, std::string& err) {
    // The program name goes in front, as argv[0]. This must come before argv is filled, since
    // inserting can move the strings its pointers refer to.
    args.insert(args.begin(), "vintrel-fit");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, errors;
    int status =
        run_fit_cli(static_cast<int>(argv.size()), argv.data(), out, errors, false, nullptr);
    // Replaced on each call, so an earlier run's messages do not carry over.
    err = errors.str();
    return status;
  }

  testing::ScratchDir dir;
};

TEST_F(CheckpointRefusalTest, ACheckpointOfAnotherRunOrNotWholeIsRefused) {
  std::string data = dir / "data.csv";
  std::string other = dir / "other.csv";
  // The two data files differ only in the last value, 17 against 17.25. Each unnamed stream closes
  // at the end of its statement, so the file is complete before a run reads it.
  std::ofstream(data) << "x,y\n1,2\n2,4.5\n3,7\n4,8\n5,11\n6,11.5\n7,15\n8,17\n";
  std::ofstream(other) << "x,y\n1,2\n2,4.5\n3,7\n4,8\n5,11\n6,11.5\n7,15\n8,17.25\n";
  // Shared by the saved run and the resumed ones, so a case differs only in what it changes.
  // Afterwards both islands stand at 300 steps and the file at 2 migration rounds, the numbers the
  // messages below rest on.
  const std::vector<std::string> common{"--seed", "3",  "--steps",   "300", "--population",
                                        "20",     "-q", "--islands", "2",   "--migrate-every",
                                        "100"};
  std::vector<std::string> first{data, "--checkpoint", dir / "saved"};
  first.insert(first.end(), common.begin(), common.end());
  std::string err;
  ASSERT_EQ(fit(first, err), kExitOk) << err;
  const std::string saved = file_text(dir / "saved");

  // A case changes the checkpoint's bytes, the resuming run's arguments, or both; message is a
  // part of the expected error.
  struct Case {
    std::string name;
    std::function<void(std::string& checkpoint, std::vector<std::string>& args)> change;
    std::string message;
  };
  const Case
      cases
          [] =
              {
                  {"other data", [&](std::string&, std::vector<std::string>& a) { a[0] = other; },
                   "a checkpoint of other data"},
                  {"other population",
                   [](std::string&, std::vector<std::string>& a) { set(a, "--population", "30"); },
                   "a checkpoint of a run with --population 20; this run has --population 30"},
                  {"other seed",
                   [](std::string&, std::vector<std::string>& a) { set(a, "--seed", "4"); },
                   "--seed 3; this run has --seed 4"},
                  {"other island count",
                   [](std::string&, std::vector<std::string>& a) { set(a, "--islands", "3"); },
                   "--islands 2 in all; this run has --islands 3 in all"},
                  {"other migration",
                   [](std::string&, std::vector<std::string>& a) {
                     set(a, "--migrate-every", "50");
                   },
                   "--migrate-every 100; this run has --migrate-every 50"},
                  {"other migrants",
                   [](std::string&, std::vector<std::string>& a) {
                     // Appended rather than set, because the shared options do not contain this
                     // flag and set would not find it. The saved run used the default of 5.
                     a.insert(a.end(), {"--migrants", "3"});
                   },
                   "--migrants 5; this run has --migrants 3"},
                  {"an island missing, checksum and all",
                   [](std::string& c, std::vector<std::string>&) {
                     Checkpoint spoilt = parse_checkpoint(c, "saved");
                     // total_islands still says 2, hence "1 of 2".
                     spoilt.islands.pop_back();
                     c = checkpoint_text(spoilt);
                   },
                   "corrupt checkpoint (1 of 2 islands)"},
                  {"islands out of order, checksum and all",
                   [](std::string& c, std::vector<std::string>&) {
                     Checkpoint spoilt = parse_checkpoint(c, "saved");
                     // The count stays right; only the order of the records is wrong.
                     std::swap(spoilt.islands[0], spoilt.islands[1]);
                     c = checkpoint_text(spoilt);
                   },
                   "corrupt checkpoint (islands out of order)"},
                  {"truncated",
                   [](std::string& c, std::vector<std::string>&) { c.resize(c.size() - 10); },
                   "truncated checkpoint"},
                  {"a byte changed",
                   [](std::string& c, std::vector<std::string>&) { c[c.size() / 2] ^= 1; },
                   "corrupt checkpoint (checksum mismatch)"},
                  {"bytes added", [](std::string& c, std::vector<std::string>&) { c += "x"; },
                   "corrupt checkpoint"},
                  {"an island that cannot be put back, checksum and all",
                   [](std::string& c, std::vector<std::string>&) {
                     Checkpoint spoilt = parse_checkpoint(c, "saved");
                     // Still decodes as a node, so the refusal has to come from examining the
                     // island's state.
                     spoilt.islands[1].state.members[0].nodes = {Node{99, 0}};
                     c = checkpoint_text(spoilt);
                   },
                   "corrupt checkpoint (island 1: "},
                  {"an island seeding with every member seeded",
                   [](std::string& c, std::vector<std::string>&) {
                     c = spoilt(c, [](Checkpoint& k) {
                       IslandState& s = k.islands[0].state;
                       // Claims that seeding is under way although no member is left to seed.
                       s.seeding = 1;
                       s.next_to_seed = static_cast<uint16_t>(s.members.size());
                     });
                   },
                   "corrupt checkpoint (island 0: seeding counters no run has)"},
                  {"negative rounds",
                   [](std::string& c, std::vector<std::string>&) {
                     c = spoilt(c, [](Checkpoint& k) { k.rounds = -1; });
                   },
                   "corrupt checkpoint (-1 migration rounds)"},
                  {"rounds beyond any run",
                   [](std::string& c, std::vector<std::string>&) {
                     // Multiplying this by the interval of 100 would overflow int64_t, so the
                     // bound has to hold without such a product.
                     c = spoilt(c, [](Checkpoint& k) { k.rounds = int64_t{1} << 62; });
                   },
                   "migration rounds)"},
                  {"rounds the steps have not reached",
                   [](std::string& c, std::vector<std::string>&) {
                     // 2 + 2 = 4 rounds would need 400 steps at one every 100, but the islands
                     // stopped at 300.
                     c = spoilt(c, [](Checkpoint& k) { k.rounds += 2; });
                   },
                   "corrupt checkpoint (island 0: 300 steps after 4 migration rounds)"},
                  {"steps beyond the budget",
                   [](std::string& c, std::vector<std::string>&) {
                     c = spoilt(c, [](Checkpoint& k) {
                       // Both counters move to 301 together, so they agree and it is the budget of
                       // 300 that is exceeded.
                       k.islands[1].steps = 301;
                       k.islands[1].state.step_count = 301;
                     });
                   },
                   "corrupt checkpoint (island 1: 301 steps after 2 migration rounds)"},
                  {"a step count other than the steps",
                   [](std::string& c, std::vector<std::string>&) {
                     // Here only one of the two counters moves, which tests their agreement by
                     // itself.
                     c = spoilt(c, [](Checkpoint& k) { k.islands[1].state.step_count = 299; });
                   },
                   "corrupt checkpoint (island 1: a step count other than its steps)"},
                  {"a negative running time",
                   [](std::string& c,
                      std::vector<
                          std::string>&) { c = spoilt(c, [](Checkpoint& k) { k.elapsed = -3; }); },
                   "corrupt checkpoint (a negative running time)"},
                  {"a float where an integer belongs",
                   [](std::string& c, std::vector<std::string>&) {
                     // The value equals the saved 2 rounds; only its type is wrong, and CBOR keeps
                     // floats apart from integers.
                     c = rewritten(c, [](nlohmann::json& body) { body["rounds"] = 2.0; });
                   },
                   "corrupt checkpoint (rounds out of range)"},
                  {"an island count beyond its type",
                   [](std::string& c, std::vector<std::string>&) {
                     // Cut to 32 bits, 2^32 would become 0, so the range must be checked before
                     // the value is narrowed.
                     c = rewritten(
                         c, [](nlohmann::json& body) { body["total_islands"] = int64_t{1} << 32; });
                   },
                   "corrupt checkpoint (total_islands out of range)"},
                  {"no header", [](std::string& c, std::vector<std::string>&) { c = "x,y\n1,2\n"; },
                   "not a vintrel-fit checkpoint"},
                  {"empty", [](std::string& c, std::vector<std::string>&) { c.clear(); },
                   "not a vintrel-fit checkpoint"},
              };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that changes do not pile up.
    std::string checkpoint = saved;
    // The run checkpoints to the file it resumes from: a refusal must leave it as it was.
    std::vector<std::string> args{data,           "--resume", dir / "resume",    "--checkpoint",
                                  dir / "resume", "-o",       dir / "model.json"};
    // Added before the change, since set looks for its flag among these; the data file has to stay
    // first because one case replaces a[0].
    args.insert(args.end(), common.begin(), common.end());
    c.change(checkpoint, args);
    std::ofstream(dir / "resume", std::ios::binary) << checkpoint;
    EXPECT_EQ(fit(args, err), kExitUsage) << c.name;
    EXPECT_THAT(err, ::testing::HasSubstr(c.message)) << c.name;
    // The message names the file at fault. The / binds tighter than +, so the path is put together
    // first.
    EXPECT_THAT(err, ::testing::StartsWith("vintrel-fit: " + dir / "resume")) << c.name;
    // Exactly one newline: the refusal is a single line with no further output.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    EXPECT_EQ(file_text(dir / "resume"), checkpoint) << c.name;
    // No model may be written when the resume is refused.
    EXPECT_FALSE(std::filesystem::exists(dir / "model.json")) << c.name;
  }
  // With no file to open, the run ends before any options could be compared, so the shared ones
  // are left out.
  std::vector<std::string> missing{data, "--resume", dir / "none"};
  EXPECT_EQ(fit(missing, err), kExitUsage);
  EXPECT_EQ(err, "vintrel-fit: " + dir / "none" + ": cannot open the checkpoint\n");
}

}  // namespace
}  // namespace vintrel
