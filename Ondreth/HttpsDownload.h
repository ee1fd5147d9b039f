// Fetches from the maker's web site over HTTPS only, the server's certificate checked, with a
// size cap and a deadline for the whole transfer. An answer other than 200 is a failure, not a
// document.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/WorkerThreadControl.h"

struct HttpsLimits {
  size_t maxBytes = 0;                   // a longer body fails the fetch
  std::chrono::milliseconds deadline{};  // for the whole transfer, connection included
  std::string caFile;                    // empty: the system's trust store
  const CManualResetEvent* cancel = nullptr;  // when set, the transfer is called off
};

struct HttpsResult {
  enum Stage {
    kOk,
    kInit,     // no transfer could be set up
    kConnect,  // no answer came: name, connection, TLS, redirect, status
    kRead,     // the answer came but its body did not arrive whole within the limits
  };
  Stage stage = kInit;
  std::string error;  // why, when not kOk
  std::string body;   // the body, when fetched into memory
};

// The URL of one of the maker's documents: the one given, else the setting, else the built-in one.
std::string DocumentUrl(const std::string& given, std::u16string_view setting, const char* builtIn);

// The whole body of the URL into memory.
HttpsResult HttpsFetch(const std::string& url, const HttpsLimits& limits);

// The whole body of the URL into the open file descriptor (written from its current offset).
HttpsResult HttpsDownloadToFile(const std::string& url, int fd, const HttpsLimits& limits);
