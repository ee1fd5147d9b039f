// The utility module of the desktop programs in one include: what they add to the common
// helpers, and the common helpers they share with the server.
#pragma once

#include "common/Amount.h"         // FloatToText, IntToText
#include "platform/text/CharsetConvert.h"  // WideToAnsi, AnsiToWide, WideToAnsiString, AnsiStringToWide
#include "common/ErrorText.h"       // AppendErrorText
#include "common/Guid.h"            // NewGuidTextDashed
#include "common/LogWriter.h"       // OpenFileRetry
#include "common/StringUtil.h"      // SplitText, TrimWhitespace, ReplaceAll, ShortenText, XmlEscape, ...
#include "deskutil/DesktopErrorText.h"
#include "deskutil/DomainControllerSource.h"
#include "deskutil/FieldList.h"
#include "deskutil/GuidText.h"
#include "deskutil/JobDescription.h"
#include "deskutil/NativeRegistry.h"  // and common/Registry.h
#include "deskutil/NumberText.h"
#include "deskutil/PaperSizeName.h"
#include "deskutil/PrinterQueueSource.h"
#include "deskutil/UserName.h"  // and common/ComputerName.h
#include "deskutil/XmlLookup.h"  // and FindXmlElementText, FindXmlAttribute
