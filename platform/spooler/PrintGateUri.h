// The device URI of a queue whose jobs reach their device only through the connector's print
// gate: "velmora:<original URI>?pipe=<gate socket>", both parts percent-escaped whole, so the
// original URI stays recoverable from the wrapped one. CUPS runs the backend named by the scheme
// ("velmora", the connector's wrapper backend); that backend asks the gate at the socket whether
// the job may print, then runs the original URI's own backend.
#pragma once

#include <string>
#include <string_view>

// The scheme of the wrapper backend.
inline constexpr std::string_view kPrintGateScheme = "velmora";

// What the wrapper backend tells the scheduler when it sends a job back to held.
inline constexpr std::string_view kPrintGateHeldMessage = "Held until print accounting releases the job";

// The wrapped URI of an original device URI for the gate at gateSocket.
std::string PrintGateDeviceUri(std::string_view original, std::string_view gateSocket);

// Splits a wrapped URI into the original URI and the gate socket: false for a URI that is not a
// well-formed wrapped one (the outputs are then left empty).
bool SplitPrintGateDeviceUri(std::string_view uri, std::string& original, std::string& gateSocket);

// The scheme of a URI ("ipp" of "ipp://host/queue"): letters, digits, "+", "-" and "." after a
// letter, before ":". Empty when the URI does not start with one.
std::string DeviceUriScheme(std::string_view uri);

// The URI without a password in its user information, as CUPS shows a device URI to its
// backends in argv[0].
std::string DeviceUriWithoutPassword(std::string_view uri);
