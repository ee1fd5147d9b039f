// Codes of the server's event log (EventEntries.EventID) that the server writes besides the
// notifier's own: each names one kind of event, so that a site can filter and count them.
#pragma once

// A job refused at intake because a count it gives cannot be believed (pages, copies).
inline constexpr char16_t kEventJobRefused[] = u"12";
// Runs of the print-event script that failed, timed out, were left out or dropped: counts per
// function, at most once a minute and at the server's stop.
inline constexpr char16_t kEventScriptRuns[] = u"13";
// The print-event script's PrintSubst taken as failing (it runs past its time limit), and back.
inline constexpr char16_t kEventScriptFailing[] = u"14";
