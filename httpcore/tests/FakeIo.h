// A connection stand-in for the request primitives: the peer's bytes arrive in given pieces,
// and everything sent is collected.
#pragma once

#include <cerrno>
#include <deque>
#include <string>

#include "httpcore/HttpContext.h"

struct FakeIo {
  std::deque<std::string> pieces;  // what each receive call delivers, in order
  std::string sent;
  int failSends = 0;      // the next sends fail with EAGAIN
  int failSendsHard = 0;  // the next sends fail with EPIPE

  void Install(CHttpContext& ctx) {
    ctx.SetRecvCallback([this](uint64_t, char* buffer, int32_t capacity, uint64_t) -> int64_t {
      if (pieces.empty()) return 0;
      std::string& front = pieces.front();
      size_t n = front.size() < static_cast<size_t>(capacity) ? front.size() : static_cast<size_t>(capacity);
      front.copy(buffer, n);
      front.erase(0, n);
      if (front.empty()) pieces.pop_front();
      return static_cast<int64_t>(n);
    });
    ctx.SetSendCallback([this](uint64_t, const char* data, int32_t length, uint64_t) -> int64_t {
      if (failSendsHard > 0) {
        --failSendsHard;
        errno = EPIPE;
        return -1;
      }
      if (failSends > 0) {
        --failSends;
        errno = EAGAIN;
        return -1;
      }
      sent.append(data, static_cast<size_t>(length));
      return length;
    });
  }
};
