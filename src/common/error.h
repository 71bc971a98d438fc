#pragma once
// Errors are values: a message, an optional kind that callers test, and the
// wrapped cause. A default-constructed Error means success.

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace savr {

// Kinds that callers test for; every other failure is kGeneric.
enum class ErrorKind {
  kGeneric,
  kUserInterrupt,       // a wait stopped because the user interrupted savr
  kDBConnection,        // the coordinator could not be reached
  kBackupState,         // the backup state file could not be read
  kNoPrevRestorePoint,  // no previous restore point is recorded
  kAlreadyExists,       // an exclusive create found the file there, or a lock is held
  kHostSession,         // a host's session could not start its commands: none of them ran
};

class Error {
 public:
  Error() = default;

  // A new failure with this message.
  static Error New(std::string message, ErrorKind kind = ErrorKind::kGeneric);
  // A failure whose message is given in full, keeping the cause attached
  // (the %w form: the cause's text is already part of the message).
  static Error WithCause(std::string message, const Error& cause, ErrorKind kind = ErrorKind::kGeneric);
  // "context: cause" with the cause attached.
  static Error Wrap(const std::string& context, const Error& cause);

  // True when this value carries a failure.
  explicit operator bool() const { return data_ != nullptr; }
  bool ok() const { return data_ == nullptr; }

  const std::string& Message() const;
  ErrorKind Kind() const;
  // The wrapped cause, or a success value when there is none.
  Error Cause() const;
  // True when this error or any error it wraps has the kind.
  bool Is(ErrorKind kind) const;

 private:
  struct Data {
    std::string message;
    ErrorKind kind;
    std::shared_ptr<const Data> cause;
  };
  explicit Error(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

// The error returned by every wait that ends because of an interrupt.
Error ErrorUserInterrupt();

// A value or the failure that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  const Error& error() const {
    static const Error kNone;
    return ok() ? kNone : std::get<Error>(state_);
  }
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace savr
