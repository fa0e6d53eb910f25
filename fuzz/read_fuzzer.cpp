// Fuzzes Individual::read, text and raw form, on individuals of the regression task.
//
// An input is one head byte and the stream. The head byte picks the form (bit 0: text
// when set, raw list when clear), the capacity (bits 1-2: 1, 3, 70 or 1000 nodes) and
// the seed of the random expression the individual holds before the read (bits 3-7).
//
// After a successful read the expression must be one complete expression within
// capacity and must come back from its own text, in every layout, and from its raw list;
// after a failed read the individual must be exactly as it was. Any breach traps.
//
// Two extra flags write material for a run and then exit: -write_seeds=DIR fills DIR
// with the writer's output and raw lists of grown expressions, -write_dict=FILE writes a
// dictionary of the format's tokens.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "demo/regression_task.h"
#include "engine/individual.h"
#include "engine/run_params.h"
#include "platform/random.h"
#include "tests/support/expressions.h"

namespace vintrel {
namespace {

using testing::raw_of;
using testing::written;

constexpr int kCapacityCount = 4;
constexpr int16_t kCapacities[kCapacityCount] = {1, 3, 70, 1000};
constexpr uint8_t kFulno = 9;

// Marks that a read must not touch.
constexpr float kFitness = -1234.5f;
constexpr int32_t kBirth = 4321;
constexpr int16_t kIp = 17;

struct World {
  World() {
    for (int i = 0; i < kCapacityCount; ++i) {
      picker = &task.prepare(params[i]);
      params[i].set_max_expr_len(kCapacities[i]);
    }
  }

  // A random expression grown from `seed`, capacity kCapacities[index].
  std::unique_ptr<Individual> grown(int index, uint32_t seed) {
    seed_random(seed);
    return std::make_unique<Individual>(params[index], *picker, task.primitives());
  }
  // The one-node expression Fulno, a different starting point from any grown one.
  std::unique_ptr<Individual> blank(int index) {
    const Node fulno[] = {Node{kFulno, 0}};
    return std::make_unique<Individual>(params[index], *picker, task.primitives(), fulno);
  }

  RegressionTask task;
  PickTable* picker = nullptr;
  RunParams params[kCapacityCount];
};

World& world() {
  static World instance;
  return instance;
}

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "read_fuzzer: %s\n", what);
  __builtin_trap();
}

struct Snapshot {
  explicit Snapshot(const Individual& x)
      : buffer(x.nodes(), x.nodes() + x.capacity()),
        fitness(std::bit_cast<uint32_t>(x.fitness())),
        birth(x.birth()) {}
  bool operator==(const Snapshot&) const = default;

  std::vector<Node> buffer;
  uint32_t fitness;
  int32_t birth;
};

// Whether two expressions of `length` nodes agree on everything their text shows: the
// ops, and the operands of primitives whose text carries one. A primitive without
// operand values prints its name alone, so text cannot carry an operand such as the 12
// of "Zupo_12".
bool same_in_text(const Individual& a, const Individual& b, int16_t length) {
  for (int16_t i = 0; i < length; ++i) {
    const Node& p = a.nodes()[i];
    const Node& q = b.nodes()[i];
    if (p.op != q.op) return false;
    if (a.primitive(p.op).operand_count != 0 && p.operand != q.operand) return false;
  }
  return true;
}

void check_expression(Individual& x, int index, bool text) {
  int16_t length =
      Individual::checked_length(x.nodes(), x.capacity(), x.primitives(), x.primitive_count());
  require(length >= 1 && length <= x.capacity(), "not one complete expression within capacity");
  require(x.ip() == (text ? length : kIp), "ip is not where a read leaves it");
  require(x.subtree_length(0) == length, "subtree_length disagrees with checked_length");
  require(x.fitness() == kFitness && x.birth() == kBirth, "a read changed fitness or birth");
  x.evaluate();

  for (int16_t layout = 0; layout <= 2; ++layout) {
    std::string shown = written(x, layout);
    std::istringstream in(shown);
    auto y = world().blank(index);
    require(y->read(in, 1) == kReadOk, "the writer's text does not read back");
    require(y->ip() == length, "the writer's text reads back to another length");
    require(in.peek() == std::istream::traits_type::eof(), "the read stopped inside the text");
    require(same_in_text(x, *y, length), "the writer's text reads back to other nodes");
    require(written(*y, layout) == shown, "the text read back is written differently");
  }

  std::istringstream raw(raw_of(x));
  auto z = world().blank(index);
  require(z->read(raw, 0) == kReadOk, "the raw list of a valid buffer does not read back");
  require(Snapshot(*z).buffer == Snapshot(x).buffer, "the raw list reads back to other nodes");
}

