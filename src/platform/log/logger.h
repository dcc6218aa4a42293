// Structured, levelled logging: a short message plus key/value pairs.
//
//   auto log = log::Root().With({{"ctx", "connector"}, {"conn", name}});
//   log.Info("Started a connection", {{"port", port}, {"err", err}});
//
// Loggers are cheap values and safe to use from any thread. A derived logger
// carries its own pairs first and always writes to the root's current outputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/error/error.h"

namespace orvane::platform::log {

// Most to least severe; a filter with threshold T passes levels <= T.
enum class Level : int { Crit = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };

using Clock = std::chrono::system_clock;

class Value;
// A value computed only when a record that passed the filters is written.
using Lazy = std::function<Value()>;

// A pair value: nil, bool, integer, floating point, text, point in time, error
// or lazy. Anything else is turned into its text by the caller.
class Value {
 public:
  using Variant = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                               std::string, Clock::time_point, error::Error, Lazy>;

  Value() = default;  // nil
  Value(std::nullptr_t) {}
  Value(bool v) : v_(v) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>) Value(T v)
      : v_(static_cast<std::int64_t>(v)) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>) Value(T v)
      : v_(static_cast<std::uint64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Clock::time_point v) : v_(v) {}
  Value(error::Error v) : v_(std::move(v)) {}
  Value(Lazy v) : v_(std::move(v)) {}

  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

struct Pair {
  std::string key;
  Value value;
};
using Pairs = std::vector<Pair>;

struct Record {
  Clock::time_point time;
  Level level;
  std::string message;
  Pairs pairs;  // the logger's own pairs first; lazy values already computed
};

// A destination of records. Write is called from any thread; each output
// serialises its own writes.
class Output {
 public:
  virtual ~Output() = default;
  // Whether a record of `level` is written at all. Asked before the record's
  // lazy values are computed, so a filtered record costs nothing more.
  virtual bool Accepts(Level level) const {
    (void)level;
    return true;
  }
  virtual void Write(const Record& record) = 0;
};
using Outputs = std::vector<std::shared_ptr<Output>>;

// Replaces the root's outputs in one step; a record made meanwhile goes to
// either the old or the new ones. Every logger, whenever it was derived, writes
// to the current outputs. Until the first call, every record goes unfiltered to
// standard output (console format on a terminal, log-file format otherwise).
void SetOutputs(Outputs outputs);

class Logger {
 public:
  // The root logger; lets a logger be a plain member that is set later.
  Logger() = default;

  // Derives a logger whose pairs are this logger's followed by `pairs`.
  Logger With(Pairs pairs) const;

  void Log(Level level, std::string_view message, Pairs pairs = {}) const;
  // Whether any output takes records of `level`: lets a caller on a hot path
  // leave out a record's pairs when nothing would write them.
  static bool Enabled(Level level);
  void Crit(std::string_view message, Pairs pairs = {}) const {
    Log(Level::Crit, message, std::move(pairs));
  }
  void Error(std::string_view message, Pairs pairs = {}) const {
    Log(Level::Error, message, std::move(pairs));
  }
  void Warn(std::string_view message, Pairs pairs = {}) const {
    Log(Level::Warn, message, std::move(pairs));
  }
  void Info(std::string_view message, Pairs pairs = {}) const {
    Log(Level::Info, message, std::move(pairs));
  }
  void Debug(std::string_view message, Pairs pairs = {}) const {
    Log(Level::Debug, message, std::move(pairs));
  }

 private:
  friend Logger Root();
  explicit Logger(std::shared_ptr<const Pairs> pairs) : pairs_(std::move(pairs)) {}
  std::shared_ptr<const Pairs> pairs_;  // null: no pairs of its own
};

// The root logger, without pairs of its own.
Logger Root();

}  // namespace orvane::platform::log
