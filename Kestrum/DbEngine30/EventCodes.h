// Codes of the server's event log (EventEntries.EventID) that the server writes besides the
// notifier's own: each names one kind of event, so that a site can filter and count them.
#pragma once

// A job refused at intake because a count it gives cannot be believed (pages, copies).
inline constexpr char16_t kEventJobRefused[] = u"12";
// Runs of the print-event script's OnPrint left out because their queue was full.
inline constexpr char16_t kEventScriptRunsLeftOut[] = u"13";
