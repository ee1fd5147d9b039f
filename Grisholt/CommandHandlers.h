// The two commands the central server sends to the connector's command endpoint:
// "/updateconnectorsettings" (new values of the connector settings) and "/reprintjob" (the spool
// data of an archived job printed again, as a raw job, on a printer of this print server). Both
// run one after the other under the system-wide lock "VelmoraConnectorPrintInfo".
#pragma once

#include <cstdint>
#include <string>

#include "httpcore/HttpContext.h"

class CGrisholt;

// The most spool data a reprint may carry, decoded; the endpoint's body limit is made for it.
inline constexpr size_t kReprintMaxBytes = 32u * 1024 * 1024;

// The reply document every command starts from.
inline constexpr char16_t kEmptyCommandReply[] = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>\r\n";

// Carries out the command of the path with the request's form fields (undecoded) and gives the
// reply in UTF-8. outcome receives a line for the event log. A settings push writes only values
// within their ranges; a reprint goes only to a printer the service watches, with at most the
// service's ReprintMaxBytes of data.
std::string HandleConnectorCommand(const std::string& path, const HttpTextMap& form, CGrisholt& service,
                                   std::u16string& outcome);

// Prints the data as a raw job named document: 1 when every byte went out and the job was
// closed; 0 otherwise, with the errno value of the failure in error.
int ReprintToPrinter(const std::u16string& printer, const std::u16string& document, const std::string& data,
                     int& error);
