// The error types of the class library that the program's guards catch and the
// frame reports as "<type name>: <message>".
#pragma once

#include <exception>
#include <string>

#include "rtl/text.h"

namespace tw {

// Base of every error type here. Each subclass overrides ClassName with its own literal, and the
// report pairs that name with Message().
class Exception : public std::exception {
 public:
  explicit Exception(Text message) : message_(std::move(message)) {}
  virtual const char16_t* ClassName() const { return u"Exception"; }
  const Text& Message() const { return message_; }
  // Returns the same fixed text for every subclass; the message is reached only through Message().
  const char* what() const noexcept override { return "tw::Exception"; }

 private:
  Text message_;
};

// Console and low-level I/O failure; carries the platform's error number.
class EInOutError : public Exception {
 public:
  // Keeps the platform's error number next to the message; ErrorCode hands it back unchanged.
  EInOutError(int code, Text message) : Exception(std::move(message)), code_(code) {}
  const char16_t* ClassName() const override { return u"EInOutError"; }
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

// Common base of the open, create, read and write errors, so one handler for EStreamError catches
// all four.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
  const char16_t* ClassName() const override { return u"EStreamError"; }
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char16_t* ClassName() const override { return u"EFOpenError"; }
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char16_t* ClassName() const override { return u"EFCreateError"; }
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char16_t* ClassName() const override { return u"EReadError"; }
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char16_t* ClassName() const override { return u"EWriteError"; }
};
// Derives straight from Exception, as EOutOfMemory does, so a handler for EStreamError does not
// catch it.
class EEncodingError : public Exception {
 public:
  using Exception::Exception;
  const char16_t* ClassName() const override { return u"EEncodingError"; }
};
class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
  const char16_t* ClassName() const override { return u"EOutOfMemory"; }
};

}  // namespace tw
