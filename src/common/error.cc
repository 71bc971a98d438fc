/*
 * Builds and reads immutable error records that link to their causes through shared pointers, so
 * copies and wrappers share one chain. A null pointer means success, and the accessors accept it.
 */
#include "common/error.h"

namespace savr {

Error Error::New(std::string message, ErrorKind kind) {
  return Error(std::make_shared<const Data>(Data{std::move(message), kind, nullptr}));
}

Error Error::WithCause(std::string message, const Error& cause, ErrorKind kind) {
  return Error(std::make_shared<const Data>(Data{std::move(message), kind, cause.data_}));
}

Error Error::Wrap(const std::string& context, const Error& cause) {
  // The wrapper itself gets kGeneric; the cause's kind is found through Is, not Kind.
  return WithCause(context + ": " + cause.Message(), cause);
}

const std::string& Error::Message() const {
  static const std::string kEmpty;
  return data_ ? data_->message : kEmpty;
}

ErrorKind Error::Kind() const { return data_ ? data_->kind : ErrorKind::kGeneric; }

Error Error::Cause() const { return data_ ? Error(data_->cause) : Error(); }

bool Error::Is(ErrorKind kind) const {
  for (const Data* d = data_.get(); d != nullptr; d = d->cause.get()) {
    if (d->kind == kind) return true;
  }
  return false;
}

Error ErrorUserInterrupt() { return Error::New("savr was interrupted by user", ErrorKind::kUserInterrupt); }

}  // namespace savr