void check_failure(const Individual& x, const Snapshot& before, int16_t code, bool text) {
  if (text) {
    require(code == kReadNameNotFound || code == kReadMissingExpr || code == kReadMissingClose ||
                code == kReadNumberRange || code == kReadTooManyNodes,
            "the text form gave a code it does not have");
  } else {
    require(code == kReadRawShort || code == kReadRawInvalid,
            "the raw form gave a code it does not have");
    require(x.ip() == kIp, "a failed raw read moved ip");
  }
  require(Snapshot(x) == before, "a failed read changed the individual");
}

void write_file(const std::string& path, uint8_t head, std::string_view body) {
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(head));
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  if (!out) {
    std::fprintf(stderr, "read_fuzzer: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

uint8_t head_byte(bool text, int index, uint32_t seed) {
  return static_cast<uint8_t>((text ? 1 : 0) | (index << 1) | ((seed & 31) << 3));
}

// Grown expressions of every capacity and a range of depths, in the three layouts and
// as raw lists, and a few hand-written texts in the looser forms the reader accepts.
void write_seeds(const std::string& dir) {
  int files = 0;
  auto add = [&](uint8_t head, std::string_view body) {
    write_file(dir + "/seed-" + std::to_string(files++), head, body);
  };
  for (int index = 0; index < kCapacityCount; ++index) {
    for (uint32_t seed = 0; seed < 24; ++seed) {
      RunParams& params = world().params[index];
      int16_t depth = params.init_depth();
      params.slots[RunParams::kInitDepth] = static_cast<int16_t>(1 + seed % 10);
      auto x = world().grown(index, seed);
      params.slots[RunParams::kInitDepth] = depth;
      for (int16_t layout = 0; layout <= 2; ++layout) {
        add(head_byte(true, index, seed), written(*x, layout));
      }
      add(head_byte(false, index, seed), raw_of(*x));
    }
  }
  const char* texts[] = {
      "add (mul ZUPO 3) kelv", "((Zupo))",  "Zupo_12",           "NUMBER_5", "-128",
      "(Add Zupo 3",           "Zupo Kelv", "SUB : -7\r\n : 3.5"};
  for (const char* text : texts) add(head_byte(true, 2, 0), text);
  std::printf("read_fuzzer: %d seeds in %s\n", files, dir.c_str());
}

void write_dict(const std::string& path) {
  std::ofstream out(path);
  for (int16_t i = 0; i < world().task.primitive_count(); ++i) {
    out << '"' << world().task.primitives()[i]->name << "\"\n";
  }
  const char* tokens[] = {"(",    ")",   " : ", "\\x0d\\x0a", "_",    "-",     "_255",
                          "_256", "127", "128", "-128",       "-129", "\\x00", "\\xff"};
  for (const char* token : tokens) out << '"' << token << "\"\n";
  if (!out) {
    std::fprintf(stderr, "read_fuzzer: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace
}  // namespace vintrel

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  bool wrote = false;
  for (int i = 1; i < *argc; ++i) {
    std::string_view arg = (*argv)[i];
    if (arg.starts_with("-write_seeds=")) {
      vintrel::write_seeds(std::string(arg.substr(13)));
      wrote = true;
    } else if (arg.starts_with("-write_dict=")) {
      vintrel::write_dict(std::string(arg.substr(12)));
      wrote = true;
    }
  }
  if (wrote) std::exit(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vintrel;
  if (size == 0) return 0;
  bool text = (data[0] & 1) != 0;
  int index = (data[0] >> 1) & 3;
  uint32_t seed = data[0] >> 3;

  auto x = world().grown(index, seed);
  x->set_fitness(kFitness);
  x->set_birth(kBirth);
  x->set_ip(kIp);
  Snapshot before(*x);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  int16_t code = x->read(in, text ? 1 : 0);
  if (code == kReadOk) {
    check_expression(*x, index, text);
  } else {
    check_failure(*x, before, code, text);
  }
  return 0;
}
