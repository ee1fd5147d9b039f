// Machine-wide named manual-reset event: the stand-in for a "Global\..." system event used as
// a switch (the trace switches). The state is a one-byte flag file "<runtime folder>/<name>.event"
// holding "1" (signalled) or "0"; it is read on every test, so setting or resetting it from
// any process takes effect at once. A flag file owned by another user (not root), or writable
// by group or others, never reads as signalled.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class NamedEvent {
 public:
  // Creates the event (or takes over one left behind by an earlier run) in the given state.
  // Null when the runtime folder is not usable or the file cannot be written.
  static std::unique_ptr<NamedEvent> Create(std::u16string_view name, bool signalled);

  // The creator's handle is the event's lifetime: destroying it removes the flag file, so the
  // event no longer exists for the other processes.
  ~NamedEvent();

  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool Set() const;
  bool Reset() const;
  bool IsSignalled() const;
  const std::string& FilePath() const { return path_; }

 private:
  explicit NamedEvent(std::string path) : path_(std::move(path)) {}
  std::string path_;  // the flag file
};

// Operations on an event by name, as another process sees it. Set and Reset change an existing
// event only (false when it does not exist); a missing event is not signalled.
bool NamedEventExists(std::u16string_view name);
bool NamedEventIsSignalled(std::u16string_view name);
bool NamedEventSet(std::u16string_view name);
bool NamedEventReset(std::u16string_view name);

// Grows with every event this process creates, changes or removes: a reader that keeps an
// event's state for a while looks again when it moved.
unsigned NamedEventChangeCount();
